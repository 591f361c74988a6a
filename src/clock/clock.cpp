/*
 * Reads the system clock as whole seconds since the UNIX epoch, clamping earlier times to zero.
 */
#include "clock/clock.h"

#include <chrono>

namespace orvane_desktop::clock {

std::uint64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace orvane_desktop::clock
