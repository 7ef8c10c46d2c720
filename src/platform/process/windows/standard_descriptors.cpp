#include "platform/process/standard_descriptors.hpp"

namespace corvantis::platform {

// A Windows process without a console has no standard descriptors to be taken over.
void open_missing_standard_descriptors() {}

}  // namespace corvantis::platform
