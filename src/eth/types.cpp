/*
 * Converts between bytes and the text forms used by nodes and users, and implements U256 as four
 * 64-bit limbs with limbs_[0] least significant. The hex decoders share decode_digit_pairs but
 * differ in prefixes and error texts, and parse_address also skips white space. U256 addition and
 * multiplication keep the low 256 bits, and Wide holds carries and shifted remainders between
 * limbs.
 */
#include "eth/types.h"

#include <algorithm>

#include "eth/crypto.h"
#include "text/utf8.h"

namespace orvane_desktop::eth {
namespace {

// A 128-bit unsigned type, wide enough for a limb product plus a carry, or for a remainder shifted
// left by 64 bits.
__extension__ typedef unsigned __int128 Wide;

constexpr char DIGITS[] = "0123456789abcdef";

// Answers 0 to 15 for a hex digit in either case, and -1 for any other byte.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A byte shown as a quoted character, escaped the way a debugging printout shows it.
std::string quoted_byte(unsigned char byte) {
    std::string out = "'";
    switch (byte) {
        case '\0':
            out += "\\0";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\'':
            out += "\\'";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (byte < 0x20 || (byte >= 0x7F && byte <= 0xA0) || byte == 0xAD) {
                out += "\\u{";
                if (byte >= 0x10) out += DIGITS[byte >> 4];
                out += DIGITS[byte & 0xF];
                out += "}";
            } else {
                text::append_utf8(out, byte);
            }
    }
    return out + "'";
}

// The whole UTF-8 character that starts at the given byte of the text.
std::string_view character_at(std::string_view text, std::size_t index) {
    // The length comes from the lead byte, and a stray continuation byte counts as 1. The view is
    // cut at the end of the text when the character is incomplete.
    auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    return text.substr(index, std::min(length, text.size() - index));
}

}  // namespace

std::string to_hex(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0xF];
    }
    return out;
}

std::string to_prefixed_hex(ByteView bytes) { return "0x" + to_hex(bytes); }

namespace {

// Decodes an even number of hexadecimal digits into `out`; answers the position of the first
// character that is not one.
std::optional<std::size_t> decode_digit_pairs(std::string_view text, Bytes& out) {
    // out is sized first; each digit shifts its byte left by four and adds itself, so "a1" makes
    // out[0] first 0xa, then 0xa1. Both callers reject odd lengths before calling.
    out.assign(text.size() / 2, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        int value = hex_value(static_cast<unsigned char>(text[i]));
        if (value < 0) return i;
        out[i / 2] = static_cast<std::uint8_t>(out[i / 2] << 4 | value);
    }
    return std::nullopt;
}

}  // namespace

std::expected<Bytes, std::string> decode_hex_strict(std::string_view text) {
    // No prefix is accepted here. An error names the first bad character and its position: "zz"
    // gives "Invalid character 'z' at position 0".
    if (text.size() % 2 != 0) return std::unexpected("Odd number of digits");
    Bytes out;
    if (auto bad = decode_digit_pairs(text, out)) {
        return std::unexpected("Invalid character " +
                               quoted_byte(static_cast<unsigned char>(text[*bad])) +
                               " at position " + std::to_string(*bad));
    }
    return out;
}

std::expected<Bytes, std::string> decode_hex_data(std::string_view text) {
    // Removes one 0x or 0X; the error texts here carry no position.
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.size() % 2 != 0) return std::unexpected("odd number of hexadecimal digits");
    Bytes out;
    if (decode_digit_pairs(text, out)) return std::unexpected("invalid hexadecimal digit");
    return out;
}

std::expected<Address, std::string> parse_address(std::string_view text) {
    // Only one lower-case 0x is removed, and error positions count from after it. White space is
    // skipped before, between and after the 40 digits.
    if (text.starts_with("0x")) text.remove_prefix(2);
    Address out{};
    std::size_t digits = 0;
    std::size_t i = 0;
    for (; i < text.size() && digits < 40; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        int value = hex_value(c);
        if (value < 0) {
            return std::unexpected("Invalid character '" + std::string(character_at(text, i)) +
                                   "' at position " + std::to_string(i));
        }
        out[digits / 2] = static_cast<std::uint8_t>(out[digits / 2] << 4 | value);
        ++digits;
    }
    if (digits < 40) return std::unexpected("Invalid input length");
    // After the 40th digit only skipped white space may follow.
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return std::unexpected("Invalid input length");
        }
    }
    return out;
}

std::string address_to_lower_hex(const Address& address) { return to_prefixed_hex(address); }

// Hashes the 40 lower-case hex characters as text, then upper-cases each letter whose matching
// digest nibble is 8 or more; digits never change.
std::string address_to_checksum_hex(const Address& address) {
    std::string lower = to_hex(address);
    Hash digest =
        keccak256(ByteView(reinterpret_cast<const std::uint8_t*>(lower.data()), lower.size()));
    for (std::size_t i = 0; i < lower.size(); ++i) {
        int nibble = i % 2 == 0 ? digest[i / 2] >> 4 : digest[i / 2] & 0xF;
        if (lower[i] >= 'a' && nibble >= 8) lower[i] = static_cast<char>(lower[i] - 'a' + 'A');
    }
    return "0x" + lower;
}

namespace {

std::string_view as_text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<text::Utf8Fault> find_utf8_fault(ByteView bytes) {
    return text::find_utf8_fault(as_text(bytes));
}

std::string lossy_utf8(ByteView bytes) { return text::lossy_utf8(as_text(bytes)); }

U256 U256::from_be_bytes(ByteView bytes) {
    U256 out;
    // Longer input keeps only its last 32 bytes, and shorter input fills the low bytes. Byte i of
    // n goes to bit (n-1-i)*8, so the last byte lands in the lowest bits of limbs_[0].
    std::size_t n = std::min<std::size_t>(bytes.size(), 32);
    auto tail = bytes.subspan(bytes.size() - n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t bit = (n - 1 - i) * 8;
        out.limbs_[bit / 64] |= static_cast<std::uint64_t>(tail[i]) << (bit % 64);
    }
    return out;
}

Bytes32 U256::to_be_bytes() const {
    Bytes32 out{};
    for (std::size_t i = 0; i < 32; ++i) {
        std::size_t bit = (31 - i) * 8;
        out[i] = static_cast<std::uint8_t>(limbs_[bit / 64] >> (bit % 64));
    }
    return out;
}

Bytes U256::to_minimal_be_bytes() const {
    Bytes32 full = to_be_bytes();
    // Zero gives an empty vector, which RLP encoding and to_quantity depend on.
    auto first = std::find_if(full.begin(), full.end(), [](std::uint8_t b) { return b != 0; });
    return Bytes(first, full.end());
}

std::expected<U256, std::string> U256::from_quantity(std::string_view text) {
    if (!text.starts_with("0x") && !text.starts_with("0X")) {
        return std::unexpected("quantity without 0x prefix: " + std::string(text));
    }
    text.remove_prefix(2);
    // At most 64 digits fit 256 bits, so the loop below cannot overflow; leading zeros as in
    // "0x00ff" are accepted.
    if (text.empty() || text.size() > 64) {
        return std::unexpected("invalid quantity: 0x" + std::string(text));
    }
    U256 out;
    for (char c : text) {
        int value = hex_value(static_cast<unsigned char>(c));
        if (value < 0) return std::unexpected("invalid quantity: 0x" + std::string(text));
        out = out * U256(16) + U256(static_cast<std::uint64_t>(value));
    }
    return out;
}

std::string U256::to_quantity() const {
    std::string digits = to_hex(to_minimal_be_bytes());
    auto first = digits.find_first_not_of('0');
    // Zero gives "0x0". The leading zero nibble of the first byte is removed, so 10 becomes "0xa"
    // and not "0x0a".
    return "0x" + (first == std::string::npos ? std::string("0") : digits.substr(first));
}

std::expected<U256, std::string> U256::from_decimal(std::string_view text) {
    // 78 digits is the length of the largest 256-bit value.
    if (text.empty() || text.size() > 78) return std::unexpected("invalid decimal number");
    U256 out;
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected("invalid decimal number");
        U256 next = out * U256(10) + U256(static_cast<std::uint64_t>(c - '0'));
        if (next < out) return std::unexpected("decimal number too large");
        out = next;
    }
    return out;
}

std::string U256::to_decimal() const {
    if (is_zero()) return "0";
    std::string out;
    U256 rest = *this;
    // Long division by ten from the top limb down, each step dividing the remainder times 2^64
    // plus the limb. Digits come out least significant first, so 123 is built as "321" and then
    // reversed.
    while (!rest.is_zero()) {
        Wide remainder = 0;
        for (int i = 3; i >= 0; --i) {
            Wide current = (remainder << 64) | rest.limbs_[static_cast<std::size_t>(i)];
            rest.limbs_[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(current / 10);
            remainder = current % 10;
        }
        out += static_cast<char>('0' + static_cast<int>(remainder));
    }
    std::reverse(out.begin(), out.end());
    return out;
}

U256 operator+(const U256& a, const U256& b) {
    U256 out;
    Wide carry = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        Wide sum = static_cast<Wide>(a.limbs_[i]) + b.limbs_[i] + carry;
        out.limbs_[i] = static_cast<std::uint64_t>(sum);
        // A carry out of the top limb is dropped, so the sum wraps modulo 2^256.
        carry = sum >> 64;
    }
    return out;
}

U256 operator*(const U256& a, const U256& b) {
    U256 out;
    for (std::size_t i = 0; i < 4; ++i) {
        Wide carry = 0;
        // Only partial products landing in limbs 0 to 3 are kept, which gives the low 256 bits of
        // the product.
        for (std::size_t j = 0; i + j < 4; ++j) {
            Wide product = static_cast<Wide>(a.limbs_[i]) * b.limbs_[j] + out.limbs_[i + j] + carry;
            out.limbs_[i + j] = static_cast<std::uint64_t>(product);
            carry = product >> 64;
        }
    }
    return out;
}

std::strong_ordering operator<=>(const U256& a, const U256& b) {
    // Compares from the most significant limb down; the first limb that differs decides.
    for (int i = 3; i >= 0; --i) {
        auto k = static_cast<std::size_t>(i);
        if (a.limbs_[k] != b.limbs_[k]) return a.limbs_[k] <=> b.limbs_[k];
    }
    return std::strong_ordering::equal;
}

}  // namespace orvane_desktop::eth
