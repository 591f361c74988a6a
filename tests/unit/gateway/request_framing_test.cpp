// How the gateway reads requests off the wire, byte for byte. Every row was sent as it stands
// to node's own HTTP server (llhttp) on loopback; the expectation is what node answered,
// except where a row says why the gateway is stricter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_requests.h"

namespace viruzuvi {
namespace {

using testing::read_requests;

// One row: a label printed on failure, the raw bytes, and what read_requests must give. That is
// one string per request: "200 <path> <body>", a refusal status, or "more".
struct FramingCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> outcomes;
};

// Every HTTP/1.1 row needs a Host line, or it would be refused for that alone and hide the fault
// the row is meant to show.
const std::string HOST = "Host: x\r\n";
// A complete head for a chunked POST to /a; rows append only the chunk bytes after it.
const std::string CHUNKED = "POST /a HTTP/1.1\r\n" + HOST + "Transfer-Encoding: chunked\r\n\r\n";
// A whole second request with an 8-byte body, placed after chunked bodies. A chunked body that
// ends badly must give one refusal, never leave /b to be read as a request of its own.
const std::string NEXT = "POST /b HTTP/1.1\r\n" + HOST + "Content-Length: 8\r\n\r\nSMUGGLED";

// A bare LF that ends a line inside a head or chunk framing is refused, while empty lines ahead of
// a request are skipped. A CR at the very end of the input waits for more, but a CR followed by
// anything other than LF is refused. The NUL row builds its string with an explicit length of 36
// so the embedded NUL stays in the bytes.
std::vector<FramingCase> framing_cases() {
    return {
        {"a chunked body", CHUNKED + "5\r\nhello\r\n0\r\n\r\n", {"200 /a hello"}},
        {"a chunked body and the next request",
         CHUNKED + "3\r\nONE\r\n0\r\n\r\n" + NEXT,
         {"200 /a ONE", "200 /b SMUGGLED"}},
        {"a last chunk ending in CR alone cannot swallow the next request",
         CHUNKED + "3\r\nONE\r\n0\r\n\r" + NEXT,
         {"400"}},
        {"a last chunk without its empty line cannot take the next head as trailers",
         CHUNKED + "3\r\nONE\r\n0\r\n" + NEXT,
         {"400"}},
        {"a trailer field", CHUNKED + "3\r\nONE\r\n0\r\nX-T: 1\r\n\r\n", {"200 /a ONE"}},
        {"a trailer line that is no field", CHUNKED + "3\r\nONE\r\n0\r\nbad line\r\n\r\n", {"400"}},
        {"a length among the trailers",
         CHUNKED + "3\r\nONE\r\n0\r\nContent-Length: 5\r\n\r\n",
         {"400"}},
        {"a transfer coding among the trailers",
         CHUNKED + "3\r\nONE\r\n0\r\nTransfer-Encoding: chunked\r\n\r\n",
         {"400"}},
        {"a trailer field ending in a bare LF", CHUNKED + "3\r\nONE\r\n0\r\nX-T: 1\n\r\n", {"400"}},
        {"a trailer section ending in a bare LF", CHUNKED + "3\r\nONE\r\n0\r\n\n", {"400"}},
        {"a folded trailer field", CHUNKED + "3\r\nONE\r\n0\r\nX-T: 1\r\n 2\r\n\r\n", {"400"}},
        {"a space before a trailer field's colon",
         CHUNKED + "3\r\nONE\r\n0\r\nX-T : 1\r\n\r\n",
         {"400"}},
        {"a request line ending in a bare LF", "GET /a HTTP/1.1\n" + HOST + "\r\n", {"400"}},
        {"a header line ending in a bare LF", "GET /a HTTP/1.1\r\nHost: x\n\r\n", {"400"}},
        {"a head ending in a bare LF", "GET /a HTTP/1.1\r\nHost: x\r\n\n", {"400"}},
        {"a bare CR inside a header line", "GET /a HTTP/1.1\r\nHost: x\rY: z\r\n\r\n", {"400"}},
        {"an empty line ahead of the request",
         "\r\nGET /a HTTP/1.1\r\n" + HOST + "\r\n",
         {"200 /a "}},
        {"a bare LF ahead of the request", "\nGET /a HTTP/1.1\r\n" + HOST + "\r\n", {"200 /a "}},
        {"a chunk size ending in a bare LF", CHUNKED + "3\nONE\r\n0\r\n\r\n", {"400"}},
        {"chunk data ending in a bare LF", CHUNKED + "3\r\nONE\n0\r\n\r\n", {"400"}},
        {"chunk data longer than its size", CHUNKED + "3\r\nONEX\r\n0\r\n\r\n", {"400"}},
        {"a space after a chunk size", CHUNKED + "3 \r\nONE\r\n0\r\n\r\n", {"400"}},
        {"a space before a chunk size", CHUNKED + " 3\r\nONE\r\n0\r\n\r\n", {"400"}},
        {"a tab after a chunk size", CHUNKED + "3\t\r\nONE\r\n0\r\n\r\n", {"400"}},
        {"a bare ; after a chunk size", CHUNKED + "3;\r\nONE\r\n0\r\n\r\n", {"400"}},
        {"two ; after a chunk size", CHUNKED + "3;;\r\nONE\r\n0\r\n\r\n", {"400"}},
        {"a chunk extension name", CHUNKED + "3;foo\r\nONE\r\n0\r\n\r\n", {"200 /a ONE"}},
        {"a chunk extension with a value",
         CHUNKED + "3;foo=bar\r\nONE\r\n0\r\n\r\n",
         {"200 /a ONE"}},
        {"a chunk extension with a quoted value",
         CHUNKED + "3;foo=\"b r\"\r\nONE\r\n0\r\n\r\n",
         {"200 /a ONE"}},
        {"two chunk extensions", CHUNKED + "3;a=1;b\r\nONE\r\n0\r\n\r\n", {"200 /a ONE"}},
        {"a space before a chunk extension", CHUNKED + "3 ;foo\r\nONE\r\n0\r\n\r\n", {"400"}},
        {"a space after a chunk extension's ;", CHUNKED + "3; foo\r\nONE\r\n0\r\n\r\n", {"400"}},
        // node takes an empty value; the chunk-ext grammar (RFC 9112 7.1.1) wants a token or
        // a quoted string after "=".
        {"a chunk extension with = and no value", CHUNKED + "3;a=\r\nONE\r\n0\r\n\r\n", {"400"}},
        {"a chunk size in 0x form", CHUNKED + "0x3\r\nONE\r\n0\r\n\r\n", {"400"}},
        {"a chunk size with a sign", CHUNKED + "+3\r\nONE\r\n0\r\n\r\n", {"400"}},
        {"a chunk size in capital hex",
         CHUNKED + "A\r\n0123456789\r\n0\r\n\r\n",
         {"200 /a 0123456789"}},
        {"a chunk size with leading zeros", CHUNKED + "003\r\nONE\r\n0\r\n\r\n", {"200 /a ONE"}},
        {"an empty chunk size", CHUNKED + "\r\nONE\r\n0\r\n\r\n", {"400"}},
        {"two equal lengths",
         "POST /a HTTP/1.1\r\n" + HOST + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nONE",
         {"400"}},
        {"a length given as a list",
         "POST /a HTTP/1.1\r\n" + HOST + "Content-Length: 3, 3\r\n\r\nONE",
         {"400"}},
        {"a length with a sign",
         "POST /a HTTP/1.1\r\n" + HOST + "Content-Length: +3\r\n\r\nONE",
         {"400"}},
        {"a length and chunks at once",
         "POST /a HTTP/1.1\r\n" + HOST +
             "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nONE\r\n0\r\n\r\n",
         {"400"}},
        {"chunks named twice",
         "POST /a HTTP/1.1\r\n" + HOST +
             "Transfer-Encoding: chunked\r\nTransfer-Encoding: "
             "chunked\r\n\r\n3\r\nONE\r\n0\r\n\r\n",
         {"400"}},
        // node answers 400; either way the body is never read as something it is not.
        {"a transfer coding that is not chunks",
         "POST /a HTTP/1.1\r\n" + HOST + "Transfer-Encoding: gzip\r\n\r\n",
         {"501"}},
        {"an HTTP/1.1 request without a host", "GET /a HTTP/1.1\r\n\r\n", {"400"}},
        // node serves both of the next two; RFC 9112 3.2 refuses any request with two Host
        // lines, since a reader could take either one.
        {"an HTTP/1.1 request with two hosts",
         "GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",
         {"400"}},
        {"an HTTP/1.0 request with two hosts",
         "GET /a HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n",
         {"400"}},
        {"an empty host", "GET /a HTTP/1.1\r\nHost:\r\n\r\n", {"200 /a "}},
        {"an HTTP/1.0 request without a host", "GET /a HTTP/1.0\r\n\r\n", {"200 /a "}},
        {"a space before a header's colon", "GET /a HTTP/1.1\r\nHost : x\r\n\r\n", {"400"}},
        {"a folded header line", "GET /a HTTP/1.1\r\n" + HOST + "X: a\r\n b\r\n\r\n", {"400"}},
        {"a NUL inside a header value",
         std::string("GET /a HTTP/1.1\r\nHost: x\r\nX: a\0b\r\n\r\n", 36),
         {"400"}},
        {"a byte above ASCII inside a header value",
         "GET /a HTTP/1.1\r\n" + HOST +
             "X: a\xff"
             "b\r\n\r\n",
         {"200 /a "}},
        // node serves it as HTTP/1.1; only the versions the gateway speaks are served.
        {"a version that is not served", "GET /a HTTP/2.0\r\n" + HOST + "\r\n", {"505"}},
        // Incomplete requests wait for their deadline (node refuses them once the client
        // closes).
        {"a body cut short",
         "POST /a HTTP/1.1\r\n" + HOST + "Content-Length: 5\r\n\r\nON",
         {"more"}},
        {"chunks cut short", CHUNKED + "5\r\nhel", {"more"}},
        {"a last chunk waiting for its LF", CHUNKED + "3\r\nONE\r\n0\r\n\r", {"more"}},
    };
}

// Each row is read from its first byte, so the outcomes cover every request in the bytes, not only
// the first.
TEST(GatewayRequestFraming, reads_requests_as_strictly_as_nodes_own_parser) {
    for (const FramingCase& row : framing_cases()) {
        EXPECT_EQ(read_requests(row.bytes), row.outcomes) << row.what;
    }
}

// MAX_BODY_BYTES is 32 * 1024 * 1024 = 33,554,432. Lengths and chunk sizes that exceed 64 bits
// must come back as 413 rather than wrap to a small number.
TEST(GatewayRequestFraming, refuses_bodies_and_heads_past_their_bounds) {
    using testing::MAX_BODY_BYTES;
    // MAX_BODY_BYTES + 1 is 33,554,433, one byte over the bound, written in decimal as a
    // Content-Length.
    const std::string too_long = std::to_string(MAX_BODY_BYTES + 1);
    // The chunk size "2000001" is hex, 0x2000001 = 33,554,433, again one past the bound. The
    // 20,000-byte header value passes MAX_HEAD_BYTES (16,384) before any head end is seen, giving
    // 431. The endless chunk-size line and trailer section must be refused with 400 rather than
    // answered with "more".
    std::vector<FramingCase> rows = {
        {"a length past the bound",
         "POST /a HTTP/1.1\r\n" + HOST + "Content-Length: " + too_long + "\r\n\r\n",
         {"413"}},
        {"a length past any number",
         "POST /a HTTP/1.1\r\n" + HOST + "Content-Length: 99999999999999999999999\r\n\r\n",
         {"413"}},
        {"a chunk past the bound", CHUNKED + "2000001\r\n", {"413"}},
        {"a chunk size past any number", CHUNKED + "fffffffffffffffff\r\n", {"413"}},
        {"a head past its bound",
         "GET /a HTTP/1.1\r\n" + HOST + "X: " + std::string(20000, 'a') + "\r\n\r\n",
         {"431"}},
        {"a chunk-size line that never ends", CHUNKED + "3;" + std::string(2000, 'a'), {"400"}},
        {"a trailer section that never ends",
         CHUNKED + "0\r\n" +
             [] {
                 std::string fields;
                 // 3000 trailer lines of 8 bytes each, 24,000 bytes in all, with no empty line to
                 // end the section.
                 for (int i = 0; i < 3000; ++i) fields += "X-T: 1\r\n";
                 return fields;
             }(),
         {"400"}},
    };
    for (const FramingCase& row : rows) {
        EXPECT_EQ(read_requests(row.bytes), row.outcomes) << row.what;
    }
}

// For every cut point, the body bytes reach one decoder in two pieces. The first feed must answer
// more unless it holds everything, and the second must finish. Either way the body must be "hello
// world" with all input consumed, so the decoder keeps its place between feeds.
TEST(GatewayRequestFraming, takes_a_chunked_body_however_its_bytes_are_split) {
    const std::string bytes = CHUNKED + "5;x=\"y\"\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n";
    const std::string head_bytes = CHUNKED;
    // Only the bytes after the head are fed, since ChunkedDecoder reads body framing alone.
    const std::string body_bytes = bytes.substr(head_bytes.size());
    for (std::size_t cut = 0; cut <= body_bytes.size(); ++cut) {
        ChunkedDecoder chunks;
        std::string in = body_bytes.substr(0, cut);
        std::string body;
        // A limit of 1024 is well above the 11 body bytes, so no cut point can reach 413.
        auto first = chunks.feed(in, body, 1024);
        ASSERT_EQ(first, cut == body_bytes.size() ? ChunkedDecoder::Result::done
                                                  : ChunkedDecoder::Result::more)
            << cut;
        in += body_bytes.substr(cut);
        if (first == ChunkedDecoder::Result::more) {
            EXPECT_EQ(chunks.feed(in, body, 1024), ChunkedDecoder::Result::done) << cut;
        }
        EXPECT_EQ(body, "hello world") << cut;
        // An empty buffer shows the decoder consumed every byte through the final empty line,
        // trailer included.
        EXPECT_TRUE(in.empty()) << cut;
    }
}

}  // namespace
}  // namespace viruzuvi
