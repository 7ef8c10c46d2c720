#include "platform/process/console_output.hpp"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace corvantis::platform {

// Writes that never wait. A file takes every write at once, and a pipe in non-blocking mode takes
// what fits in its buffer, as on Linux. A console on hold (a selection, Ctrl+S) cannot refuse to
// wait: there a thread of its own writes, and the caller only hands bytes over, as many as fit in
// a pipe's worth of room, or none while that is full.
struct ConsoleOutput::Writer {
    static constexpr std::size_t room = 64 * 1024;

    explicit Writer(HANDLE target) : output(target) {}

    std::size_t write_now(std::string_view bytes) {
        if (failed) return 0;
        DWORD written = 0;
        if (WriteFile(output, bytes.data(), clamp(bytes.size()), &written, nullptr)) return written;
        failed = true;  // the reader is gone
        return 0;
    }

    std::size_t hand_over(std::string_view bytes) {
        const std::lock_guard lock(mutex);
        if (failed || stopping) return 0;
        const std::size_t taken = std::min(bytes.size(), room - waiting.size());
        waiting.append(bytes.substr(0, taken));
        if (taken > 0) changed.notify_all();
        return taken;
    }

    bool wait_for_room(std::chrono::milliseconds patience) {
        if (thread == nullptr) {
            // A pipe tells no writer when its reader has made room: look again a little later.
            if (failed) return false;
            Sleep(static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(patience.count(), 10)));
            return true;
        }
        std::unique_lock lock(mutex);
        changed.wait_for(lock, patience, [&] { return failed || waiting.size() < room; });
        return !failed && waiting.size() < room;
    }

    // The thread's own share of the writer comes along: the output object may go while a write
    // still waits.
    static DWORD WINAPI run(void* parameter) {
        const std::unique_ptr<std::shared_ptr<Writer>> writer(static_cast<std::shared_ptr<Writer>*>(parameter));
        (*writer)->write_in_turn();
        return 0;
    }

    void write_in_turn() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || !waiting.empty(); });
            if (stopping) return;
            std::string bytes;
            bytes.swap(waiting);
            writing = true;
            lock.unlock();
            const bool written = write_all(bytes);
            lock.lock();
            writing = false;
            if (!written) {
                failed = true;
                waiting.clear();
            }
            changed.notify_all();
        }
    }

    bool write_all(std::string_view bytes) const {
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!WriteFile(output, bytes.data(), clamp(bytes.size()), &written, nullptr) || written == 0) return false;
            bytes.remove_prefix(written);
        }
        return true;
    }

    // Whether a write is still under way: its thread may wait for it without end.
    bool stop() {
        const std::lock_guard lock(mutex);
        stopping = true;
        changed.notify_all();
        return writing;
    }

    static DWORD clamp(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, UINT32_MAX)); }

    const HANDLE output;
    HANDLE thread = nullptr;  // the console's writer, none for a file or pipe
    std::mutex mutex;
    std::condition_variable changed;
    std::string waiting;  // handed over, not yet being written
    bool writing = false;
    bool failed = false;  // the output is gone: nothing more is taken
    bool stopping = false;
};

namespace {

// No handle at all (-1), or the CRT's mark for a descriptor without one, as in a service (-2).
HANDLE handle_of(int descriptor) {
    const intptr_t handle = _get_osfhandle(descriptor);
    return handle == -1 || handle == -2 ? nullptr : reinterpret_cast<HANDLE>(handle);
}

bool make_non_blocking_pipe(HANDLE pipe) {
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    return SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) != 0;
}

}  // namespace

// A service has no standard output. Run by hand, the bytes go as they are (the records already
// end in CR LF), past the CRT's text mode.
ConsoleOutput::ConsoleOutput(int descriptor) : descriptor_(descriptor) {
    const HANDLE output = handle_of(descriptor);
    if (output == nullptr) return;
    kind_ = Kind::descriptor;
    writer_ = std::make_shared<Writer>(output);
    const DWORD type = GetFileType(output);
    if (type == FILE_TYPE_DISK) return;
    // The pipe's mode belongs to this end, which a program run by hand has to itself.
    if (type == FILE_TYPE_PIPE && make_non_blocking_pipe(output)) return;
    auto* share = new std::shared_ptr<Writer>(writer_);
    writer_->thread = CreateThread(nullptr, 0, Writer::run, share, 0, nullptr);
    if (writer_->thread != nullptr) return;
    delete share;
    writer_->failed = true;  // nothing could write without waiting: every line is dropped and counted
}

ConsoleOutput::~ConsoleOutput() {
    if (writer_ == nullptr || writer_->thread == nullptr) return;
    if (writer_->stop()) {
        // A write that waits for a console on hold: cancelled where Windows can, else left to
        // the end of the process.
        CancelSynchronousIo(writer_->thread);
    } else {
        WaitForSingleObject(writer_->thread, INFINITE);
    }
    CloseHandle(writer_->thread);
}

std::size_t ConsoleOutput::write_some(std::string_view bytes) {
    if (kind_ == Kind::none) return bytes.size();
    return writer_->thread == nullptr ? writer_->write_now(bytes) : writer_->hand_over(bytes);
}

bool ConsoleOutput::wait_writable(std::chrono::milliseconds patience) {
    if (kind_ == Kind::none) return true;
    return writer_->wait_for_room(patience);
}

bool is_journal_stream(int) {
    return false;
}

}  // namespace corvantis::platform
