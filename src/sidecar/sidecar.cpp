/*
 * Locates and runs the gateway process and judges its health. A start picks a free loopback port
 * and a random token, spawns the program with its configuration file, and returns a GatewayHandle
 * whose child process and standard-error buffer sit behind shared pointers, so every copy of the
 * handle refers to the same child. A detached thread fills that buffer with the last 4096 bytes of
 * the gateway's standard error. Health comes from repeated HTTP probes, optionally cut short by a
 * verdict that checks for an early exit and, through /proc, whether a listener on the port belongs
 * to another process. stop_gateway kills the child and waits a bounded time.
 */
#include "sidecar/sidecar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "clock/clock.h"
#include "files/files.h"
#include "http/http.h"
#include "paths/paths.h"
#include "random/random.h"
#include "tasks/tasks.h"
#include "text/utf8.h"

namespace orvane_desktop::sidecar {

// Capitalised names used in the status reply; health_status_text below gives the lowercase forms
// for handle_json. The return after each switch covers values outside the enumerators.
std::string_view health_status_name(HealthStatus status) {
    switch (status) {
        case HealthStatus::Starting:
            return "Starting";
        case HealthStatus::Healthy:
            return "Healthy";
        case HealthStatus::Unhealthy:
            return "Unhealthy";
        case HealthStatus::Stopped:
            return "Stopped";
    }
    return "Stopped";
}

std::string_view health_status_text(HealthStatus status) {
    switch (status) {
        case HealthStatus::Starting:
            return "starting";
        case HealthStatus::Healthy:
            return "healthy";
        case HealthStatus::Unhealthy:
            return "unhealthy";
        case HealthStatus::Stopped:
            return "stopped";
    }
    return "stopped";
}

json::Ordered handle_json(const GatewayHandle& handle) {
    json::Ordered out = json::Ordered::object();
    out["port"] = handle.port;
    out["pid"] = handle.pid;
    out["start_time"] = handle.start_time;
    out["health_status"] = std::string(health_status_text(handle.health_status));
    out["restart_count"] = handle.restart_count;
    return out;
}

// Search order: "resources" beside the executable, then "../Resources", then PATH. An error from
// exists is treated as absence.
std::expected<std::string, std::string> find_viruzuvi_binary() {
    if (auto exe = paths::executable_path(); exe && exe->has_parent_path()) {
        auto dir = exe->parent_path();
        for (const auto& candidate :
             {dir / "resources" / "viruzuvi", dir / ".." / "Resources" / "viruzuvi"}) {
            std::error_code ec;
            if (std::filesystem::exists(candidate, ec)) return text::path_text(candidate);
        }
    }
    process::Spec which_spec;
    which_spec.program = "which";
    which_spec.args = {"viruzuvi"};
    auto which = process::run(which_spec);
    // which must exit with status 0 and print something non-blank. The bare name is returned, not
    // the printed path.
    if (which && which->status == 0) {
        auto found = text::lossy_utf8(which->out);
        if (found.find_first_not_of(" \t\r\n\f\v") != std::string::npos)
            return std::string("viruzuvi");
    }
    return std::unexpected(std::string("ViruZuvi binary not found in PATH or bundled resources"));
}

bool port_is_free(std::uint16_t port) {
    // A socket that cannot be created counts as busy, so the scan moves on instead of offering the
    // port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // As a server would bind it: a port left in TIME_WAIT by an earlier gateway counts as free.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free =
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

std::expected<std::uint16_t, std::string> find_available_port_in(std::uint16_t first,
                                                                 std::uint16_t last) {
    // The counter is unsigned so a last of 65535 still ends the loop; a uint16_t counter would
    // wrap to 0. When first > last the loop never runs and the error comes at once.
    for (unsigned port = first; port <= last; ++port) {
        if (port_is_free(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
    }
    return std::unexpected("No available ports found in range " + std::to_string(first) + "-" +
                           std::to_string(last));
}

std::expected<std::uint16_t, std::string> find_available_port() {
    return find_available_port_in(FIRST_PORT, LAST_PORT);
}

std::expected<std::string, std::string> generate_token() {
    static constexpr std::string_view ALPHABET =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // 248 is the largest multiple of 62 below 256: bytes above it are drawn again, so every
    // character is equally likely.
    constexpr unsigned LIMIT = 256 - 256 % ALPHABET.size();
    // The token is 32 characters long. Each draw fills 64 bytes, and draws repeat until enough
    // bytes fall below LIMIT.
    std::string token;
    token.reserve(32);
    unsigned char pool[64];
    while (token.size() < 32) {
        // Without a working random source there is no token: a guessable one would let anyone
        // on this machine talk to the gateway.
        if (auto drawn = random::fill(pool); !drawn) return std::unexpected(drawn.error());
        for (unsigned char b : pool) {
            // Bytes 248 to 255 are skipped, and once 32 characters are held the rest of the pool
            // is ignored. Example: byte 70 gives 70 % 62 = 8, which is 'i'.
            if (b >= LIMIT || token.size() == 32) continue;
            token.push_back(ALPHABET[b % ALPHABET.size()]);
        }
    }
    return token;
}

GatewayHandle new_handle(std::uint16_t port, process::Child child) {
    GatewayHandle handle;
    handle.port = port;
    handle.pid = static_cast<std::uint32_t>(child.pid());
    handle.start_time = clock::now_seconds();
    handle.health_status = HealthStatus::Starting;
    handle.restart_count = 0;
    // The child is moved behind a shared pointer, so copies of the handle share one process and go
    // through its with.
    handle.process = std::make_shared<Locked<process::Child>>(std::move(child));
    return handle;
}

std::expected<GatewayHandle, std::string> start_gateway(const GatewayConfig& config,
                                                        const StartOptions& options) {
    std::string program;
    // A given program skips the search entirely.
    if (options.program) {
        program = *options.program;
    } else {
        auto found = find_viruzuvi_binary();
        if (!found) return std::unexpected(found.error());
        program = *found;
    }
    // The workspace folder is created before the spawn; a failure here spawns nothing.
    if (auto made = files::create_dirs(config.workspace); !made)
        return std::unexpected("Failed to create workspace directory: " + made.error());
    // Nothing reads the gateway's standard output, so it goes to the null device and can never
    // block it. Its standard error is read to the end, keeping the last of it: a gateway that
    // cannot start says why there.
    process::Spec spec;
    spec.program = program;
    spec.args = {"gateway", "start", "--config", config.config_path};
    spec.in = spec.out = process::Stdio::Null;
    spec.err = process::Stdio::Piped;
    auto child = process::Child::spawn(spec);
    if (!child) return std::unexpected("Failed to spawn ViruZuvi Gateway: " + child.error());
    // The descriptor is taken out of the Child, so the reader thread owns it and is the one that
    // closes it.
    int err_fd = child->take_stderr_fd();
    auto handle = new_handle(config.port, std::move(*child));
    handle.error_output = std::make_shared<Locked<std::string>>();
    // The thread holds its own shared pointer to the buffer, so the buffer outlives every copy of
    // the handle. Being detached, it ends only when reading returns end of file or an error.
    std::thread([err_fd, kept = handle.error_output] {
        constexpr std::size_t KEEP = 4096;
        char chunk[4096];
        while (true) {
            ssize_t n = ::read(err_fd, chunk, sizeof chunk);
            // A read interrupted by a signal is retried. End of file (0) or any other error ends
            // the loop.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            kept->with([&](std::string& text) {
                text.append(chunk, static_cast<std::size_t>(n));
                // Only the newest 4096 bytes are kept: 4000 held plus 200 read makes 4200, so the
                // first 104 are dropped.
                if (text.size() > KEEP) text.erase(0, text.size() - KEEP);
            });
        }
        ::close(err_fd);
    }).detach();
    return handle;
}

namespace {

// Probes until ready, or until a probe fails after more than `limit` whole seconds. After each
// probe `verdict` is told whether the answer said ready and may end the check with its own
// outcome.
Health probe(std::uint16_t port, std::chrono::seconds limit,
             const std::function<std::optional<Health>(bool ready)>& verdict) {
    http::Request request;
    request.method = http::Method::Options;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
    request.timeout = std::chrono::milliseconds(2000);
    // The gateway is on this machine: a configured HTTP proxy must not see the probe.
    request.direct = true;
    http::Client client;
    auto began = std::chrono::steady_clock::now();
    while (true) {
        auto answer = client.send(request);
        long status = answer ? answer->status : 0;
        // A 401 counts as ready, since a refusal still shows the server answering. A failed send
        // gives status 0, which is not ready.
        bool ready = status == 401 || (status >= 200 && status <= 299);
        // The verdict is asked before the ready check, so it can overrule a ready answer.
        if (auto said = verdict(ready)) return *said;
        if (ready) return {.healthy = true, .exit_status = std::nullopt, .port_taken = false};
        auto passed = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - began);
        // The limit is checked only after a failed probe, and duration_cast truncates. With a
        // limit of 30 seconds, the wait ends at the first failed probe after 31 whole seconds;
        // each probe may itself take up to 2 seconds.
        if (passed > limit) return {};
        tasks::sleep_for(std::chrono::milliseconds(500));
    }
}

std::optional<std::uint64_t> hex_number(std::string_view digits) {
    std::uint64_t value = 0;
    // The whole text must be hexadecimal; empty text or trailing characters give nullopt.
    auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (failed != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The inodes of the TCP sockets listening where a connection to 127.0.0.1:port arrives, from
// one of the process's tables ("tcp" or "tcp6"): those bound to 127.0.0.1 or to any address
// (for IPv6, the any address and the IPv4-mapped forms of those two).
std::expected<std::vector<std::string>, std::string> listeners_in(pid_t pid, const char* table,
                                                                  std::uint16_t port) {
    // The table lists the sockets of the process's whole network namespace, not only its own.
    // only_process_listens matches the inodes found here against the process's descriptors.
    auto path = "/proc/" + std::to_string(pid) + "/net/" + table;
    auto text = files::read_text(path);
    if (!text) return std::unexpected(text.error());
    constexpr std::string_view LISTEN = "0A";
    std::vector<std::string> inodes;
    // Starts at the end of the heading line; the loop ends at the final newline.
    std::size_t line_start = text->find('\n');  // past the heading
    while (line_start != std::string::npos && line_start + 1 < text->size()) {
        std::size_t line_end = text->find('\n', line_start + 1);
        std::string_view line(
            text->data() + line_start + 1,
            (line_end == std::string::npos ? text->size() : line_end) - line_start - 1);
        line_start = line_end;
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        std::vector<std::string_view> fields;
        // Fields are separated by runs of spaces.
        for (std::size_t at = 0; at < line.size();) {
            std::size_t begin = line.find_first_not_of(' ', at);
            if (begin == std::string_view::npos) break;
            std::size_t end = line.find(' ', begin);
            if (end == std::string_view::npos) end = line.size();
            fields.push_back(line.substr(begin, end - begin));
            at = end;
        }
        // fields[3] is the state and fields[9] the inode; LISTEN is the listening state's code.
        if (fields.size() < 10 || fields[3] != LISTEN) continue;
        std::string_view local = fields[1];
        std::size_t colon = local.find(':');
        if (colon == std::string_view::npos) continue;
        // The port is hexadecimal, for example "1F90" is 8080. A nullopt never equals the port, so
        // it is skipped.
        if (hex_number(local.substr(colon + 1)) != port) continue;
        // The address is printed as the host's 32-bit words of its network-order bytes.
        std::string_view hex = local.substr(0, colon);
        if (hex.size() != 8 && hex.size() != 32) continue;
        unsigned char bytes[16] = {};
        bool read = true;
        // Each 8-digit word is parsed as a number and copied in host byte order. On a
        // little-endian host, "0100007F" becomes the bytes 7F 00 00 01, which is 127.0.0.1.
        for (std::size_t word = 0; read && word < hex.size() / 8; ++word) {
            auto value = hex_number(hex.substr(word * 8, 8));
            read = value.has_value();
            auto word_value = static_cast<std::uint32_t>(value.value_or(0));
            std::memcpy(bytes + word * 4, &word_value, 4);
        }
        if (!read) continue;
        const unsigned char* v4 = bytes;
        if (hex.size() == 32) {
            static constexpr unsigned char MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
            static constexpr unsigned char ANY[12] = {};
            if (std::memcmp(bytes, ANY, 12) == 0 && std::memcmp(bytes + 12, ANY, 4) == 0) {
                inodes.emplace_back(fields[9]);
                continue;
            }
            // Any other IPv6 address counts only in its IPv4-mapped form, judged by its last four
            // bytes.
            if (std::memcmp(bytes, MAPPED, 12) != 0) continue;
            v4 = bytes + 12;
        }
        static constexpr unsigned char LOOPBACK[4] = {127, 0, 0, 1};
        static constexpr unsigned char ANY4[4] = {};
        if (std::memcmp(v4, LOOPBACK, 4) == 0 || std::memcmp(v4, ANY4, 4) == 0)
            inodes.emplace_back(fields[9]);
    }
    return inodes;
}

}  // namespace

bool only_process_listens(pid_t pid, std::uint16_t port) {
    std::vector<std::string> listening;
    for (const char* table : {"tcp", "tcp6"}) {
        auto found = listeners_in(pid, table, port);
        // A system without IPv6 has no "tcp6" table, and no IPv6 listener either.
        if (!found) {
            if (std::string_view(table) == "tcp") return false;
            continue;
        }
        listening.insert(listening.end(), found->begin(), found->end());
    }
    // With no listener found, the answer cannot be tied to this process, so the result is false
    // and the port counts as taken.
    if (listening.empty()) return false;
    std::vector<std::string> held;
    std::error_code ec;
    std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
    if (ec) return false;
    for (const auto& fd : fds) {
        auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (ec) continue;  // closed meanwhile
        const std::string& link = target.native();
        // For example, "socket:[12345]" yields "12345".
        if (link.starts_with("socket:[") && link.ends_with("]"))
            held.push_back(link.substr(8, link.size() - 9));
    }
    // Every listener on the port must be one of the process's own sockets.
    return std::ranges::all_of(listening, [&](const std::string& inode) {
        return std::ranges::find(held, inode) != held.end();
    });
}

bool health_check(std::uint16_t port, std::chrono::seconds limit) {
    // The verdict never intervenes, so only the HTTP answers and the limit decide.
    return probe(port, limit, [](bool) { return std::optional<Health>{}; }).healthy;
}

Health wait_until_healthy(const GatewayHandle& handle, std::chrono::seconds limit) {
    return probe(handle.port, limit, [&handle](bool ready) -> std::optional<Health> {
        // Without a process, plain HTTP probing decides.
        if (!handle.process) return std::nullopt;
        // A gateway that has exited did not answer, whatever else listens on its port now.
        auto code = handle.process->with([](process::Child& child) { return child.try_wait(); });
        if (code) return Health{.healthy = false, .exit_status = code, .port_taken = false};
        if (ready && !only_process_listens(static_cast<pid_t>(handle.pid), handle.port))
            return Health{.healthy = false, .exit_status = std::nullopt, .port_taken = true};
        return std::nullopt;
    });
}

std::expected<void, std::string> stop_gateway(const GatewayHandle& handle) {
    if (!handle.process) return std::unexpected(std::string("No process handle available"));
    return handle.process->with([](process::Child& child) -> std::expected<void, std::string> {
        // A child that has already exited counts as stopped.
        if (child.try_wait()) return {};
        if (auto killed = child.kill(); !killed)
            return std::unexpected("Failed to kill Gateway process: " + killed.error());
        auto exited = child.wait_for(STOP_LIMIT);
        // Succeeds only when the wait reports an exit within STOP_LIMIT.
        if (exited && *exited) return {};
        return std::unexpected(std::string("Gateway process did not exit after kill signal"));
    });
}

}  // namespace orvane_desktop::sidecar
