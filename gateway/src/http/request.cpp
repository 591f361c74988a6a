#include "http/request.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace viruzuvi {
namespace {

// A chunk-size line or a trailer longer than this is not a real client's.
constexpr std::size_t MAX_CHUNK_LINE_BYTES = 1024;
constexpr std::size_t MAX_TRAILER_BYTES = 16 * 1024;

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Takes the next line (without its line feed and a carriage return before it) off the front.
std::string_view next_line(std::string_view& text) {
    std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Visits each comma-separated token of a header value, trimmed.
template <typename OnToken>
void each_token(std::string_view value, OnToken&& on_token) {
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        on_token(trim(value.substr(0, comma)));
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
    }
}

// One header field line (without its line end): a token name, a colon, and a value of
// visible characters, spaces and tabs.
std::optional<Header> parse_field(std::string_view line) {
    // A line folded onto the one before is obsolete and a way to smuggle headers.
    if (line.empty() || line.front() == ' ' || line.front() == '\t') return std::nullopt;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
    std::string_view value = trim(line.substr(colon + 1));
    for (char c : value) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
    }
    return Header{std::string(line.substr(0, colon)), std::string(value)};
}

// Takes one line ending in CR LF off the front of `rest` (moving `used` past it): answers the
// line without its end, a view with no data when the line is not complete yet, or `bad` for a
// line that ends in a bare line feed or runs past `room` bytes.
std::expected<std::string_view, ChunkedDecoder::Result> take_crlf_line(std::string_view rest,
                                                                       std::size_t& used,
                                                                       std::size_t room) {
    std::size_t feed = rest.find('\n');
    if (feed == std::string_view::npos) {
        if (rest.size() > room) return std::unexpected(ChunkedDecoder::Result::bad);
        return std::string_view();
    }
    if (feed + 1 > room || feed == 0 || rest[feed - 1] != '\r')
        return std::unexpected(ChunkedDecoder::Result::bad);
    used += feed + 1;
    return rest.substr(0, feed - 1);
}

// A quoted-string's length at the front of text (quotes included), or 0 when there is none.
std::size_t quoted_length(std::string_view text) {
    if (!text.starts_with('"')) return 0;
    for (std::size_t at = 1; at < text.size(); ++at) {
        auto c = static_cast<unsigned char>(text[at]);
        if (c == '"') return at + 1;
        if (c == '\\') {
            if (++at == text.size()) return 0;
            c = static_cast<unsigned char>(text[at]);
            if ((c < 0x20 && c != '\t') || c == 0x7f) return 0;
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return 0;
        }
    }
    return 0;
}

// The length of a token at the front of text.
std::size_t token_length(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_token_char(text[at])) ++at;
    return at;
}

// A chunk-size line: hexadecimal digits, then extensions `;name` or `;name=value` (a token or
// a quoted string), with no white space anywhere outside quotes.
std::expected<std::size_t, ChunkedDecoder::Result> chunk_size(std::string_view line) {
    std::size_t digits = 0;
    std::size_t size = 0;
    for (; digits < line.size(); ++digits) {
        char c = line[digits];
        int value = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (value < 0) break;
        if (size > (std::numeric_limits<std::size_t>::max() >> 4))
            return std::unexpected(ChunkedDecoder::Result::too_large);
        size = size << 4 | static_cast<std::size_t>(value);
    }
    if (digits == 0) return std::unexpected(ChunkedDecoder::Result::bad);
    std::string_view extensions = line.substr(digits);
    while (!extensions.empty()) {
        if (extensions.front() != ';') return std::unexpected(ChunkedDecoder::Result::bad);
        extensions.remove_prefix(1);
        std::size_t name = token_length(extensions);
        if (name == 0) return std::unexpected(ChunkedDecoder::Result::bad);
        extensions.remove_prefix(name);
        if (!extensions.starts_with('=')) continue;
        extensions.remove_prefix(1);
        std::size_t value =
            extensions.starts_with('"') ? quoted_length(extensions) : token_length(extensions);
        if (value == 0) return std::unexpected(ChunkedDecoder::Result::bad);
        extensions.remove_prefix(value);
    }
    return size;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view RequestHead::header(std::string_view name) const {
    for (const Header& header : headers) {
        if (equals_ignoring_case(header.name, name)) return header.value;
    }
    return {};
}

std::size_t head_end(std::string_view bytes) {
    // Empty lines ahead of the request line are skipped, as clients may send them between
    // requests; after it, the head ends at the first line feed that follows another, with at
    // most a carriage return between. Whether its lines end as they must is parse_head's
    // to judge, so that a head with a bare line feed is refused instead of waited on.
    std::size_t start = 0;
    while (start < bytes.size() && (bytes[start] == '\r' || bytes[start] == '\n')) ++start;
    for (std::size_t at = bytes.find('\n', start); at != std::string_view::npos;
         at = bytes.find('\n', at + 1)) {
        std::size_t next = at + 1;
        if (next < bytes.size() && bytes[next] == '\n') return next + 1;
        if (next + 1 < bytes.size() && bytes[next] == '\r' && bytes[next + 1] == '\n')
            return next + 2;
    }
    return std::string_view::npos;
}

std::expected<RequestHead, int> parse_head(std::string_view head) {
    // Blank lines before the request line are skipped, as clients may send them between
    // requests.
    while (!head.empty() && (head.front() == '\r' || head.front() == '\n')) head.remove_prefix(1);
    if (head.empty()) return std::unexpected(400);
    // Every line ends in CR LF: a line feed alone is read as a line end by some parsers and
    // not by others, which is how one request is made to look like two.
    for (std::size_t at = head.find('\n'); at != std::string_view::npos;
         at = head.find('\n', at + 1)) {
        if (at == 0 || head[at - 1] != '\r') return std::unexpected(400);
    }
    std::string_view line = next_line(head);

    RequestHead request;
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return std::unexpected(400);
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    if (!is_token(method) || target.empty()) return std::unexpected(400);
    for (char c : target) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::unexpected(400);
    }
    if (version == "HTTP/1.1") {
        request.minor_version = 1;
    } else if (version == "HTTP/1.0") {
        request.minor_version = 0;
    } else {
        return std::unexpected(version.starts_with("HTTP/") ? 505 : 400);
    }
    request.method = method;
    request.path = target.substr(0, target.find('?'));

    std::size_t hosts = 0;
    while (!head.empty()) {
        line = next_line(head);
        if (line.empty()) break;  // the blank line that ends the head
        auto field = parse_field(line);
        if (!field) return std::unexpected(400);
        if (equals_ignoring_case(field->name, "Host")) ++hosts;
        request.headers.push_back(std::move(*field));
    }
    // A request names its host once: without it an HTTP/1.1 request is incomplete, and two
    // leave open which one is meant.
    if (hosts > 1 || (hosts == 0 && request.minor_version >= 1)) return std::unexpected(400);
    return request;
}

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

std::expected<BodyFraming, int> body_framing(const RequestHead& head, std::size_t limit) {
    BodyFraming framing;
    bool has_length = false;
    bool has_encoding = false;
    for (const Header& header : head.headers) {
        if (equals_ignoring_case(header.name, "Transfer-Encoding")) {
            // Chunks are applied once at most; a second field leaves the body's end open to
            // either reading.
            if (has_encoding) return std::unexpected(400);
            // Only a body in chunks is understood; anything else could not be delimited.
            if (!equals_ignoring_case(header.value, "chunked")) return std::unexpected(501);
            has_encoding = true;
        } else if (equals_ignoring_case(header.name, "Content-Length")) {
            // One length, in digits only: two fields, even equal ones, are refused as a reader
            // that takes either one would be misled by a pair that differs.
            if (has_length || header.value.empty() ||
                header.value.find_first_not_of("0123456789") != std::string::npos) {
                return std::unexpected(400);
            }
            std::size_t length = 0;
            const char* end = header.value.data() + header.value.size();
            auto [at, error] = std::from_chars(header.value.data(), end, length);
            if (error != std::errc()) return std::unexpected(413);
            has_length = true;
            framing.length = length;
        }
    }
    // Both at once is how requests are smuggled past a reader that trusts the other one.
    if (has_length && has_encoding) return std::unexpected(400);
    if (has_encoding) return BodyFraming{BodyFraming::Kind::chunked, 0};
    if (!has_length || framing.length == 0) return BodyFraming{};
    if (framing.length > limit) return std::unexpected(413);
    framing.kind = BodyFraming::Kind::length;
    return framing;
}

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
                auto line = take_crlf_line(rest, used, MAX_CHUNK_LINE_BYTES);
                if (!line) return result(line.error());
                if (line->data() == nullptr) return result(Result::more);
                auto size = chunk_size(*line);
                if (!size) return result(size.error());
                if (*size > limit - std::min(limit, body.size())) return result(Result::too_large);
                remaining_ = *size;
                state_ = *size == 0 ? State::trailer : State::data;
                break;
            }
            case State::data: {
                std::size_t take = std::min(remaining_, rest.size());
                body.append(rest.substr(0, take));
                used += take;
                remaining_ -= take;
                if (remaining_ > 0) return result(Result::more);
                state_ = State::data_end;
                break;
            }
            case State::data_end:
                if (rest.starts_with("\r\n")) {
                    used += 2;
                } else if (rest.empty() || rest == "\r") {
                    return result(Result::more);
                } else {
                    return result(Result::bad);
                }
                state_ = State::size;
                break;
            case State::trailer: {
                // The trailer section is header fields like the head's, ended by an empty
                // line; fields that would change how the message is framed have no place here.
                std::size_t room = MAX_TRAILER_BYTES - std::min(MAX_TRAILER_BYTES, trailer_bytes_);
                std::size_t before = used;
                auto line = take_crlf_line(rest, used, room);
                trailer_bytes_ += used - before;
                if (!line) return result(line.error());
                if (line->data() == nullptr) return result(Result::more);
                if (line->empty()) return result(Result::done);
                auto field = parse_field(*line);
                if (!field || equals_ignoring_case(field->name, "Content-Length") ||
                    equals_ignoring_case(field->name, "Transfer-Encoding")) {
                    return result(Result::bad);
                }
                break;
            }
        }
    }
}

}  // namespace viruzuvi
