#include <fcntl.h>
#include <io.h>

#include <climits>

#include "platform/console_output.hpp"

namespace corvantis::platform {
namespace {

// No handle at all (-1), or the CRT's mark for a descriptor without one, as in a service (-2).
bool has_handle(int descriptor) {
    const intptr_t handle = _get_osfhandle(descriptor);
    return handle != -1 && handle != -2;
}

}  // namespace

// A service has no standard output; run by hand, the console takes each line at once, in binary
// mode: the records already end in CR LF, which text mode would make CR CR LF.
ConsoleOutput::ConsoleOutput(int descriptor) : descriptor_(descriptor) {
    if (!has_handle(descriptor)) return;
    _setmode(descriptor, _O_BINARY);
    kind_ = Kind::descriptor;
}

ConsoleOutput::~ConsoleOutput() = default;

std::size_t ConsoleOutput::write_some(std::string_view bytes) {
    if (kind_ == Kind::none) return bytes.size();
    const auto size = static_cast<unsigned>(bytes.size() < INT_MAX ? bytes.size() : INT_MAX);
    const int written = _write(descriptor_, bytes.data(), size);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

// Each write waits until the console has taken it: nothing is ever left to wait for.
bool ConsoleOutput::wait_writable(std::chrono::milliseconds) {
    return true;
}

bool is_journal_stream(int) {
    return false;
}

}  // namespace corvantis::platform
