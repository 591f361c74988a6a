/*
 * Tests the JSON-RPC provider against a loopback HTTP server, checking that repeated requests from
 * one provider share one TCP connection and that unusable URLs are refused by connect itself. The
 * server runs on its own thread: the constructor binds a free port, starts listening and waits
 * until it runs, and the destructor stops and joins it. The request handler records source ports
 * under a mutex, so the number of distinct ports is the number of connections.
 */
#include "eth/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

using namespace orvane_desktop;

namespace {

// A node stand-in on 127.0.0.1 that answers every JSON-RPC request with "0x1" and keeps
// the client port of each request.
class NodeStandIn {
  public:
    NodeStandIn() {
        server_.Post("/", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                // Each new connection arrives from a new ephemeral port, so requests over one
                // kept-alive connection leave a single entry in the set.
                client_ports_.insert(req.remote_port);
            }
            res.set_content(R"({"jsonrpc":"2.0","id":1,"result":"0x1"})", "application/json");
        });
        // Binding before listening fixes the port, so url() is valid as soon as the constructor
        // returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Polls at most 2000 times at 5 ms, about 10 seconds, so the first request does not race
        // the listener thread's start.
        for (int i = 0; i < 2000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~NodeStandIn() {
        // stop() makes listen_after_bind return on the other thread; without it the join below
        // would block forever.
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::size_t connections() {
        std::lock_guard lock(mutex_);
        return client_ports_.size();
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::set<int> client_ports_;
};

}  // namespace

TEST(ChainClient, sends_the_requests_of_one_provider_over_one_connection) {
    NodeStandIn node;
    auto provider = eth::Provider::connect(node.url());
    ASSERT_TRUE(provider) << provider.error();
    for (int i = 0; i < 3; ++i) {
        auto answer = (*provider)->request("eth_chainId", nlohmann::json::array());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "0x1");
    }
    // Three answers but one recorded source port means the provider kept its connection open and
    // reused it.
    EXPECT_EQ(node.connections(), 1u);
}

TEST(ChainClient, refuses_urls_it_cannot_use_before_any_request) {
    EXPECT_EQ(eth::Provider::connect("ftp://node.example/").error(), "unsupported URL scheme: ftp");
    EXPECT_EQ(eth::Provider::connect("not a url").error(), "Bad scheme");
}
