#pragma once

#include <string>
#include <string_view>

#include "rig/alarm_message.hpp"
#include "rig/rest_responder.hpp"
#include "rig/service_process.hpp"
#include "rig/temp_folder.hpp"
#include "zeldef/model.hpp"

namespace corvantis::bench {

// The service between a PO client and a fast REST API that already agrees with its
// definitions (locations 1..12 with categories 1..10), so that its start-up sync only reads.
class RelayRig {
  public:
    RelayRig();

    RestResponder& rest() { return rest_; }
    ServiceProcess& service() { return service_; }
    // The JSON body that the service posts for ALARM_MESSAGE.
    const std::string& alarm_body() const { return alarm_body_; }

  private:
    TempFolder folder_;
    zeldef::ZelConfig definitions_;
    std::string alarm_body_;
    RestResponder rest_;
    ServiceProcess service_;
};

}  // namespace corvantis::bench
