#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viruzuvi {

struct Header {
    std::string name;
    std::string value;
};

// A request's line and headers, as read before any of its body.
struct RequestHead {
    std::string method;
    std::string path;  // the target without its query
    int minor_version = 1;
    std::vector<Header> headers;

    // The value of the first header of that name (names compare without case), or "".
    std::string_view header(std::string_view name) const;
};

struct Request {
    RequestHead head;
    std::string body;
};

struct Response {
    int status = 200;
    std::string content_type;
    std::vector<Header> headers;  // besides the type, the length and the connection's own
    std::string body;
};

// Writes one answer from a worker thread, whole or as a stream of pieces. A write that fails
// (the client went away, or stopped reading for too long) answers false, and the connection
// is closed once the handler returns.
class ResponseWriter {
  public:
    ResponseWriter(int fd, bool keep_alive, bool chunked);
    ResponseWriter(const ResponseWriter&) = delete;
    ResponseWriter& operator=(const ResponseWriter&) = delete;

    bool send(const Response& response);
    bool start_stream(int status, std::string_view content_type,
                      const std::vector<Header>& headers);
    bool write(std::string_view piece);
    // Marks the stream complete; a stream never ended this way is cut off when the
    // connection closes, so the client cannot take it for whole.
    bool end_stream();

    bool started() const { return started_; }
    // True when the answer went out whole and the client keeps the connection.
    bool reusable() const { return keep_alive_ && complete_ && !broken_; }

  private:
    bool write_all(std::string_view bytes);

    int fd_;
    bool keep_alive_;
    bool chunked_;
    bool started_ = false;
    bool complete_ = false;
    bool broken_ = false;
};

struct HttpHandlers {
    // Sees each request as soon as its head is in, before a byte of its body is read. An
    // answer given here goes out at once and the body, if any, is never read; nothing means
    // the body is read and the request handed to `answer`.
    std::function<std::optional<Response>(const RequestHead&)> screen;
    // Answers a request whose body is complete, on a worker thread of its own.
    std::function<void(const Request&, ResponseWriter&)> answer;
};

class EventLoop;

// An HTTP/1.1 server on the loopback interface. One event loop owns every connection while it
// is idle, while its request's head and body come in, and while an answer of the loop's own
// goes out, each under a deadline; only complete requests that passed `screen` take a worker
// thread, and workers are added as answers need them. Open connections are bounded (by the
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

// The head of a response: status line, headers, blank line.
std::string response_head(int status, std::string_view content_type,
                          const std::vector<Header>& headers,
                          std::optional<std::size_t> content_length, bool keep_alive, bool chunked);

}  // namespace viruzuvi
