// A client of the service control manager for the test under Wine, whose `sc` prints nothing on
// failure and has no way to send other control codes. Answers go to standard output, since Wine
// truncates exit codes.
//   scm_control query NAME         -> "status <type> <state> <controls> <exit> <specific> <checkpoint> <hint>"
//   scm_control control NAME CODE  -> "result <0 or the error code>", then the status as for query
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void print_status(const SERVICE_STATUS& s) {
    std::printf("status %lu %lu %lu %lu %lu %lu %lu\n", s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted,
                s.dwWin32ExitCode, s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint);
}

int usage() {
    std::fputs("usage: scm_control query NAME | scm_control control NAME CODE\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    const DWORD access = SERVICE_QUERY_STATUS | SERVICE_STOP | SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL;
    SC_HANDLE service = OpenServiceA(manager, argv[2], access);
    if (service == nullptr) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    SERVICE_STATUS status{};
    if (command == "control" && argc == 4) {
        const auto code = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
        const DWORD result = ControlService(service, code, &status) ? 0 : GetLastError();
        std::printf("result %lu\n", result);
    } else if (command != "query") {
        return usage();
    }
    if (!QueryServiceStatus(service, &status)) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    print_status(status);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 0;
}
