#include <utility>

#include "files/files.h"
#include "json/json.h"
#include "json/scan.h"

namespace orvane_desktop::json {

namespace {

// The JSON text of a valid UTF-8 string exactly as the general writer escapes it (quote,
// backslash and control characters; nothing else), built in one pass into one buffer, so that
// a long text such as an agent's answer is written at memory speed. None for invalid UTF-8,
// which the general writer refuses with its own message.
std::optional<std::string> dump_string(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    if (!detail::append_text(out, text)) return std::nullopt;
    return out;
}

// The general writer's text of an ordered or a free-form value.
template <class J>
std::expected<std::string, std::string> dump_general(const J& value, int indent) {
    try {
        return value.dump(indent, ' ', false, J::error_handler_t::strict);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

template <class J>
bool append_general_of(std::string& out, const J& value) {
    if (value.is_string())
        return detail::append_text(out, value.template get_ref<const std::string&>());
    auto text = dump_general(value, -1);
    if (!text) return false;
    out += *text;
    return true;
}

template <class J>
bool append_general_pretty_of(std::string& out, const J& value, std::size_t indent) {
    if (value.is_string())
        return detail::append_text(out, value.template get_ref<const std::string&>());
    auto text = dump_general(value, 2);
    if (!text) return false;
    // A line break stands only between members and items (one inside a text is escaped).
    for (char c : *text) {
        out += c;
        if (c == '\n') out.append(indent, ' ');
    }
    return true;
}

}  // namespace

bool detail::append_general_pretty(std::string& out, const Ordered& value, std::size_t indent) {
    return append_general_pretty_of(out, value, indent);
}

bool detail::append_general_pretty(std::string& out, const Value& value, std::size_t indent) {
    return append_general_pretty_of(out, value, indent);
}

bool detail::append_text(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    const char* run = text.data();
    const char* end = run + text.size();
    // One pass: plain runs are copied as they are, each multi-byte character is checked where
    // it stands, and the rest is escaped.
    for (const char* at = run; (at = scan::text_run(at, end)) != end;) {
        auto c = static_cast<unsigned char>(*at);
        if (c >= 0x80) return false;
        out.append(run, at);
        run = ++at;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
        }
    }
    out.append(run, end);
    out.push_back('"');
    return true;
}

bool detail::append_general(std::string& out, const Ordered& value) {
    return append_general_of(out, value);
}

bool detail::append_general(std::string& out, const Value& value) {
    return append_general_of(out, value);
}

std::expected<std::string, std::string> dump_text(const std::string& text) {
    if (auto out = dump_string(text)) return std::move(*out);
    return dump_general(Ordered(text), -1);
}

std::expected<std::string, std::string> dump_text(std::string&& text) {
    // A text with nothing to escape is its own JSON form between quotes: made in its own
    // buffer (moved up by one byte) rather than copied into a fresh one. One pass checks for
    // both escapes and UTF-8, eight bytes at a time over plain ASCII.
    const char* at = text.data();
    const char* end = at + text.size();
    if (scan::text_run(at, end) != end) return dump_text(std::as_const(text));
    text.reserve(text.size() + 2);
    text.insert(text.begin(), '"');
    text.push_back('"');
    return std::move(text);
}

std::expected<std::string, std::string> dump_compact(const Ordered& value) {
    if (value.is_string()) return dump_text(value.get_ref<const std::string&>());
    return dump_general(value, -1);
}

std::expected<std::string, std::string> dump_pretty(const Ordered& value) {
    if (value.is_string()) return dump_text(value.get_ref<const std::string&>());
    return dump_general(value, 2);
}

}  // namespace orvane_desktop::json
