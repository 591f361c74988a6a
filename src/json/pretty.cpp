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
    auto written = dump_pretty(Ordered(value));
    if (!written) return false;
    // A line break stands only between members and items (one inside a text is escaped).
    std::string again;
    for (char c : *written) {
        again += c;
        if (c == '\n') again.append(indent, ' ');
    }
    if (std::string_view(at, static_cast<std::size_t>(in.cursor() - at)) != again) return false;
    at = in.cursor();
    if (out) *out = std::move(value);
    return true;
}

}  // namespace orvane_desktop::json::detail
