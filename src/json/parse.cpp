#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include "json/node.h"
#include "json/raw_object.h"
#include "text/utf8.h"

namespace orvane_desktop::json {

// The lexical pieces of JSON: each moves a cursor over the bytes it takes; on a fault the
// cursor stands just after the byte that showed it, where the parser's position is given.
namespace scan {
namespace {

enum class Fault {
    None,
    End,  // the text ended inside the piece
    InvalidNumber,
    InvalidEscape,
    LoneLeadingSurrogate,
    LoneTrailingSurrogate,
};

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// A byte that stands for itself in a string: ASCII but a quote, a backslash or a control
// character.
bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

bool digit(const char* at, const char* end) { return at < end && *at >= '0' && *at <= '9'; }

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

// A number at `at` (which holds '-' or a digit), classed as integers are kept: unsigned,
// negative, or a float when it has a fraction or exponent or does not fit 64 bits.
Fault number(const char*& at, const char* end, Node::NumberKind& kind) {
    const char* start = at;
    bool negative = *at == '-';
    bool fractional = false;
    if (negative) ++at;
    if (at >= end) return Fault::End;
    if (*at == '0') {
        ++at;
        if (digit(at, end)) {
            ++at;
            return Fault::InvalidNumber;
        }
    } else if (digit(at, end)) {
        while (digit(at, end)) ++at;
    } else {
        ++at;
        return Fault::InvalidNumber;
    }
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
    if (auto fault = digits_after('.', '.', false); fault != Fault::None) return fault;
    if (auto fault = digits_after('e', 'E', true); fault != Fault::None) return fault;
    if (fractional)
        kind = Node::NumberKind::Float;
    else if (negative)
        kind = fits<std::int64_t>(start, at) ? Node::NumberKind::Negative : Node::NumberKind::Float;
    else
        kind =
            fits<std::uint64_t>(start, at) ? Node::NumberKind::Unsigned : Node::NumberKind::Float;
    return Fault::None;
}

// The escape after a backslash, its character appended to `out`. A surrogate escape that is
// not one half of a pair is refused, or read as U+FFFD when `surrogates_replaced`.
Fault escape(const char*& at, const char* end, std::string* out, bool surrogates_replaced) {
    if (at >= end) return Fault::End;
    char e = *at++;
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
                at = second_at;
                return fault != Fault::None ? fault : Fault::LoneLeadingSurrogate;
            }
        }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        if (!surrogates_replaced) return Fault::LoneTrailingSurrogate;
        cp = REPLACEMENT_CHARACTER;
    }
    if (out) text::append_utf8(*out, cp);
    return Fault::None;
}

// How many bytes at `at` match `word` from its start.
std::size_t literal(const char* at, const char* end, std::string_view word) {
    std::size_t n = 0;
    while (n < word.size() && at + n < end && at[n] == word[n]) ++n;
    return n;
}

// Length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8_length(const char* at, const char* end) {
    char32_t cp = 0;
    return text::decode_utf8(std::string_view(at, static_cast<std::size_t>(end - at)), 0, cp);
}

// A number's value in the free-form value type.
Value number_value(const std::string& text, Node::NumberKind kind) {
    switch (kind) {
        case Node::NumberKind::Unsigned:
            return std::stoull(text);
        case Node::NumberKind::Negative:
            return std::stoll(text);
        case Node::NumberKind::Float:
            break;
    }
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace
}  // namespace scan

bool number_kept(std::string_view text) {
    if (text.find_first_of(".eE") == std::string_view::npos) return false;
    return std::isfinite(std::strtod(std::string(text).c_str(), nullptr));
}

namespace {

class Parser {
  public:
    Parser(std::string_view text, ParseOptions options) : text_(text), options_(options) {}

    std::expected<Node, std::string> document() {
        skip_ws();
        auto value = parse_value(0);
        if (value) {
            skip_ws();
            if (pos_ < text_.size()) {
                next();
                value = fail("trailing characters");
            }
        }
        // A text that fails after a value left unread for its depth fails there, as a reading
        // that stops at that value would.
        if (!value && !skipped_.empty()) return std::unexpected(skipped_);
        return value;
    }

    // The fault of the first value left unread for its depth, with its position.
    const std::string& skipped() const { return skipped_; }

  private:
    std::string_view text_;
    ParseOptions options_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
    std::string skipped_;

    std::unexpected<std::string> fail(std::string_view message) const {
        return std::unexpected(std::string(message) + at({line_, column_}));
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    char next() {
        char c = text_[pos_++];
        if (c == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
        return c;
    }
    Position here() const { return {line_, column_}; }

    void skip_ws() {
        while (!at_end()) {
            char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            next();
        }
    }

    const char* cursor() const { return text_.data() + pos_; }
    const char* text_end() const { return text_.data() + text_.size(); }

    // Moves over the bytes a shared scanner took, counting lines and columns as it goes.
    void advance_to(const char* to) {
        while (cursor() < to) next();
    }

    bool literal(std::string_view word) {
        std::size_t matched = scan::literal(cursor(), text_end(), word);
        advance_to(cursor() + matched);
        if (matched == word.size()) return true;
        if (!at_end()) next();
        return false;
    }

    std::expected<Node, std::string> parse_value(int depth) {
        if (at_end()) return fail("EOF while parsing a value");
        if (depth > options_.max_depth) {
            if (!options_.deep_values_skipped) return fail("recursion limit exceeded");
            return skip_deep();
        }
        Node node;
        char c = peek();
        switch (c) {
            case 'n':
                if (!literal("null"))
                    return at_end() ? fail("EOF while parsing a value") : fail("expected ident");
                node.kind = Node::Kind::Null;
                break;
            case 't':
                if (!literal("true"))
                    return at_end() ? fail("EOF while parsing a value") : fail("expected ident");
                node.kind = Node::Kind::Bool;
                node.boolean = true;
                break;
            case 'f':
                if (!literal("false"))
                    return at_end() ? fail("EOF while parsing a value") : fail("expected ident");
                node.kind = Node::Kind::Bool;
                break;
            case '"': {
                auto s = parse_string();
                if (!s) return std::unexpected(s.error());
                node.kind = Node::Kind::String;
                node.text = std::move(*s);
                break;
            }
            case '[':
                return parse_array(depth);
            case '{':
                return parse_object(depth);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
                next();
                return fail("expected value");
        }
        node.end = here();
        return node;
    }

    // A value nested past the limit: checked by the grammar and left unread.
    std::expected<Node, std::string> skip_deep() {
        Node node;
        node.fault = "recursion limit exceeded";
        node.end = here();
        if (skipped_.empty()) skipped_ = node.fault + at(node.end);
        if (auto skipped = skip_value(std::numeric_limits<std::size_t>::max()); !skipped)
            return std::unexpected(skipped.error());
        return node;
    }

    // A value checked by the grammar without recursion and left unread, the values in it
    // nested at most `most` levels below it.
    std::expected<void, std::string> skip_value(std::size_t most) {
        // The brackets still open, each with the keys its object has given.
        struct Open {
            char close;
            std::set<std::string, std::less<>> keys;
        };
        std::vector<Open> open;
        while (true) {
            skip_ws();
            if (open.size() > most) return fail("recursion limit exceeded");
            if (at_end()) return fail("EOF while parsing a value");
            char c = peek();
            if (c == '[' || c == '{') {
                next();
                open.push_back({c == '[' ? ']' : '}', {}});
                skip_ws();
                if (at_end() || peek() != open.back().close) {
                    if (c == '{')
                        if (auto taken = member_key(open.back().keys); !taken)
                            return std::unexpected(taken.error());
                    continue;
                }
                next();
                open.pop_back();
            } else if (auto scalar = parse_value(0); !scalar) {
                return std::unexpected(scalar.error());
            }
            // After a value: the brackets it closes, then the comma before the next one.
            while (true) {
                if (open.empty()) return {};
                skip_ws();
                const char close = open.back().close;
                if (at_end())
                    return fail(close == ']' ? "EOF while parsing a list"
                                             : "EOF while parsing an object");
                char d = next();
                if (d == close) {
                    open.pop_back();
                    continue;
                }
                if (d != ',')
                    return fail(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
                skip_ws();
                if (!at_end() && peek() == close) return fail("trailing comma");
                if (close == '}')
                    if (auto taken = member_key(open.back().keys); !taken)
                        return std::unexpected(taken.error());
                break;
            }
        }
    }

  public:
    // The members of a text that is one object, each value checked by the grammar and left
    // unread, nesting as deep as a text of its own may.
    std::optional<RawObject> raw_object() {
        skip_ws();
        if (at_end() || peek() != '{') return std::nullopt;
        next();
        RawObject object;
        std::set<std::string, std::less<>> seen;
        skip_ws();
        bool more = at_end() || peek() != '}';
        if (!more) next();
        while (more) {
            auto key = member_key(seen);
            if (!key) return std::nullopt;
            skip_ws();
            const std::size_t start = pos_;
            if (!skip_value(MAX_DEPTH)) return std::nullopt;
            object.members.emplace_back(std::move(*key), text_.substr(start, pos_ - start));
            skip_ws();
            if (at_end()) return std::nullopt;
            char c = next();
            if (c != ',' && c != '}') return std::nullopt;
            more = c == ',';
            skip_ws();
            if (more && !at_end() && peek() == '}') return std::nullopt;
        }
        if (!at_end()) return std::nullopt;
        return object;
    }

  private:
    std::expected<Node, std::string> parse_number() {
        Node node;
        node.kind = Node::Kind::Number;
        const char* start = cursor();
        const char* at = start;
        auto fault = scan::number(at, text_end(), node.number_kind);
        advance_to(at);
        if (fault == scan::Fault::End) return fail("EOF while parsing a value");
        if (fault != scan::Fault::None) return fail("invalid number");
        node.text = std::string(start, at);
        node.end = here();
        return node;
    }

    std::expected<std::string, std::string> parse_string() {
        next();  // opening quote
        std::string out;
        // Room up to the next quote: the whole text unless it holds escapes.
        if (auto quote = text_.find('"', pos_); quote != std::string_view::npos)
            out.reserve(quote - pos_);
        while (true) {
            if (at_end()) return fail("EOF while parsing a string");
            auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                next();
                return out;
            }
            if (c < 0x20) {
                next();
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c == '\\') {
                next();
                const char* at = cursor();
                auto fault = scan::escape(at, text_end(), &out, options_.lone_surrogates_replaced);
                advance_to(at);
                switch (fault) {
                    case scan::Fault::None:
                        continue;
                    case scan::Fault::End:
                        return fail("EOF while parsing a string");
                    case scan::Fault::LoneLeadingSurrogate:
                        return fail("lone leading surrogate in hex escape");
                    case scan::Fault::LoneTrailingSurrogate:
                        return fail("lone trailing surrogate in hex escape");
                    default:
                        return fail("invalid escape");
                }
            }
            if (c < 0x80) {
                // A run of plain ASCII (no quote, backslash or control character, so no line
                // break) is copied in one piece.
                std::size_t end = pos_ + 1;
                while (end < text_.size() && scan::plain(static_cast<unsigned char>(text_[end])))
                    ++end;
                out.append(text_.substr(pos_, end - pos_));
                column_ += end - pos_;
                pos_ = end;
                continue;
            }
            std::size_t len = scan::utf8_length(cursor(), text_end());
            if (len == 0) {
                next();
                return fail("invalid unicode code point");
            }
            out.append(text_.substr(pos_, len));
            pos_ += len;
            ++column_;
        }
    }

    std::expected<Node, std::string> parse_array(int depth) {
        next();  // [
        Node node;
        node.kind = Node::Kind::Array;
        skip_ws();
        if (!at_end() && peek() == ']') {
            next();
            node.end = here();
            return node;
        }
        while (true) {
            skip_ws();
            auto item = parse_value(depth + 1);
            if (!item) return item;
            node.items.push_back(std::move(*item));
            skip_ws();
            if (at_end()) return fail("EOF while parsing a list");
            char c = next();
            if (c == ']') break;
            if (c != ',') return fail("expected `,` or `]`");
            skip_ws();
            if (!at_end() && peek() == ']') return fail("trailing comma");
        }
        node.end = here();
        return node;
    }

    // A member's key and the colon after it; `seen` holds the keys its object gave before.
    std::expected<std::string, std::string> member_key(std::set<std::string, std::less<>>& seen) {
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() != '"') {
            next();
            return fail("key must be a string");
        }
        auto key = parse_string();
        if (!key) return key;
        if (options_.refuse_duplicate_keys && !seen.insert(*key).second)
            return fail("duplicate field `" + *key + "`");
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (next() != ':') return fail("expected `:`");
        return key;
    }

    std::expected<Node, std::string> parse_object(int depth) {
        next();  // {
        Node node;
        node.kind = Node::Kind::Object;
        std::set<std::string, std::less<>> seen;
        skip_ws();
        if (!at_end() && peek() == '}') {
            next();
            node.end = here();
            return node;
        }
        // Room for a small object's members at once, rather than growing one at a time: a
        // call line has three.
        node.members.reserve(4);
        while (true) {
            auto key = member_key(seen);
            if (!key) return std::unexpected(key.error());
            skip_ws();
            auto value = parse_value(depth + 1);
            if (!value) return value;
            node.members.emplace_back(std::move(*key), std::move(*value));
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            char c = next();
            if (c == '}') break;
            if (c != ',') return fail("expected `,` or `}`");
            skip_ws();
            if (!at_end() && peek() == '}') return fail("trailing comma");
        }
        node.end = here();
        return node;
    }
};

}  // namespace

const Node* Node::find(std::string_view key) const {
    if (kind != Kind::Object) return nullptr;
    // The last of repeated keys wins, as in the free-form value.
    const Node* found = nullptr;
    for (const auto& [k, v] : members) {
        if (k == key) found = &v;
    }
    return found;
}

std::expected<Node, std::string> parse(std::string_view text, ParseOptions options,
                                       std::string* skipped) {
    Parser parser(text, options);
    auto node = parser.document();
    if (skipped) *skipped = parser.skipped();
    return node;
}

std::optional<std::string_view> RawObject::find(std::string_view key) const {
    std::optional<std::string_view> found;
    for (const auto& [k, v] : members)
        if (k == key) found = v;
    return found;
}

std::optional<RawObject> read_raw_object(std::string_view text) {
    return Parser(text, {}).raw_object();
}

bool Reader::string(std::string& out) const {
    auto node = parse(text_);
    if (!node || node->kind != Node::Kind::String) return false;
    out = std::move(node->text);
    return true;
}

std::string at(const Position& pos) {
    if (pos.line == 0) return {};
    return " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

std::string describe(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null:
            return "null";
        case Node::Kind::Bool:
            return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
        case Node::Kind::Number:
            switch (node.number_kind) {
                case Node::NumberKind::Unsigned:
                case Node::NumberKind::Negative:
                    return "integer `" + node.text + "`";
                case Node::NumberKind::Float: {
                    double d = std::strtod(node.text.c_str(), nullptr);
                    return "floating point `" + Value(d).dump() + "`";
                }
            }
            break;
        case Node::Kind::String:
            return "string " + Value(node.text).dump();
        case Node::Kind::Array:
            return "sequence";
        case Node::Kind::Object:
            return "map";
    }
    return "value";
}

namespace {

// Copies out of a node held by reference, moves out of one given up (`N` an rvalue type):
// the text of a long string is then not copied again.
template <class N>
Value convert(N&& node) {
    auto pass = [](auto& part) -> decltype(auto) {
        if constexpr (std::is_rvalue_reference_v<N&&>)
            return std::move(part);
        else
            return (part);
    };
    switch (node.kind) {
        case Node::Kind::Null:
            return nullptr;
        case Node::Kind::Bool:
            return node.boolean;
        case Node::Kind::String:
            return pass(node.text);
        case Node::Kind::Number:
            return scan::number_value(node.text, node.number_kind);
        case Node::Kind::Array: {
            Value out = Value::array();
            for (auto& item : node.items) out.push_back(convert(pass(item)));
            return out;
        }
        case Node::Kind::Object: {
            Value out = Value::object();
            for (auto& [k, v] : node.members) out[k] = convert(pass(v));
            return out;
        }
    }
    return nullptr;
}

}  // namespace

Value to_value(const Node& node) { return convert(node); }

Value to_value(Node&& node) { return convert(std::move(node)); }

}  // namespace orvane_desktop::json
