// The time the core takes from the clock.
#pragma once

#include <cstdint>

namespace orvane_desktop::clock {

// Current time in whole UNIX seconds, the fraction dropped; 0 before 1970.
std::uint64_t now_seconds();

}  // namespace orvane_desktop::clock
