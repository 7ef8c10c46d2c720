// The control handler's answers, checked directly: Wine's service control manager reports
// success for every control the handler receives, whatever the handler answered.
#include "platform/service/windows/service_control.hpp"

#include <cstdio>

namespace {

// Counted instead of stopping at the first wrong answer, so that one run shows them all; main
// turns the count into the exit code.
int failures = 0;

void expect(DWORD control, bool stop, DWORD result) {
    // Both parts must match: a control could be answered with the right code and still stop the
    // service.
    const auto answer = corvantis::platform::answer_control(control);
    if (answer.stop == stop && answer.result == result) return;
    std::printf("control %lu: stop %d result %lu, expected stop %d result %lu\n", control, answer.stop, answer.result,
                stop, result);
    ++failures;
}

}  // namespace

int main() {
    expect(SERVICE_CONTROL_STOP, true, NO_ERROR);
    expect(SERVICE_CONTROL_INTERROGATE, false, NO_ERROR);
    // Refused controls must not stop the service either, shutdown and preshutdown included. 128
    // and 255 are the ends of the range Windows leaves to user-defined controls.
    const DWORD others[] = {SERVICE_CONTROL_PAUSE,
                            SERVICE_CONTROL_CONTINUE,
                            SERVICE_CONTROL_SHUTDOWN,
                            SERVICE_CONTROL_PARAMCHANGE,
                            SERVICE_CONTROL_PRESHUTDOWN,
                            128,
                            255};
    for (const DWORD other : others) expect(other, false, ERROR_CALL_NOT_IMPLEMENTED);
    std::printf("%s\n", failures == 0 ? "all answers as expected" : "wrong answers");
    return failures == 0 ? 0 : 1;
}
