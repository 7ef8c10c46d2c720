#include "platform/event_log_windows.hpp"

#include <windows.h>

#include "platform/win32.hpp"

namespace corvantis::platform {
namespace {

constexpr char no_reason[] = "The service stopped by itself";

// netmsg.dll's message 3299 is "%1 %2 %3 %4 %5 %6 %7 %8 %9": the Event Viewer shows our text
// as it is, without a message file of our own (the installer registers the source with it).
constexpr DWORD text_only_event = 3299;

class EventSource {
public:
    EventSource() : handle_(RegisterEventSourceW(nullptr, L"corvantis")) {}
    ~EventSource() {
        if (handle_ != nullptr) DeregisterEventSource(handle_);
    }
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

void report_to_event_log(std::string_view reason, ShellLog& log) {
    const std::wstring text = widen(reason.empty() ? std::string_view(no_reason) : reason);
    const EventSource source;
    const wchar_t* strings[] = {text.c_str()};
    if (source.get() == nullptr ||
        !ReportEventW(source.get(), EVENTLOG_ERROR_TYPE, 0, text_only_event, nullptr, 1, 0, strings, nullptr)) {
        log.error("Could not write to the Windows Event Log: " + win32_error_text(GetLastError()));
    }
}

}  // namespace corvantis::platform
