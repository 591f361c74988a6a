#pragma once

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

}  // namespace viruzuvi
