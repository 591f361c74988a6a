#include "bounded_json.h"

namespace viruzuvi {

using nlohmann::json;

std::expected<json, JsonFault> parse_bounded_json(std::string_view text) {
    bool too_deep = false;
    // The parser itself keeps no call per level; what lies deeper is dropped as it is read.
    auto within_depth = [&too_deep](int depth, json::parse_event_t, json&) {
        too_deep = too_deep || depth > MAX_JSON_DEPTH;
        return !too_deep;
    };
    json value;
    try {
        value = json::parse(text, within_depth);
    } catch (const json::parse_error& e) {
        if (too_deep) return std::unexpected(JsonFault{true, 0});
        return std::unexpected(JsonFault{false, e.byte});
    }
    if (too_deep) return std::unexpected(JsonFault{true, 0});
    return value;
}

bool nested_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (in_string) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace viruzuvi
