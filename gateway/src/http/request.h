#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "http/message.h"

namespace viruzuvi {

// Where a request's head ends in the bytes read so far (just past the blank line), or npos.
std::size_t head_end(std::string_view bytes);

// Reads a request line and its header lines (the head without its blank line). A head that
// is not HTTP/1.0 or HTTP/1.1 answers the status to refuse it with.
std::expected<RequestHead, int> parse_head(std::string_view head);

// True when the client keeps the connection open after this request.
bool wants_keep_alive(const RequestHead& head);

// How a request's body is delimited.
struct BodyFraming {
    enum class Kind { none, length, chunked };
    Kind kind = Kind::none;
    std::size_t length = 0;
};

// The framing the head declares; a body longer than limit answers 413, a framing that is
// contradictory or not understood answers the status to refuse it with.
std::expected<BodyFraming, int> body_framing(const RequestHead& head, std::size_t limit);

// Takes a chunked body apart as its bytes arrive.
class ChunkedDecoder {
  public:
    enum class Result { more, done, bad, too_large };

    // Consumes what it can from the front of `in` and appends the body's bytes to `body`.
    Result feed(std::string& in, std::string& body, std::size_t limit);

  private:
    enum class State { size, data, data_end, trailer };
    State state_ = State::size;
    std::size_t remaining_ = 0;
    std::size_t trailer_bytes_ = 0;
};

// Case-insensitive equality of ASCII texts, as header names and tokens compare.
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace viruzuvi
