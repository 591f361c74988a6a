// A small HTTP client over libcurl for the few requests the chat subsystem makes: a POST
// whose answer is either judged by its status alone or read as a stream of chunks.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_desktop::proxy {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;
    // Whole exchange; zero means no limit.
    std::chrono::seconds timeout{0};
    // Ends the exchange when nothing arrives for this long; zero means no limit.
    std::chrono::seconds idle_timeout{0};
    // Connect straight to the host even when the environment names a proxy (loopback).
    bool direct = false;
};

struct HttpResponse {
    long status = 0;
    std::string content_type;
};

// What the body handler answers: go on reading, or stop here.
enum class Next { Continue, Stop };

struct HttpFailure {
    // Whether a response had arrived when the exchange failed.
    bool responded = false;
    std::string message;
};

struct HttpHandlers {
    // Once, when the final response head has arrived.
    std::function<Next(const HttpResponse&)> on_head;
    // For each chunk of the body as it arrives.
    std::function<Next(std::string_view chunk)> on_chunk;
};

// Sends the request and answers the response head once the exchange has ended; a handler
// answering Stop ends it early without a failure. A header value holding a control
// character is refused before anything is sent.
std::expected<HttpResponse, HttpFailure> post(const HttpRequest& request,
                                              const HttpHandlers& handlers);

// "404 Not Found"; a code without a standard phrase reads "<unknown status code>".
std::string status_text(long status);

}  // namespace orvane_desktop::proxy
