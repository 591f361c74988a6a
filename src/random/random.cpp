/*
 * Draws random bytes from OpenSSL's RAND_bytes. fill is the only caller of RAND_bytes and takes
 * large requests in int-sized pieces; bytes allocates and fills; uuid_v4 builds on bytes. Every
 * failure carries the text from source_failure.
 */
#include "random/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace orvane_desktop::random {

namespace {

std::string source_failure() {
    // Takes the earliest queued error and then clears the rest, so stale entries never attach to a
    // later failure.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = "The system's random source failed";
    if (code != 0) {
        char cause[256];
        ERR_error_string_n(code, cause, sizeof cause);
        text += ": ";
        text += cause;
    }
    return text;
}

}  // namespace

std::expected<void, std::string> fill(std::span<unsigned char> out) {
    while (!out.empty()) {
        // RAND_bytes takes an int count: a larger request is drawn in pieces.
        std::size_t piece = std::min<std::size_t>(out.size(), INT_MAX);
        // RAND_bytes returns 1 on success; any other value is a failure.
        if (RAND_bytes(out.data(), static_cast<int>(piece)) != 1)
            return std::unexpected(source_failure());
        out = out.subspan(piece);
    }
    return {};
}

std::expected<std::vector<unsigned char>, std::string> bytes(std::size_t count) {
    std::vector<unsigned char> out(count);
    if (auto filled = fill(out); !filled) return std::unexpected(filled.error());
    return out;
}

std::expected<std::string, std::string> uuid_v4() {
    auto drawn = bytes(16);
    if (!drawn) return std::unexpected(drawn.error());
    auto& b = *drawn;
    // The top nibble becomes 4, the version; for example 0xAB becomes 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    // The top two bits become 10, the variant; for example 0xFF becomes 0xBF.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return std::string(text);
}

}  // namespace orvane_desktop::random
