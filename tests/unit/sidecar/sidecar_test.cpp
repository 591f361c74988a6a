/*
 * Tests the gateway sidecar's helpers against real sockets and processes. HeldPort keeps a port
 * busy, and ProbeServer plays a gateway answering every request with one status, optionally slowly
 * or after starting to listen late. spawn and process_alive start and observe child processes. The
 * tests cover token drawing, the search for a free port, the readiness probe, and the check that
 * only the gateway's own process owns a listener. They also cover stopping a gateway, the handle's
 * JSON, model and home-folder parsing, and a start whose gateway never becomes ready.
 */
#include "sidecar/sidecar.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "files/files.h"
#include "sidecar/control.h"

using namespace orvane_desktop;
using namespace std::chrono_literals;

namespace {

// Holds a loopback listener on a port for the life of the object.
class HeldPort {
  public:
    // Binds and listens on the loopback address. If the port is already taken, the bind fails and
    // held() reports false.
    explicit HeldPort(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(fd_, 1) == 0;
    }
    // Closing frees the port as soon as the object goes out of scope.
    ~HeldPort() { ::close(fd_); }
    bool held() const { return held_; }

  private:
    int fd_ = -1;
    bool held_ = false;
};

// A loopback HTTP server answering every request with one status, after `delay`; it starts
// listening `late` after it is made.
class ProbeServer {
  public:
    // Port 0 lets the system pick a free port, read back with getsockname. SO_REUSEADDR lets a
    // fixed port be bound again while earlier connections on it are still closing.
    ProbeServer(int status, std::chrono::milliseconds delay = 0ms, std::uint16_t port = 0,
                std::chrono::milliseconds late = 0ms) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // A late server is bound at once, reserving the port, but only listens after the delay, so
        // connections before then are refused.
        if (late == 0ms) ::listen(fd_, 8);
        thread_ = std::thread([this, status, delay, late] {
            if (late > 0ms) {
                std::this_thread::sleep_for(late);
                ::listen(fd_, 8);
            }
            // Serves one connection at a time until accept fails, which the destructor causes by
            // shutting the socket down.
            while (true) {
                int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                std::string request;
                char buffer[1024];
                // Reads only up to the blank line that ends the head; a request body is never
                // read.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = ::read(client, buffer, sizeof buffer);
                    if (n <= 0) break;
                    request.append(buffer, static_cast<std::size_t>(n));
                }
                {
                    // The request is recorded before the delay, so requests() already sees it
                    // while the answer is held back.
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                std::this_thread::sleep_for(delay);
                // Content-Length: 0 and Connection: close let the client finish reading the answer
                // without waiting for more bytes.
                std::string answer = "HTTP/1.1 " + std::to_string(status) +
                                     " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)!::write(client, answer.data(), answer.size());
                ::close(client);
            }
        });
    }
    ~ProbeServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The shutdown above wakes the blocked accept, so the thread ends and this join returns.
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    // Each request's bytes up to the end of its head, in arrival order.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The first element is the program and the rest are its arguments.
process::Child spawn(std::vector<std::string> argv) {
    process::Spec spec;
    spec.program = argv.front();
    spec.args.assign(argv.begin() + 1, argv.end());
    auto child = process::Child::spawn(spec);
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
}

// Signal 0 only checks whether the process exists; an exited child that has not been waited for
// still counts as existing.
bool process_alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

}  // namespace

TEST(GatewayToken, is_32_ascii_letters_and_digits_and_new_every_time) {
    std::set<std::string> tokens;
    std::set<char> seen;
    // 200 tokens of 32 characters make 6400 characters. All 200 tokens must differ, and together
    // they must use all 62 = 26 + 26 + 10 letters and digits.
    for (int i = 0; i < 200; ++i) {
        auto drawn = sidecar::generate_token();
        ASSERT_TRUE(drawn) << drawn.error();
        const auto& token = *drawn;
        ASSERT_EQ(token.size(), 32u);
        for (char c : token) {
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << token;
            seen.insert(c);
        }
        tokens.insert(token);
    }
    EXPECT_EQ(tokens.size(), 200u);
    // 6400 draws leave no letter or digit out unless the drawing is badly skewed.
    EXPECT_EQ(seen.size(), 62u);
}

TEST(GatewayPort, skips_a_busy_port_and_names_the_range_when_all_are_busy) {
    // A private range, so that gateways of tests running meanwhile are not disturbed.
    constexpr std::uint16_t first = 28870, last = 28872;
    HeldPort busy(first);
    ASSERT_TRUE(busy.held());
    // 28870 is held, so the search answers the next port, 28871.
    auto port = sidecar::find_available_port_in(first, last);
    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(*port, first + 1);

    // With 28871 and 28872 held as well, all three ports of the range are busy and the error names
    // the range.
    HeldPort busy2(first + 1), busy3(last);
    ASSERT_TRUE(busy2.held() && busy3.held());
    auto none = sidecar::find_available_port_in(first, last);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No available ports found in range 28870-28872");
}

TEST(GatewayPort, answers_a_port_of_the_gateway_range_that_is_free_on_loopback) {
    auto port = sidecar::find_available_port();
    ASSERT_TRUE(port) << port.error();
    // The default range searched is 18800 to 18899.
    EXPECT_GE(*port, 18800);
    EXPECT_LE(*port, 18899);
}

TEST(GatewayProbe, counts_401_and_2xx_as_ready) {
    for (int status : {401, 200, 204}) {
        ProbeServer server(status);
        // Like a 2xx, a 401 counts as ready; the probe sends no credentials, as the next test
        // shows.
        EXPECT_TRUE(sidecar::health_check(server.port(), 5s)) << status;
    }
}

TEST(GatewayProbe, asks_with_a_bare_options_request_of_the_chat_path) {
    ProbeServer server(401);
    ASSERT_TRUE(sidecar::health_check(server.port(), 5s));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Exact bytes: an OPTIONS request with only Host and Accept headers and no body.
    EXPECT_EQ(requests[0], "OPTIONS /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(server.port()) + "\r\nAccept: */*\r\n\r\n");
}

TEST(GatewayProbe, gives_up_on_other_statuses_silence_and_answers_slower_than_two_seconds) {
    {
        ProbeServer server(404);
        EXPECT_FALSE(sidecar::health_check(server.port(), 0s));
    }
    {
        ProbeServer server(500);
        EXPECT_FALSE(sidecar::health_check(server.port(), 0s));
    }
    {
        // The 2500 ms delay exceeds the two seconds a single probe waits, so even a 401 arrives
        // too late.
        ProbeServer slow(401, 2500ms);
        EXPECT_FALSE(sidecar::health_check(slow.port(), 0s));
    }
    // Finds a port that is free now; nothing listens on it, so every probe is refused.
    auto closed = sidecar::find_available_port_in(28880, 28889);
    ASSERT_TRUE(closed);
    auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(sidecar::health_check(*closed, 1s));
    // It keeps probing until more than the limit has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 2s);
}

TEST(GatewayProbe, waits_for_a_gateway_that_starts_listening_late) {
    auto port = sidecar::find_available_port_in(28890, 28899);
    ASSERT_TRUE(port);
    // The server binds the free port at once but starts listening 1200 ms later, well inside the
    // 10 s limit.
    ProbeServer late(401, 0ms, *port, 1200ms);
    EXPECT_TRUE(sidecar::health_check(*port, 10s));
}

// The listener a connection to 127.0.0.1 reaches is trusted only when the gateway's own
// process holds it: bound to loopback, to any IPv4 address or to the IPv6 any address.
TEST(GatewayProbe, trusts_a_listener_only_when_the_gateways_own_process_holds_it) {
    struct Case {
        const char* name;
        int family;
        const char* address;
    };
    const Case cases[] = {
        {"loopback", AF_INET, "127.0.0.1"},
        {"any IPv4 address", AF_INET, "0.0.0.0"},
        {"any IPv6 address", AF_INET6, "::"},
        {"IPv4-mapped loopback", AF_INET6, "::ffff:127.0.0.1"},
    };
    // A second process, used to show that the listener is not attributed to it.
    auto other = spawn({"/bin/sh", "-c", "sleep 30"});
    for (const auto& c : cases) {
        int fd = ::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0) << c.name;
        int no = 0;
        if (c.family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (c.family == AF_INET) {
            auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
            addr->sin_family = AF_INET;
            ::inet_pton(AF_INET, c.address, &addr->sin_addr);
            length = sizeof *addr;
        } else {
            auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
            addr->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, c.address, &addr->sin6_addr);
            length = sizeof *addr;
        }
        // The zeroed storage leaves the port at 0, so the system picks one; when the bind fails,
        // the case is skipped.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
            ::close(fd);
            continue;  // no IPv6 here
        }
        ASSERT_EQ(::listen(fd, 1), 0) << c.name;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
        // Reads back the port the system chose, from whichever address family was bound.
        std::uint16_t port =
            ntohs(c.family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
        // The listener belongs to this process, so it counts only for this pid, and no longer once
        // it is closed.
        EXPECT_TRUE(sidecar::only_process_listens(::getpid(), port)) << c.name;
        EXPECT_FALSE(sidecar::only_process_listens(other.pid(), port)) << c.name;
        ::close(fd);
        EXPECT_FALSE(sidecar::only_process_listens(::getpid(), port)) << c.name << ", closed";
    }
    (void)other.kill();
    (void)other.wait_for(5s);
}

TEST(GatewayStop, kills_a_running_gateway_and_succeeds_for_every_copy_of_its_handle) {
    // The shell ignores TERM, INT and HUP, so only a signal that cannot be ignored ends it.
    auto handle =
        sidecar::new_handle(18800, spawn({"/bin/sh", "-c", "trap '' TERM INT HUP; sleep 30"}));
    // A new handle starts in Starting with no restarts.
    EXPECT_EQ(handle.health_status, HealthStatus::Starting);
    EXPECT_EQ(handle.restart_count, 0u);
    auto copy = handle;
    ASSERT_TRUE(process_alive(handle.pid));
    auto stopped = sidecar::stop_gateway(handle);
    EXPECT_TRUE(stopped) << stopped.error();
    // process_alive also counts an unreaped child, so false here means stop_gateway both ended the
    // process and waited for it.
    EXPECT_FALSE(process_alive(handle.pid));
    // The copy refers to the stopped process, and stopping it again still succeeds.
    auto again = sidecar::stop_gateway(copy);
    EXPECT_TRUE(again) << again.error();
}

TEST(GatewayStop, succeeds_without_a_kill_when_the_gateway_has_already_exited) {
    auto handle = sidecar::new_handle(18800, spawn({"/bin/sh", "-c", "exit 3"}));
    // Gives the shell time to exit with status 3 before the stop.
    std::this_thread::sleep_for(200ms);
    auto stopped = sidecar::stop_gateway(handle);
    EXPECT_TRUE(stopped) << stopped.error();
    // No kill was needed, and the child's own exit status 3 is still readable afterwards.
    EXPECT_EQ(handle.process->with([](process::Child& c) { return c.try_wait(); }), 3);
}

TEST(GatewayStop, refuses_a_handle_without_a_process) {
    GatewayHandle empty;
    EXPECT_EQ(sidecar::stop_gateway(empty).error(), "No process handle available");
}

TEST(GatewayHandleJson, carries_the_health_as_lower_case_text) {
    GatewayHandle handle;
    handle.port = 18805;
    handle.pid = 42;
    handle.start_time = 1700000000;
    handle.health_status = HealthStatus::Healthy;
    // Fields come out in this order with health as lower-case text, while health_status_name gives
    // the capitalised name.
    EXPECT_EQ(
        json::to_compact(sidecar::handle_json(handle)).value(),
        R"({"port":18805,"pid":42,"start_time":1700000000,"health_status":"healthy","restart_count":0})");
    EXPECT_EQ(sidecar::health_status_name(HealthStatus::Unhealthy), "Unhealthy");
}

TEST(GatewayStart, passes_the_model_name_after_its_provider_prefix) {
    using P = std::pair<std::string, std::string>;
    // Only the two prefixes shown first are split off. A name without a slash, or with another
    // prefix, goes whole to the "anthropic" provider, and so does an empty name.
    EXPECT_EQ(sidecar::split_model("anthropic/claude-sonnet-4-5"),
              P("anthropic", "claude-sonnet-4-5"));
    EXPECT_EQ(sidecar::split_model("openai/gpt-4o"), P("openai", "gpt-4o"));
    EXPECT_EQ(sidecar::split_model("claude-sonnet-4-5"), P("anthropic", "claude-sonnet-4-5"));
    EXPECT_EQ(sidecar::split_model("openrouter/meta/llama-3"),
              P("anthropic", "openrouter/meta/llama-3"));
    EXPECT_EQ(sidecar::split_model(""), P("anthropic", ""));
}

TEST(GatewayStart, expands_a_leading_tilde_of_the_settings_workspace) {
    ::setenv("HOME", "/home/someone", 1);
    // Only "~" alone or followed by "/" is replaced by HOME; "~other", a tilde inside the path and
    // an empty string are left as they are.
    EXPECT_EQ(sidecar::expand_home("~"), "/home/someone");
    EXPECT_EQ(sidecar::expand_home("~/Orvane/workspace"), "/home/someone/Orvane/workspace");
    EXPECT_EQ(sidecar::expand_home("~other/ws"), "~other/ws");
    EXPECT_EQ(sidecar::expand_home("/abs/~/ws"), "/abs/~/ws");
    EXPECT_EQ(sidecar::expand_home(""), "");
}

TEST(GatewayStart, refuses_to_expand_a_tilde_to_a_home_folder_whose_name_is_not_utf8) {
    ::setenv("HOME", "/tmp/x/h\xe9me", 1);
    // The lone byte 0xe9 is not valid UTF-8, and the error shows it as U+FFFD. A path without a
    // leading tilde does not depend on HOME, so it still succeeds.
    EXPECT_EQ(sidecar::expand_home("~/w"),
              std::unexpected(std::string("Path is not valid UTF-8: /tmp/x/h\uFFFDme")));
    EXPECT_EQ(sidecar::expand_home("/abs/w"), "/abs/w");
}

TEST(GatewayStart, kills_a_gateway_that_never_becomes_ready_once_the_limit_has_passed) {
    char pattern[] = "/tmp/orvane-never-ready-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    // The fake gateway is run with these variables: one keeps it from becoming ready, and the
    // other names the file of starts read back below.
    std::string record = dir + "/starts.jsonl";
    ::setenv("FAKE_GATEWAY_NEVER_READY", "1", 1);
    ::setenv("FAKE_GATEWAY_RECORD", record.c_str(), 1);

    AppState state(
        {Project{.id = "p", .name = "P", .path = dir + "/ws", .created = 0, .last_opened = 0}},
        ChainSettings{});
    state.active_project_id.set("p");
    state.agent_config.set(state::AgentConfig{
        .name = "Kavrel", .model = "anthropic/claude-sonnet-4-5", .api_key = "k", .agent_id = {}});
    sidecar::LaunchOptions options;
    options.start.program = std::string(ORVANE_TEST_FIXTURES) + "/../support/fake_gateway.mjs";
    // The start gives up after one second without a ready answer.
    options.health_limit = 1s;

    auto started = sidecar::start(state, options);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Gateway failed health check after startup");
    // A failed start records neither a handle nor a configuration.
    EXPECT_FALSE(state.gateway_handle.get());
    EXPECT_FALSE(state.gateway_config.get());

    auto starts = files::read_text(record);
    ASSERT_TRUE(starts) << starts.error();
    // The first line of the record holds the pid of the gateway that was started. That process
    // must be gone, so start killed it before answering.
    auto line = json::parse(starts->substr(0, starts->find('\n')));
    ASSERT_TRUE(line);
    auto pid = json::read<std::uint32_t>(*line->find("pid"));
    ASSERT_TRUE(pid);
    EXPECT_FALSE(process_alive(*pid));
    std::filesystem::remove_all(dir);
}
