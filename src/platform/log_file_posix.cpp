#include <sys/stat.h>

#include <cerrno>

#include "platform/log_file.hpp"
#include "platform/os_error.hpp"

namespace corvantis::platform {

std::FILE* open_for_append(const std::filesystem::path& path) {
    return std::fopen(path.c_str(), "ab");
}

std::uint64_t file_size(std::FILE* file) {
    struct stat st {};
    return fstat(fileno(file), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace corvantis::platform
