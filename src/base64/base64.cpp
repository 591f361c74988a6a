/*
 * Converts between bytes and standard padded base64. Encoding goes through OpenSSL's
 * EVP_EncodeBlock. Decoding is done by hand in one pass: each symbol shifts six bits into an
 * accumulator, a byte is taken out whenever eight bits are present, and each error names the bad
 * byte's value and offset.
 */
#include "base64/base64.h"

#include <openssl/evp.h>

#include <cstdint>
#include <optional>

namespace orvane_desktop::base64 {
namespace {

// Gives the six-bit value of a standard-alphabet character, for example 'a' to 26 and '/' to 63;
// any other character, '=' included, gives -1.
int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::unexpected<std::string> invalid_byte(std::size_t offset, unsigned char byte) {
    return std::unexpected("Invalid byte " + std::to_string(byte) + ", offset " +
                           std::to_string(offset) + ".");
}

}  // namespace

std::string encode(std::string_view bytes) {
    // Every started group of three bytes takes four characters, so 5 bytes size the buffer at 4 *
    // (7 / 3) = 8; it is then cut to the count EVP_EncodeBlock reports.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::expected<std::string, std::string> decode(std::string_view text) {
    const std::size_t n = text.size();
    // A length of 1 or 5 modulo 8 leaves six bits that make no byte; that is reported before
    // anything else, unless the last character is plainly not base64.
    if (n % 8 == 1 || n % 8 == 5) {
        auto last = static_cast<unsigned char>(text[n - 1]);
        if (last != '=' && symbol_value(last) < 0) return invalid_byte(n - 1, last);
        return std::unexpected("Encoded text cannot have a 6-bit remainder.");
    }
    std::string out;
    out.reserve(n / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    std::size_t symbols = 0;
    std::optional<std::size_t> first_padding;
    unsigned char last_symbol = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // Padding may only fill the third and fourth place of the last group.
            if (i % 4 < 2) return invalid_byte(first_padding.value_or(i), c);
            if (!first_padding) first_padding = i;
            continue;
        }
        // A symbol after padding has begun is refused and reported at the first '=': for "QQ=A"
        // the error names offset 2.
        if (first_padding) return invalid_byte(*first_padding, '=');
        int value = symbol_value(c);
        if (value < 0) return invalid_byte(i, c);
        last_symbol = c;
        ++symbols;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out += static_cast<char>((bits >> bit_count) & 0xFF);
        }
    }
    // Unpadded text such as "QQ" is refused here; empty text passes every check and decodes to an
    // empty string.
    if (n % 4 != 0) return std::unexpected("Invalid padding");
    // The bits left over must be zero: "QQ==" leaves 1040, whose low four bits are 0, and gives
    // "A", while "QR==" leaves 1041 and is refused.
    if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
        return std::unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                               std::to_string(symbols - 1) + ".");
    }
    return out;
}

}  // namespace orvane_desktop::base64
