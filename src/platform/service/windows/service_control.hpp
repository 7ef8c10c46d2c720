#pragma once

#include <windows.h>

namespace corvantis::platform {

// What the service does with a control code from the service control manager, and its answer.
struct ControlAnswer {
    bool stop;     // send the shutdown signal
    DWORD result;  // NO_ERROR or ERROR_CALL_NOT_IMPLEMENTED
};

ControlAnswer answer_control(DWORD control);

}  // namespace corvantis::platform
