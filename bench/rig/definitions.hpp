#pragma once

#include <cstdint>
#include <string>

#include "zeldef/model.hpp"

namespace corvantis::bench {

// A zeldef.xml with `locations` locations numbered from 1 (the reserved 9999 skipped), each
// with categories 1..`categories`:
//   <Location><Code>7</Code><Name>Location 7</Name>
//     <Alarm><Code>1</Code><Name>Alarm 1 of 7</Name></Alarm> ...
std::string zeldef_file(std::uint32_t locations, std::uint32_t categories);

// The REST API's replies to GET /Locations and GET /Categories that agree with `definitions`
// exactly, so that a sync makes no write.
std::string locations_reply(const zeldef::ZelConfig& definitions);
std::string categories_reply(const zeldef::ZelConfig& definitions);

}  // namespace corvantis::bench
