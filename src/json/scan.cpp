/*
 * The JSON lexical pieces that the parser and the reader share. `number` and `escape` advance the
 * caller's cursor by reference and report a Fault. `literal` and `utf8_length` only measure and
 * leave moving the cursor to the caller. `number_kept` and `number_value` work on a number's text
 * after `number` has classed it. That class (Unsigned, Negative or Float) decides whether
 * `number_value` converts with stoull, stoll or strtod.
 */
#include "json/scan.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "text/utf8.h"

namespace orvane_desktop::json::scan {

namespace {

// Written in place of a surrogate escape that is not half of a pair, but only when the caller asks
// for replacement.
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool digit(const char* at, const char* end) { return at < end && *at >= '0' && *at <= '9'; }

// Reads exactly four hex digits, most significant first, so "00e9" gives 0xE9. A bad digit is
// consumed before InvalidEscape is returned, which leaves the cursor just after it. Text that ends
// early gives End.
Fault hex4(const char*& at, const char* end, unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end) return Fault::End;
        char c = *at++;
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= unsigned(c - 'A' + 10);
        else
            return Fault::InvalidEscape;
    }
    return Fault::None;
}

template <class I>
bool fits(const char* from, const char* to) {
    I v = 0;
    auto [p, ec] = std::from_chars(from, to, v);
    return ec == std::errc() && p == to;
}

}  // namespace

// Expects at < end and *at to be '-' or a digit, because the first byte is read before any bound
// check.
Fault number(const char*& at, const char* end, Node::NumberKind& kind) {
    const char* start = at;
    bool negative = *at == '-';
    bool fractional = false;
    if (negative) ++at;
    // A lone '-' at the end of the text is End, not InvalidNumber.
    if (at >= end) return Fault::End;
    // "0" stands alone, but "01" is refused, and the cursor is left after the '1'.
    if (*at == '0') {
        ++at;
        if (digit(at, end)) {
            ++at;
            return Fault::InvalidNumber;
        }
    } else if (digit(at, end)) {
        while (digit(at, end)) ++at;
    } else {
        // The bad byte is consumed, so for "-x" the fault stands after 'x'.
        ++at;
        return Fault::InvalidNumber;
    }
    // Handles an optional part opened by `a` or `b`. Seeing the opener at all makes the number
    // fractional, so "1e5" is Float. At least one digit must follow: "1." at the end is End, while
    // "1.x" is InvalidNumber after the 'x'.
    auto digits_after = [&](char a, char b, bool sign) {
        if (at >= end || (*at != a && *at != b)) return Fault::None;
        fractional = true;
        ++at;
        if (sign && at < end && (*at == '+' || *at == '-')) ++at;
        if (at >= end) return Fault::End;
        if (!digit(at, end)) {
            ++at;
            return Fault::InvalidNumber;
        }
        while (digit(at, end)) ++at;
        return Fault::None;
    };
    // The fraction is read before the exponent, so in "1e5.2" the ".2" is left for the caller to
    // refuse.
    if (auto fault = digits_after('.', '.', false); fault != Fault::None) return fault;
    if (auto fault = digits_after('e', 'E', true); fault != Fault::None) return fault;
    // "-9223372036854775808" fits int64 and is Negative. One lower is Float, and so is any
    // unsigned integer past 2^64-1.
    if (fractional)
        kind = Node::NumberKind::Float;
    else if (negative)
        kind = fits<std::int64_t>(start, at) ? Node::NumberKind::Negative : Node::NumberKind::Float;
    else
        kind =
            fits<std::uint64_t>(start, at) ? Node::NumberKind::Unsigned : Node::NumberKind::Float;
    return Fault::None;
}

// Expects `at` to stand just after the backslash.
Fault escape(const char*& at, const char* end, std::string* out, bool surrogates_replaced) {
    if (at >= end) return Fault::End;
    char e = *at++;
    // No simple escape maps to NUL, so '\0' can safely mean "not a simple escape".
    char plain = e == '"'    ? '"'
                 : e == '\\' ? '\\'
                 : e == '/'  ? '/'
                 : e == 'b'  ? '\b'
                 : e == 'f'  ? '\f'
                 : e == 'n'  ? '\n'
                 : e == 'r'  ? '\r'
                 : e == 't'  ? '\t'
                             : '\0';
    if (plain != '\0') {
        if (out) *out += plain;
        return Fault::None;
    }
    if (e != 'u') return Fault::InvalidEscape;
    unsigned first = 0;
    if (auto fault = hex4(at, end, first); fault != Fault::None) return fault;
    char32_t cp = first;
    if (cp >= 0xD800 && cp < 0xDC00) {
        if (end - at < 2 || at[0] != '\\' || at[1] != 'u') {
            if (!surrogates_replaced) return Fault::LoneLeadingSurrogate;
            cp = REPLACEMENT_CHARACTER;
        } else {
            const char* second_at = at + 2;
            unsigned second = 0;
            auto fault = hex4(second_at, end, second);
            bool trailing = fault == Fault::None && second >= 0xDC00 && second <= 0xDFFF;
            if (trailing) {
                at = second_at;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (second - 0xDC00);
            } else if (fault == Fault::None && surrogates_replaced) {
                // The escape after it is a character of its own, read next.
                cp = REPLACEMENT_CHARACTER;
            } else {
                // The second escape is consumed, so the fault stands after the escape that showed
                // it.
                at = second_at;
                return fault != Fault::None ? fault : Fault::LoneLeadingSurrogate;
            }
        }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        if (!surrogates_replaced) return Fault::LoneTrailingSurrogate;
        cp = REPLACEMENT_CHARACTER;
    }
    // Surrogate pairs, replacements and plain code points alike are appended as UTF-8.
    if (out) text::append_utf8(*out, cp);
    return Fault::None;
}

// Counts the matching prefix, stopping at a mismatch or the end of the text. "tru" at the end
// gives 3, and callers compare that with word.size().
std::size_t literal(const char* at, const char* end, std::string_view word) {
    std::size_t n = 0;
    while (n < word.size() && at + n < end && at[n] == word[n]) ++n;
    return n;
}

std::size_t utf8_length(const char* at, const char* end) {
    char32_t cp = 0;
    // Only the length is wanted, so the decoded code point is discarded.
    return text::decode_utf8(std::string_view(at, static_cast<std::size_t>(end - at)), 0, cp);
}

bool number_kept(std::string_view text) {
    // An integer-looking text is never kept, even when `number` classed it Float for its size.
    if (text.find_first_of(".eE") == std::string_view::npos) return false;
    // "1.5" is kept. "1e400" is not, because strtod returns an infinite value for it.
    return std::isfinite(std::strtod(std::string(text).c_str(), nullptr));
}

// The class comes from `number`, which only names Unsigned or Negative when the text fits 64 bits,
// so stoull and stoll get values in range.
Value number_value(const std::string& text, Node::NumberKind kind) {
    switch (kind) {
        case Node::NumberKind::Unsigned:
            return std::stoull(text);
        case Node::NumberKind::Negative:
            return std::stoll(text);
        case Node::NumberKind::Float:
            break;
    }
    // A Float beyond a double's range comes back as an infinite value here.
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace orvane_desktop::json::scan
