/*
 * Parses an HTTP/1.x request head and works out how its body is delimited, answering anything
 * malformed or ambiguous with the HTTP status to send back (400, 413, 501 or 505). head_end finds
 * where the head stops in the received bytes, and parse_head turns those bytes into a RequestHead.
 * wants_keep_alive and body_framing then read that head's headers. A chunked body then goes
 * through ChunkedDecoder::feed piece by piece as bytes arrive; the decoder keeps its position
 * between calls, so one decoder must see one body's bytes in order.
 */
#include "http_request.h"

#include <algorithm>
#include <charconv>

namespace viruzuvi {
namespace {

// A chunk-size line or a trailer longer than this is not a real client's.
constexpr std::size_t MAX_CHUNK_LINE_BYTES = 1024;
constexpr std::size_t MAX_TRAILER_BYTES = 16 * 1024;

// HTTP token characters: ASCII letters, digits and the listed punctuation; every other byte,
// including any above 0x7f, is refused.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty text is no token, so an empty method or header name fails here.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// Lowercases ASCII only, whatever the locale; bytes outside A to Z pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Strips only spaces and tabs, the whitespace allowed around field values; a carriage return is
// kept.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Takes the next line (without its line feed and a carriage return before it) off the front.
std::string_view next_line(std::string_view& text) {
    // With no line feed left, the whole remainder is the line and the text becomes empty, so a
    // last unterminated line is still returned; e.g. "a\r\nb" gives "a" and leaves "b".
    std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Visits each comma-separated token of a header value, trimmed.
template <typename OnToken>
void each_token(std::string_view value, OnToken&& on_token) {
    // A trailing comma adds no token, but two commas in a row do: "a,,b" passes "a", "" and "b".
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        on_token(trim(value.substr(0, comma)));
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
    }
}

}  // namespace

// Sizes must match first, then bytes compare after ASCII lowercasing, so "Content-Length" matches
// "content-length".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Scans in arrival order; a missing header and a present empty one both give the empty view.
std::string_view RequestHead::header(std::string_view name) const {
    for (const Header& header : headers) {
        if (equals_ignoring_case(header.name, name)) return header.value;
    }
    return {};
}

// Returns the offset just past the blank line, which is the head's length, or npos while more
// bytes are needed. E.g. "GET / HTTP/1.1\r\n\r\n": the first line feed is at 15, then "\r\n" at 16
// and 17, giving 18, the whole size.
std::size_t head_end(std::string_view bytes) {
    // Lines may end in a bare line feed, so the blank line is a line feed that follows
    // another, with at most a carriage return between.
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
         at = bytes.find('\n', at + 1)) {
        std::size_t next = at + 1;
        if (next < bytes.size() && bytes[next] == '\n') return next + 1;
        // The bound check keeps next + 1 in range; a head ending "\n\r" with no last line feed yet
        // yields npos and waits.
        if (next + 1 < bytes.size() && bytes[next] == '\r' && bytes[next + 1] == '\n')
            return next + 2;
    }
    return std::string_view::npos;
}

// Takes the bytes up to head_end's result. The request line is method, space, target, space,
// version; the rest of the lines are headers.
std::expected<RequestHead, int> parse_head(std::string_view head) {
    // Blank lines before the request line are skipped, as clients may send them between
    // requests.
    std::string_view line;
    do {
        // An empty head, or one of blank lines only, is a 400.
        if (head.empty()) return std::unexpected(400);
        line = next_line(head);
    } while (line.empty());

    RequestHead request;
    std::size_t first = line.find(' ');
    // With no first space, npos carries through, so a line with fewer than two spaces is refused
    // next; two spaces in a row leave the target empty and are refused below.
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return std::unexpected(400);
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    if (!is_token(method) || target.empty()) return std::unexpected(400);
    for (char c : target) {
        // Control bytes, space and DEL are refused in the target; bytes above 0x7f pass.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::unexpected(400);
    }
    // Only these two exact versions are served: "HTTP/2.0" gets 505 and anything not starting
    // "HTTP/" gets 400.
    if (version == "HTTP/1.1") {
        request.minor_version = 1;
    } else if (version == "HTTP/1.0") {
        request.minor_version = 0;
    } else {
        return std::unexpected(version.starts_with("HTTP/") ? 505 : 400);
    }
    request.method = method;
    // The query goes from the first '?' on; "/a?b=1" gives "/a".
    request.path = target.substr(0, target.find('?'));

    while (!head.empty()) {
        line = next_line(head);
        // Empty lines are skipped, which covers the blank line that ends the head.
        if (line.empty()) continue;
        // A line folded onto the one before is obsolete and a way to smuggle headers.
        if (line.front() == ' ' || line.front() == '\t') return std::unexpected(400);
        std::size_t colon = line.find(':');
        // The name runs to the first colon and must be a token, so "Host : x" (space before the
        // colon) is refused.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return std::unexpected(400);
        std::string_view value = trim(line.substr(colon + 1));
        // The trimmed value may hold tabs and bytes above 0x7f but no other control byte.
        for (char c : value) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return std::unexpected(400);
        }
        // Every header is kept in arrival order, duplicates included, so the framing checks below
        // see each copy.
        request.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value)});
    }
    return request;
}

// Reads every Connection header and every comma-separated token in each; "close" anywhere wins.
// Otherwise HTTP/1.1 keeps the connection by default and HTTP/1.0 only with "keep-alive"; e.g.
// HTTP/1.0 with "Connection: Keep-Alive, Upgrade" gives true.
bool wants_keep_alive(const RequestHead& head) {
    bool close = false;
    bool keep_alive = false;
    for (const Header& header : head.headers) {
        if (!equals_ignoring_case(header.name, "Connection")) continue;
        each_token(header.value, [&](std::string_view token) {
            close = close || equals_ignoring_case(token, "close");
            keep_alive = keep_alive || equals_ignoring_case(token, "keep-alive");
        });
    }
    if (close) return false;
    return head.minor_version >= 1 || keep_alive;
}

// Checks every Transfer-Encoding and Content-Length header. limit caps only a fixed length; a
// chunked body's size is unknown here, so it is returned without that check.
std::expected<BodyFraming, int> body_framing(const RequestHead& head, std::size_t limit) {
    BodyFraming framing;
    bool has_length = false;
    bool has_encoding = false;
    for (const Header& header : head.headers) {
        if (equals_ignoring_case(header.name, "Transfer-Encoding")) {
            // Only a body in chunks is understood; anything else could not be delimited.
            if (has_encoding || !equals_ignoring_case(header.value, "chunked"))
                return std::unexpected(501);
            // Set only after the check, so a second Transfer-Encoding header, even "chunked"
            // again, or a list like "gzip, chunked", gets 501.
            has_encoding = true;
        } else if (equals_ignoring_case(header.name, "Content-Length")) {
            std::size_t length = 0;
            const char* end = header.value.data() + header.value.size();
            auto [at, error] = std::from_chars(header.value.data(), end, length);
            // from_chars takes only decimal digits here, so "+5", "-5" or "5x" give 400, while a
            // length too large for size_t gives 413.
            if (header.value.empty() || error != std::errc() || at != end)
                return std::unexpected(error == std::errc::result_out_of_range ? 413 : 400);
            // Two lengths that differ leave the body's end open to either reading.
            if (has_length && length != framing.length) return std::unexpected(400);
            has_length = true;
            // Repeated equal lengths, such as two "Content-Length: 5", count as one.
            framing.length = length;
        }
    }
    // Both at once is how requests are smuggled past a reader that trusts the other one.
    if (has_length && has_encoding) return std::unexpected(400);
    if (has_encoding) return BodyFraming{BodyFraming::Kind::chunked, 0};
    // No length header, or a length of 0, means no body: the default framing.
    if (!has_length || framing.length == 0) return BodyFraming{};
    // Checked after the zero case; with limit 1000, a length of 1001 gets 413.
    if (framing.length > limit) return std::unexpected(413);
    framing.kind = BodyFraming::Kind::length;
    return framing;
}

// Consumes what it can of in, appends chunk data to body, and erases the consumed bytes from in on
// every return, so a partial line or bytes after the body stay there for the next call. state_ and
// remaining_ persist, so a chunk split over several reads resumes where it stopped; limit bounds
// body's total size over all chunks.
ChunkedDecoder::Result ChunkedDecoder::feed(std::string& in, std::string& body, std::size_t limit) {
    std::size_t used = 0;
    auto result = [&](Result r) {
        in.erase(0, used);
        return r;
    };
    for (;;) {
        std::string_view rest = std::string_view(in).substr(used);
        switch (state_) {
            case State::size: {
                std::size_t feed = rest.find('\n');
                if (feed == std::string_view::npos) {
                    // An unfinished size line over 1024 bytes is bad; a shorter one waits for
                    // more.
                    return result(rest.size() > MAX_CHUNK_LINE_BYTES ? Result::bad : Result::more);
                }
                std::string_view line = rest.substr(0, feed);
                used += feed + 1;
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                // Extensions after ';' are dropped and spaces trimmed; "1a;name=x\r\n" gives 0x1a
                // = 26.
                line = trim(line.substr(0, line.find(';')));
                std::size_t size = 0;
                // Base 16 without a "0x" prefix: "0x1a" stops at 'x' and is bad.
                auto [at, error] =
                    std::from_chars(line.data(), line.data() + line.size(), size, 16);
                if (line.empty() || at != line.data() + line.size()) return result(Result::bad);
                // A size that overflows size_t, or exceeds what limit leaves, is too_large; with
                // limit 100 and 90 bytes in body, any size above 10 is refused.
                if (error != std::errc() || size > limit - body.size())
                    return result(Result::too_large);
                remaining_ = size;
                // A chunk of size 0 is the last one; only the trailer follows.
                state_ = size == 0 ? State::trailer : State::data;
                break;
            }
            case State::data: {
                std::size_t take = std::min(remaining_, rest.size());
                body.append(rest.substr(0, take));
                used += take;
                remaining_ -= take;
                // The chunk's data runs on into a later read.
                if (remaining_ > 0) return result(Result::more);
                state_ = State::data_end;
                break;
            }
            case State::data_end:
                // The data must end with "\n" or "\r\n"; a lone "\r" waits for its line feed.
                if (rest.starts_with("\n")) {
                    used += 1;
                } else if (rest.starts_with("\r\n")) {
                    used += 2;
                } else if (rest.empty() || rest == "\r") {
                    return result(Result::more);
                } else {
                    // Any other byte means the chunk held more data than its size said.
                    return result(Result::bad);
                }
                state_ = State::size;
                break;
            case State::trailer: {
                // Trailer fields carry nothing the gateway uses; the blank line ends the body.
                std::size_t feed = rest.find('\n');
                if (feed == std::string_view::npos) {
                    // The bound applies to the line still waiting for its line feed; trailer lines
                    // already consumed are not counted.
                    return result(rest.size() > MAX_TRAILER_BYTES ? Result::bad : Result::more);
                }
                std::string_view line = rest.substr(0, feed);
                used += feed + 1;
                // A blank line ends the body; any other trailer line is dropped and the loop reads
                // the next.
                if (line.empty() || line == "\r") return result(Result::done);
                break;
            }
        }
    }
}

}  // namespace viruzuvi
