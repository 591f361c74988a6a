// The back end's one HTTP client, over libcurl: the gateway's chat stream and health probe,
// the providers' key check and the chain's JSON-RPC. A request goes out whole; its answer's
// head and body are handed over as they arrive.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_desktop::http {

enum class Method { Post, Options };

struct Request {
    Method method = Method::Post;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;                                          // POST only
    // Whole exchange; zero means no limit.
    std::chrono::milliseconds timeout{0};
    // Ends the exchange when nothing arrives for this long; zero means no limit.
    std::chrono::seconds idle_timeout{0};
    // Connect straight to the host even when the environment names a proxy (loopback).
    bool direct = false;
    // A body over 1 MiB first asks the server with "Expect: 100-continue" and waits up to a
    // second for its go-ahead (libcurl's way); otherwise every body is sent at once.
    bool expect_continue = false;
};

struct Response {
    long status = 0;
    std::string content_type;
};

// What a handler answers: go on reading, or stop here.
enum class Next { Continue, Stop };

struct Failure {
    enum class Stage {
        Request,   // refused or not set up; nothing was sent
        Exchange,  // the connection or the transfer failed
    };
    Stage stage = Stage::Exchange;
    // Whether a response had arrived when the exchange failed.
    bool responded = false;
    std::string message;
};

struct Handlers {
    // Once, when the final response head has arrived.
    std::function<Next(const Response&)> on_head;
    // For each chunk of the body as it arrives; without it the body is read and dropped.
    std::function<Next(std::string_view chunk)> on_chunk;
};

// One connection cache: requests sent through the same client reuse an open connection to
// the same host. A client serves one request at a time.
class Client {
  public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and answers the response head once the exchange has ended; a handler
    // answering Stop ends it early without a failure. A header value holding a control
    // character is refused before anything is sent.
    std::expected<Response, Failure> send(const Request& request, const Handlers& handlers = {});

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// One request on a connection of its own.
std::expected<Response, Failure> send(const Request& request, const Handlers& handlers = {});

// The scheme of a URL ("https"); the URL parser's text for one it cannot read.
std::expected<std::string, std::string> url_scheme(std::string_view url);

// "404 Not Found"; a code without a standard phrase reads "<unknown status code>".
std::string status_text(long status);

}  // namespace orvane_desktop::http
