// event_log_test: the insertion strings of the Event Log entry, for a reason, none, and one
// beyond ASCII. event_log_test report REASON: writes the entry itself (under Wine its trace shows
// what reached ReportEventW) and prints what the service's log would have got.
#include "platform/service/windows/event_log.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

namespace platform = corvantis::platform;

// Stands in for the service's log, with the level as a prefix, so that the output shows which of
// the two methods was called.
class PrintedLog final : public platform::ShellLog {
public:
    // A string_view need not end in a zero, so the length goes along as the precision, which
    // printf expects as an int.
    void info(std::string_view message) override { std::printf("info: %.*s\n", int(message.size()), message.data()); }
    void error(std::string_view message) override { std::printf("error: %.*s\n", int(message.size()), message.data()); }
    corvantis::Result<void> reopen_file() override { return {}; }
    std::string last_error() const override { return ""; }
};

struct Case {
    std::string_view reason;
    std::wstring_view first;
};

// An empty reason must give the fallback sentence, and "%1" must come through unchanged although
// it looks like a placeholder for an insertion string.
constexpr Case cases[] = {
    {"Failed to open config file: The system cannot find the file specified. (os error 2)",
     L"Failed to open config file: The system cannot find the file specified. (os error 2)"},
    {"", L"The service stopped by itself"},
    {"Definitions file C:\\Daten\\Zentrale \u00dcbersicht.xml is missing",
     L"Definitions file C:\\Daten\\Zentrale \u00dcbersicht.xml is missing"},
    {"%1 stays as written", L"%1 stays as written"},
};

int check_strings() {
    int failures = 0;
    for (const Case& each : cases) {
        const auto strings = platform::event_insertion_strings(each.reason);
        if (strings[0] != each.first) {
            std::printf("'%.*s': the first string is not the reason\n", int(each.reason.size()), each.reason.data());
            ++failures;
        }
        // The reason belongs in the first string alone; the rest must be empty. Insertion strings
        // are numbered from 1 in event messages, hence index + 1 in the output.
        for (std::size_t index = 1; index < strings.size(); ++index) {
            if (strings[index].empty()) continue;
            std::printf("'%.*s': string %zu is not empty\n", int(each.reason.size()), each.reason.data(), index + 1);
            ++failures;
        }
    }
    std::printf("%s\n", failures == 0 ? "insertion strings as expected" : "wrong insertion strings");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // This mode compares nothing and returns 0 whatever the log printed; the caller has to judge
    // the output.
    if (argc == 3 && std::string_view(argv[1]) == "report") {
        PrintedLog log;
        platform::report_to_event_log(argv[2], log);
        std::printf("reported\n");
        return 0;
    }
    return check_strings();
}
