// console_output_test child: writes one log line's ending through the console copy and exits
// with the count it took. console_output_test: runs the child as a service runs, without any
// standard handle, and checks that the copy takes the line (and drops it) instead of failing.
#include "platform/console_output.hpp"

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view line = "line\r\n";

int child() {
    corvantis::platform::ConsoleOutput output(1);
    return static_cast<int>(output.write_some(line));
}

int run_child_without_handles() {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(program) + L"\" child";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // all three null
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("cannot start the child: %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (status == line.size()) {
        std::printf("taken without a handle\n");
        return 0;
    }
    std::printf("without a handle the copy took %lu bytes of %zu\n", status, line.size());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "child") return child();
    return run_child_without_handles();
}
