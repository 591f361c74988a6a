#include "json/pretty.h"

#include <cstdint>
#include <cstring>

#include "json/reader.h"
#include "json/scan.h"

namespace orvane_desktop::json::detail {

bool pretty_text(const char*& at, const char* end, std::string* out) {
    if (at == end || *at != '"') return false;
    const char* run = ++at;
    while (true) {
        at = scan::text_run(at, end);
        if (at == end) return false;
        auto c = static_cast<unsigned char>(*at);
        if (c >= 0x80) return false;
        if (out) out->append(run, at);
        if (c == '"') {
            ++at;
            return true;
        }
        if (c != '\\' || end - at < 2) return false;  // a control character stands escaped
        char decoded = 0;
        switch (at[1]) {
            case '"':
                decoded = '"';
                break;
            case '\\':
                decoded = '\\';
                break;
            case 'b':
                decoded = '\b';
                break;
            case 'f':
                decoded = '\f';
                break;
            case 'n':
                decoded = '\n';
                break;
            case 'r':
                decoded = '\r';
                break;
            case 't':
                decoded = '\t';
                break;
            case 'u': {
                // Only the control characters without a short escape, in lower-case hex.
                static constexpr char HEX[] = "0123456789abcdef";
                if (end - at < 6 || at[2] != '0' || at[3] != '0' || (at[4] != '0' && at[4] != '1'))
                    return false;
                const char* low = std::char_traits<char>::find(HEX, 16, at[5]);
                if (!low) return false;
                decoded = static_cast<char>((at[4] - '0') * 16 + (low - HEX));
                if (decoded == '\b' || decoded == '\f' || decoded == '\n' || decoded == '\r' ||
                    decoded == '\t')
                    return false;
                at += 4;
                break;
            }
            default:
                return false;
        }
        at += 2;
        if (out) out->push_back(decoded);
        run = at;
    }
}

bool pretty_value(const char*& at, const char* end, std::size_t indent, int depth, Value* out) {
    // Read by the general rules, then written again: the text is in the writer's form when
    // that gives its bytes back.
    Reader in(std::string_view(at, static_cast<std::size_t>(end - at)), true);
    Value value;
    if (!read_value(in, value, depth)) return false;
    std::string again;
    if (!append_general_pretty(again, value, indent) ||
        std::string_view(at, static_cast<std::size_t>(in.cursor() - at)) != again)
        return false;
    at = in.cursor();
    if (out) *out = std::move(value);
    return true;
}

namespace {

// Writes at `to` the bytes of the pretty text [at, end) less its white space between values, and
// answers where they end. `to` may stand in the text itself, at or before `at`: no byte is
// written before it has been read. In the writer's pretty form white space stands only at the
// start of a line and after the colon of a key, which starts its line, and no text holds a line
// break unescaped: the text is copied a line at a time.
char* without_space(char* to, const char* at, const char* end) {
    const auto copy = [&to](const char* from, const char* until) {
        std::memmove(to, from, static_cast<std::size_t>(until - from));
        to += until - from;
    };
    while (at < end) {
        while (at < end && *at == ' ') ++at;
        if (at < end && *at == '"') {
            // A key, or a text that is an item of a list.
            const char* text = at + 1;
            while ((text = scan::quote_run(text, end)) < end && *text == '\\')
                text += end - text >= 2 ? 2 : 1;  // an escape
            if (end - text >= 3 && text[1] == ':' && text[2] == ' ') {
                copy(at, text + 2);
                at = text + 3;
            }
        }
        const char* line =
            static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (!line) line = end;
        copy(at, line);
        at = line == end ? end : line + 1;
    }
    return to;
}

}  // namespace

void append_without_space(std::string& out, std::string_view pretty) {
    // Into room for all of it, which it never outgrows: a long conversation's answer is one
    // pass over its bytes.
    const std::size_t before = out.size();
    out.reserve(before + pretty.size());
    out.resize_and_overwrite(before + pretty.size(), [&](char* data, std::size_t) {
        return static_cast<std::size_t>(
            without_space(data + before, pretty.data(), pretty.data() + pretty.size()) - data);
    });
}

void place_without_space(std::string& text, std::string_view written, const Borrowed& kept) {
    const auto base = reinterpret_cast<std::uintptr_t>(text.data());
    const auto list = reinterpret_cast<std::uintptr_t>(kept.text.data());
    // The list is compacted where it lies when what goes before it is no longer than what
    // stood there; else (no list, or an id much longer than the one the file holds) the
    // answer is written apart.
    if (kept.text.empty() || list < base + kept.at ||
        list + kept.text.size() > base + text.size()) {
        std::string out(written.substr(0, kept.at));
        if (!kept.text.empty()) {
            out.reserve(written.size() + kept.text.size());
            append_without_space(out, kept.text);
        }
        out += written.substr(kept.at);
        text = std::move(out);
        return;
    }
    char* data = text.data();
    const char* from = data + (list - base);
    char* end = without_space(data + kept.at, from, from + kept.text.size());
    const std::string_view before = written.substr(0, kept.at);
    const std::string_view after = written.substr(kept.at);
    std::size_t listed = static_cast<std::size_t>(end - data);
    // What follows the list in compact form is shorter than it stood in pretty form; the text
    // grows only for a value that was not read from it.
    if (listed + after.size() > text.size()) text.resize(listed + after.size());
    std::memcpy(text.data(), before.data(), before.size());
    std::memcpy(text.data() + listed, after.data(), after.size());
    text.resize(listed + after.size());
}

}  // namespace orvane_desktop::json::detail
