// The records that the runtime's catalogue answers are read into and written to the page
// as: MCP servers, their tools, extensions, distributions and marketplace suites.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace orvane_desktop {

// One MCP server of the catalogue. Its fields are read and written under the keys named in its
// Record below, so a field added here needs a matching entry there.
struct MCPServerInfo {
    std::string name;
    std::string description;
    std::string status;
    std::uint64_t tool_count = 0;
    bool enabled = false;
    bool built_in = false;
    std::optional<std::string> error;
};

// A tool, tied back to its server by server_name; unlike MCPServerInfo, its description is
// optional.
struct MCPToolInfo {
    std::string name;
    std::optional<std::string> description;
    std::string server_name;
};

// An extension; mcp_servers and required_env are plain lists of names, each element read as text.
struct ExtensionInfo {
    std::string name;
    std::string version;
    std::string description;
    bool active = false;
    std::vector<std::string> mcp_servers;
    std::vector<std::string> required_env;
};

// A distribution; icon and recommended_model are optional, and built_in is false unless set.
struct DistroInfo {
    std::string name;
    std::string display_name;
    std::string description;
    std::optional<std::string> icon;
    bool built_in = false;
    std::optional<std::string> recommended_model;
};

// Built leniently from a suite entry of the runtime (never read by the typed reader): every
// field falls back to its default when the entry's value is missing or of another kind.
struct SuiteInfo {
    std::string id;
    std::string name;
    std::string department;
    std::string description;
    // Never empty after suite_info_from: a missing or non-text icon takes a fixed default.
    std::string icon;
    std::vector<std::string> tags;
    std::string estimated_setup_time;
    // Optional, so that a list not given (absent) stays apart from a list with no text elements
    // (empty); tags makes no such difference.
    std::optional<std::vector<std::string>> required_api_keys;
    // These three counts are array lengths in the runtime's entry, not numbers it sends: a numeric
    // member there gives 0.
    std::uint64_t agent_count = 0;
    std::uint64_t skill_count = 0;
    std::uint64_t workflow_count = 0;
};

// Never fails: any entry, even a non-object, gives a record, of defaults where the entry has
// nothing usable.
SuiteInfo suite_info_from(const json::Value& entry);

// The keys are MCPServerInfo's member names in JSON; tool_count and built_in stay snake_case here.
template <>
struct json::Record<MCPServerInfo> {
    static constexpr std::string_view name = "MCPServerInfo";
    static constexpr auto fields = std::tuple{field("name", &MCPServerInfo::name),
                                              field("description", &MCPServerInfo::description),
                                              field("status", &MCPServerInfo::status),
                                              field("tool_count", &MCPServerInfo::tool_count),
                                              field("enabled", &MCPServerInfo::enabled),
                                              field("built_in", &MCPServerInfo::built_in),
                                              field("error", &MCPServerInfo::error)};
};

template <>
struct json::Record<MCPToolInfo> {
    static constexpr std::string_view name = "MCPToolInfo";
    static constexpr auto fields = std::tuple{field("name", &MCPToolInfo::name),
                                              field("description", &MCPToolInfo::description),
                                              field("server_name", &MCPToolInfo::server_name)};
};

template <>
struct json::Record<ExtensionInfo> {
    static constexpr std::string_view name = "ExtensionInfo";
    static constexpr auto fields = std::tuple{field("name", &ExtensionInfo::name),
                                              field("version", &ExtensionInfo::version),
                                              field("description", &ExtensionInfo::description),
                                              field("active", &ExtensionInfo::active),
                                              field("mcp_servers", &ExtensionInfo::mcp_servers),
                                              field("required_env", &ExtensionInfo::required_env)};
};

template <>
struct json::Record<DistroInfo> {
    static constexpr std::string_view name = "DistroInfo";
    static constexpr auto fields =
        std::tuple{field("name", &DistroInfo::name),
                   field("display_name", &DistroInfo::display_name),
                   field("description", &DistroInfo::description),
                   field("icon", &DistroInfo::icon),
                   field("built_in", &DistroInfo::built_in),
                   field("recommended_model", &DistroInfo::recommended_model)};
};

// The keys here are snake_case (estimated_setup_time, required_api_keys), unlike the camelCase
// members (estimatedSetupTime, requiredApiKeys) that suite_info_from reads from the runtime.
template <>
struct json::Record<SuiteInfo> {
    static constexpr std::string_view name = "SuiteInfo";
    static constexpr auto fields = std::tuple{
        field("id", &SuiteInfo::id),
        field("name", &SuiteInfo::name),
        field("department", &SuiteInfo::department),
        field("description", &SuiteInfo::description),
        field("icon", &SuiteInfo::icon),
        field("tags", &SuiteInfo::tags),
        field("estimated_setup_time", &SuiteInfo::estimated_setup_time),
        field("required_api_keys", &SuiteInfo::required_api_keys),
        field("agent_count", &SuiteInfo::agent_count),
        field("skill_count", &SuiteInfo::skill_count),
        field("workflow_count", &SuiteInfo::workflow_count),
    };
};

}  // namespace orvane_desktop
