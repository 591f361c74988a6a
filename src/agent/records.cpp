/*
 * Builds a SuiteInfo from one suite entry of the runtime without ever failing. Every helper looks
 * a member up only when the entry is an object, and falls back to an empty text, an absent list or
 * zero when the member is missing or of another kind. So a malformed entry, or one that is no
 * object at all, still yields a record of defaults.
 */
#include "agent/records.h"

namespace orvane_desktop {

namespace {

// Null when the entry is not an object or lacks the key; every helper below goes through it.
const json::Value* member(const json::Value& entry, const char* key) {
    if (!entry.is_object()) return nullptr;
    auto found = entry.find(key);
    return found == entry.end() ? nullptr : &*found;
}

// Any non-text value gives the fallback, not its printed form: a number 5 under "name" gives "".
std::string text_or(const json::Value& entry, const char* key, std::string fallback) {
    const auto* value = member(entry, key);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

// The text elements of an array member, other elements left out; none when not an array.
std::optional<std::vector<std::string>> texts_of(const json::Value& entry, const char* key) {
    const auto* value = member(entry, key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : *value) {
        if (item.is_string()) texts.push_back(item.get<std::string>());
    }
    return texts;
}

// Counts elements of any kind, so [{}, "x", 3] gives 3; a missing or non-array member gives 0.
std::uint64_t count_of(const json::Value& entry, const char* key) {
    const auto* value = member(entry, key);
    return value && value->is_array() ? value->size() : 0;
}

}  // namespace

// required_api_keys stays absent when the member is missing or not an array, while tags falls back
// to an empty list.
SuiteInfo suite_info_from(const json::Value& entry) {
    return SuiteInfo{
        .id = text_or(entry, "id", ""),
        .name = text_or(entry, "name", ""),
        .department = text_or(entry, "department", ""),
        .description = text_or(entry, "description", ""),
        .icon = text_or(entry, "icon", "\U0001F4E6"),
        .tags = texts_of(entry, "tags").value_or(std::vector<std::string>{}),
        .estimated_setup_time = text_or(entry, "estimatedSetupTime", "Unknown"),
        .required_api_keys = texts_of(entry, "requiredApiKeys"),
        .agent_count = count_of(entry, "agents"),
        .skill_count = count_of(entry, "skills"),
        .workflow_count = count_of(entry, "workflows"),
    };
}

}  // namespace orvane_desktop
