/*
 * Writes one error event to the Windows Event Log, with a source handle opened and released within
 * the call. Failures go to the service's own log and not to the caller.
 */
#include "platform/service/windows/event_log.hpp"

#include <windows.h>

#include <cstddef>

#include "platform/process/windows/win32.hpp"

namespace corvantis::platform {
namespace {

constexpr char no_reason[] = "The service stopped by itself";

// netmsg.dll's message 3299 shows our text as it is, without a message file of our own (the
// installer registers the source with it).
constexpr DWORD text_only_event = 3299;

class EventSource {
public:
    EventSource() : handle_(RegisterEventSourceW(nullptr, L"corvantis")) {}
    ~EventSource() {
        if (handle_ != nullptr) DeregisterEventSource(handle_);
    }
    // A copy would deregister the same handle twice.
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

std::array<std::wstring, 9> event_insertion_strings(std::string_view reason) {
    // The remaining elements of the array are value-initialised to empty strings.
    return {widen(reason.empty() ? std::string_view(no_reason) : reason)};
}

void report_to_event_log(std::string_view reason, ShellLog& log) {
    // Owns the characters that the pointers below refer to, so it has to live until ReportEventW
    // returns.
    const auto texts = event_insertion_strings(reason);
    std::array<const wchar_t*, texts.size()> strings{};
    for (std::size_t index = 0; index < texts.size(); ++index) strings[index] = texts[index].c_str();
    const EventSource source;
    // When registering the source failed, ReportEventW is skipped and GetLastError still holds the
    // reason for that first failure.
    if (source.get() == nullptr || !ReportEventW(source.get(), EVENTLOG_ERROR_TYPE, 0, text_only_event, nullptr,
                                                 static_cast<WORD>(strings.size()), 0, strings.data(), nullptr)) {
        log.error("Could not write to the Windows Event Log: " + win32_error_text(GetLastError()));
    }
}

}  // namespace corvantis::platform
