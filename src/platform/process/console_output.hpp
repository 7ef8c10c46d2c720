#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

namespace corvantis::platform {

// Standard output (or another descriptor) written without ever waiting: a reader that does not
// read, a terminal on hold or a slow journal never stops the service.
class ConsoleOutput {
public:
    explicit ConsoleOutput(int descriptor);
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

    // Writes what fits now and returns how many bytes that was: 0 when the output would make
    // the caller wait or has failed. An output that is not connected takes everything.
    std::size_t write_some(std::string_view bytes);

    // Waits at most `patience` until the output can take bytes; false when it cannot.
    bool wait_writable(std::chrono::milliseconds patience);

private:
    enum class Kind { none, socket, descriptor };
    Kind kind_ = Kind::none;
    int descriptor_ = -1;
    bool owned_ = false;
    // Windows: the thread that waits for the output in the caller's stead.
    struct Writer;
    std::shared_ptr<Writer> writer_;
};

// Whether the descriptor is systemd's journal stream (JOURNAL_STREAM names its device and inode):
// there a line may begin with its priority, "<3>" for an error.
bool is_journal_stream(int descriptor);

}  // namespace corvantis::platform
