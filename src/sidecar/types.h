// The gateway's records that the shared state holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "process/process.h"
#include "state/locked.h"

namespace orvane_desktop {

enum class HealthStatus { Starting, Healthy, Unhealthy, Stopped };

// The running gateway. Every copy shares the one process behind its own lock, so a stop
// through one copy is seen by all of them.
struct GatewayHandle {
    std::shared_ptr<Locked<process::Child>> process;
    std::uint16_t port = 0;
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
    HealthStatus health_status = HealthStatus::Starting;
    std::uint32_t restart_count = 0;
};

namespace sidecar {

// Connection data of the gateway started last.
struct GatewayConfig {
    std::string workspace;
    std::string config_path;
    std::string token;
    std::uint16_t port = 0;
};

}  // namespace sidecar
}  // namespace orvane_desktop
