#include "platform/service/windows/service_control.hpp"

namespace corvantis::platform {

// Only stop is accepted; interrogate always reaches the handler and needs no work, since the
// manager keeps the last reported status itself.
ControlAnswer answer_control(DWORD control) {
    switch (control) {
        case SERVICE_CONTROL_STOP: return {.stop = true, .result = NO_ERROR};
        case SERVICE_CONTROL_INTERROGATE: return {.stop = false, .result = NO_ERROR};
        default: return {.stop = false, .result = ERROR_CALL_NOT_IMPLEMENTED};
    }
}

}  // namespace corvantis::platform
