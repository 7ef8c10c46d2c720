// console_output_test child: writes one log line's ending through the console copy and exits
// with the count it took. console_output_test: runs the child as a service runs, without any
// standard handle, and checks that the copy takes the line (and drops it) instead of failing.
// console_output_test stalled: writes into a pipe nobody reads and checks that no write waits,
// that what was taken arrives whole and in order once the reader reads, and that a pipe whose
// reader is gone takes nothing more.
#include "platform/process/console_output.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using corvantis::platform::ConsoleOutput;
using namespace std::chrono_literals;

constexpr std::string_view line = "line\r\n";

int child() {
    ConsoleOutput output(1);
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

// Numbered lines, so that a lost, doubled or torn piece shows.
std::string numbered_line(int number) {
    return "record " + std::to_string(number) + " of the console copy\r\n";
}

std::string read_all_there_is(HANDLE pipe) {
    std::string bytes;
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        std::string chunk(available, '\0');
        DWORD got = 0;
        if (!ReadFile(pipe, chunk.data(), available, &got, nullptr)) break;
        bytes.append(chunk, 0, got);
    }
    return bytes;
}

struct Stalled {
    HANDLE reader = nullptr;
    std::string offered;  // what the copy took, in order
    int failures = 0;

    void expect(bool condition, const char* what) {
        if (condition) return;
        std::printf("%s\n", what);
        ++failures;
    }

    // Offers `count` lines, each once, as the log does when the output takes none: returns how
    // many bytes were taken and how long the slowest call took.
    std::size_t offer(ConsoleOutput& output, int first, int count, std::chrono::steady_clock::duration& slowest) {
        std::size_t taken = 0;
        for (int number = first; number < first + count; ++number) {
            const std::string bytes = numbered_line(number);
            const auto start = std::chrono::steady_clock::now();
            const std::size_t written = output.write_some(bytes);
            slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
            offered.append(bytes, 0, written);
            taken += written;
        }
        return taken;
    }

    int run() {
        HANDLE writer = nullptr;
        if (!CreatePipe(&reader, &writer, nullptr, 4096)) {
            std::printf("cannot make a pipe: %lu\n", GetLastError());
            return 1;
        }
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_BINARY);
        ConsoleOutput output(descriptor);

        std::chrono::steady_clock::duration slowest{};
        const int lines = 20'000;  // about 700 KB, far beyond any pipe buffer
        const std::size_t taken = offer(output, 0, lines, slowest);
        expect(taken > 0, "the stalled pipe took nothing at all");
        expect(taken < lines * numbered_line(0).size(), "the stalled pipe took every line: nothing was refused");
        expect(slowest < 2s, "a write waited for the reader");

        std::string arrived = read_all_there_is(reader);
        expect(output.wait_writable(1s), "no room once the reader had read");
        const std::size_t more = offer(output, lines, 10, slowest);
        expect(more > 0, "nothing taken once the reader had read");
        arrived += read_all_there_is(reader);
        expect(arrived == offered, "what arrived is not what was taken, in order");

        CloseHandle(reader);
        expect(offer(output, lines + 10, 3, slowest) == 0, "a pipe without a reader took bytes");
        expect(!output.wait_writable(100ms), "a pipe without a reader is said to have room");
        _close(descriptor);
        std::printf("%s\n", failures == 0 ? "never waited, nothing torn" : "the console copy is wrong");
        return failures == 0 ? 0 : 1;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "child") return child();
    if (argc == 2 && std::string_view(argv[1]) == "stalled") return Stalled().run();
    return run_child_without_handles();
}
