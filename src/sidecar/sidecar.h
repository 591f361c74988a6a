// The gateway process: finding the executable, a free loopback port, the access token,
// starting, probing and stopping it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "state/records.h"

namespace orvane_desktop::sidecar {

inline constexpr std::uint16_t FIRST_PORT = 18800;
inline constexpr std::uint16_t LAST_PORT = 18899;
// A gateway that has not answered its probe for this long is given up.
inline constexpr std::chrono::seconds HEALTH_CHECK_LIMIT{30};
inline constexpr std::chrono::seconds STOP_LIMIT{5};

// "Healthy" (what the status reports) and "healthy" (the handle's JSON form).
std::string_view health_status_name(HealthStatus status);
std::string_view health_status_text(HealthStatus status);

// {port, pid, start_time, health_status, restart_count}.
json::Ordered handle_json(const GatewayHandle& handle);

// A path to the executable, or the bare name "viruzuvi" when it is only on the search path.
std::expected<std::string, std::string> find_viruzuvi_binary();

// The first port of the range that binds on 127.0.0.1.
std::expected<std::uint16_t, std::string> find_available_port();
std::expected<std::uint16_t, std::string> find_available_port_in(std::uint16_t first,
                                                                 std::uint16_t last);
bool port_is_free(std::uint16_t port);

// 32 ASCII letters and digits from the system's cryptographic random source, or the
// source's error text.
std::expected<std::string, std::string> generate_token();

// A new handle in state Starting, owning the child.
GatewayHandle new_handle(std::uint16_t port, process::Child child);

struct StartOptions {
    // The executable to run instead of the one found (tests run a stand-in gateway).
    std::optional<std::string> program;
};

// Starts the gateway with the configuration file of `config`, its output on the null device.
std::expected<GatewayHandle, std::string> start_gateway(const GatewayConfig& config,
                                                        const StartOptions& options = {});

// Probes the gateway's chat endpoint every 500 ms until it answers 401 or 2xx (healthy), or
// until a probe fails after more than `limit` whole seconds (not healthy).
bool health_check(std::uint16_t port, std::chrono::seconds limit = HEALTH_CHECK_LIMIT);

struct Health {
    bool healthy = false;
    std::optional<int> exit_status;  // set when the gateway exited while it was probed
    // Set when the answer came from a socket the gateway's process does not hold.
    bool port_taken = false;
};

// As health_check on the handle's port, but each round also checks the gateway's process and
// gives up at once when it has exited, and an answer counts only when every socket listening
// for 127.0.0.1 at the port is the gateway's own: anything else would be handed the token
// and the user's messages.
Health wait_until_healthy(const GatewayHandle& handle,
                          std::chrono::seconds limit = HEALTH_CHECK_LIMIT);

// Whether the process holds every socket listening for TCP connections to 127.0.0.1 at the
// port, and there is at least one: read from the process's own view of the network (its
// namespace) and its open files.
bool only_process_listens(pid_t pid, std::uint16_t port);

// Kills the process unless it has already exited, then waits up to five seconds for it.
std::expected<void, std::string> stop_gateway(const GatewayHandle& handle);

}  // namespace orvane_desktop::sidecar
