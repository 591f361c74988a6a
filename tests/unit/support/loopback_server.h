// A provider or gateway stand-in on 127.0.0.1: answers every POST with a scripted status,
// headers and body, sent piece by piece so that a test sees what arrives while it streams.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane_desktop::testing_support {

struct ReceivedRequest {
    std::string path;
    std::string body;
    httplib::Headers headers;
};

// One step of an answer body: bytes to send, or a wait for the test to allow more.
struct Piece {
    std::string bytes;
    bool wait_for_release = false;
};

class LoopbackServer {
  public:
    int status = 200;
    std::string content_type = "text/event-stream";
    std::vector<Piece> pieces;
    std::chrono::milliseconds pause_between{0};

    LoopbackServer() {
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 2000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~LoopbackServer() {
        release();
        server_.stop();
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Lets the body go on past a piece that waits.
    void release() {
        std::lock_guard lock(mutex_);
        ++releases_;
        released_.notify_all();
    }

    std::vector<ReceivedRequest> requests() {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            received_.push_back({req.path, req.body, req.headers});
        }
        res.status = status;
        if (pieces.empty()) {
            res.set_content("", content_type.c_str());
            return;
        }
        auto next = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider(
            content_type, [this, next](std::size_t, httplib::DataSink& sink) {
                if (*next >= pieces.size()) {
                    sink.done();
                    return true;
                }
                const Piece& piece = pieces[(*next)++];
                if (piece.wait_for_release) {
                    std::unique_lock lock(mutex_);
                    int seen = used_releases_++;
                    released_.wait_for(lock, std::chrono::seconds(20),
                                       [&] { return releases_ > seen; });
                }
                if (!piece.bytes.empty() && !sink.write(piece.bytes.data(), piece.bytes.size()))
                    return false;
                if (pause_between.count() > 0) std::this_thread::sleep_for(pause_between);
                return true;
            });
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    int releases_ = 0;
    int used_releases_ = 0;
    std::vector<ReceivedRequest> received_;
};

// Accepts one connection and keeps the request's raw bytes, for what a parsing server
// hides: header order and empty values. Answers 200 with an empty body.
class RawServer {
  public:
    RawServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request as it arrived; call after the exchange has ended.
    std::string request() {
        std::lock_guard lock(mutex_);
        return request_;
    }

  private:
    void serve() {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::string got;
        char buffer[4096];
        while (true) {
            auto end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                auto at = got.find("Content-Length: ");
                std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
                if (got.size() >= end + 4 + length) break;
            }
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            request_ = got;
        }
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string request_;
};

// The error text of a failed outcome, or "" when it succeeded.
template <class T>
std::string error_of(const std::expected<T, std::string>& outcome) {
    return outcome ? std::string() : outcome.error();
}

// A port on 127.0.0.1 that nothing listens on.
inline int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace orvane_desktop::testing_support
