#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace viruzuvi {

// The connection a request is answered on, owned by whoever answers it: a worker, or
// whatever the worker hands it to. Releasing it (at the latest when it is destroyed) gives it
// back to the event loop, which waits there for the client's next request if the answer went
// out whole and the client keeps the connection, and closes it otherwise.
class ClientConnection {
  public:
    ClientConnection() = default;
    ClientConnection(int fd, bool keep_alive, bool chunked,
                     std::function<void(bool reusable)> give_back);
    // A connection answered on the event loop's own thread: send() hands the answer to the loop,
    // which writes it without waiting; a moved connection writes on its own again.
    ClientConnection(int fd, bool keep_alive, bool chunked,
                     std::function<void(bool reusable)> give_back,
                     std::function<void(const Response&)> answer_on_loop);
    ClientConnection(ClientConnection&& other) noexcept;
    ClientConnection& operator=(ClientConnection&& other) noexcept;
    ~ClientConnection();

    int fd() const { return fd_; }
    bool held() const { return static_cast<bool>(give_back_); }
    // Whether the client keeps the connection, and takes a body in chunks (HTTP/1.1).
    bool keep_alive() const { return keep_alive_; }
    bool chunked() const { return chunked_; }

    // The head of an answer, with this connection's own headers; a streamed answer (no
    // length) to a client without chunks can only end with the connection.
    std::string head(int status, std::string_view content_type, const std::vector<Header>& headers,
                     std::optional<std::size_t> content_length) const;

    // Writes a whole answer, waiting for room as long as the client keeps taking it, and
    // releases the connection.
    void send(const Response& response);

    void release(bool reusable);

  private:
    int fd_ = -1;
    bool keep_alive_ = false;
    bool chunked_ = false;
    std::function<void(bool)> give_back_;
    std::function<void(const Response&)> answer_on_loop_;
};

// Writes to a client's socket without ever waiting: what the socket does not take at once is
// kept until flush() is called when it has room.
class ClientOutput {
  public:
    explicit ClientOutput(int fd) : fd_(fd) {}

    // False once the client is gone (nothing more can reach it).
    bool write(std::string_view bytes);
    bool flush();
    std::size_t pending() const { return buffer_.size() - sent_; }

  private:
    int fd_;
    std::string buffer_;
    std::size_t sent_ = 0;
    bool broken_ = false;
};

// One piece of a chunked body.
std::string chunk_frame(std::string_view piece);
inline constexpr std::string_view LAST_CHUNK = "0\r\n\r\n";

// Work that shares the event loop's thread: the loop watches `fd` with its connections and
// calls `take_turn` (which must not wait) whenever the file is readable or the time
// `next_deadline` names has come, and once before it serves.
struct LoopGuest {
    int fd = -1;
    std::function<void()> take_turn;
    std::function<std::optional<std::chrono::steady_clock::time_point>()> next_deadline;
};

struct HttpHandlers {
    // Sees each request as soon as its head is in, before a byte of its body is read. An
    // answer given here goes out at once and the body, if any, is never read; nothing means
    // the body is read and the request handed to `answer`.
    std::function<std::optional<Response>(const RequestHead&)> screen;
    // Answers a request whose body is complete, on the event loop's thread when the body is
    // short and on a worker thread otherwise; it must not wait, and may move the connection on
    // to answer later from elsewhere.
    std::function<void(const Request&, ClientConnection&)> answer;
    std::optional<LoopGuest> guest;
};

class EventLoop;

// An HTTP/1.1 server on the loopback interface. One event loop owns every connection while it
// is idle, while its request's head and body come in, and while an answer of the loop's own
// goes out, each under a deadline; complete requests that passed `screen` are answered on the
// loop when their body is short (no thread is woken for them), and otherwise take a worker
// thread, workers being added as the requests need them. Open connections are bounded (by the
// limit on open files); at the bound the connection that has waited longest for a request
// is closed to make room.
class HttpServer {
  public:
    explicit HttpServer(HttpHandlers handlers);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Takes 127.0.0.1 at the port; answers the error text when it cannot.
    std::expected<void, std::string> listen(std::uint16_t port);
    // Serves until the process ends; answers the error text if the event loop fails.
    std::string run();

  private:
    std::unique_ptr<EventLoop> loop_;
};

}  // namespace viruzuvi
