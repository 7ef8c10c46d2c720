/*
 * Writes one line to stderr, preceded by its priority when that stream is the journal's.
 */
#include "logging/standard_error.hpp"

#include <cstdio>

#include "logging/journal_priority.hpp"
#include "platform/process/console_output.hpp"

namespace corvantis::logging {

void tell_standard_error(spdlog::level::level_enum level, std::string_view line) {
    constexpr int standard_error = 2;
    static const bool journal = platform::is_journal_stream(standard_error);
    const std::string_view priority = journal ? journal_priority(level) : "";
    // The views need not end in a null character, so their sizes bound what is printed.
    std::fprintf(stderr, "%.*s%.*s\n", int(priority.size()), priority.data(), int(line.size()), line.data());
}

}  // namespace corvantis::logging
