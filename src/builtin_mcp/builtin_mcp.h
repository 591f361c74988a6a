// The built-in catalogue of MCP servers the settings view offers, and its categories.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace orvane_desktop {

namespace builtin_mcp {
struct MCPServerConfig {
    std::string name;
    std::string description;
    std::string command;
    std::vector<std::string> args;
    std::optional<std::map<std::string, std::string>> env;
    bool auto_start = false;
    std::string category;
    bool built_in = true;
};

// Built afresh at every call, so the home folder in the filesystem entry is current.
std::vector<MCPServerConfig> get_builtin_servers();
// The catalogue's categories, sorted by bytes, each once.
std::vector<std::string> get_categories();
}  // namespace builtin_mcp

template <>
struct json::Record<builtin_mcp::MCPServerConfig> {
    using C = builtin_mcp::MCPServerConfig;
    static constexpr std::string_view name = "MCPServerConfig";
    static constexpr auto fields =
        std::tuple{field("name", &C::name),         field("description", &C::description),
                   field("command", &C::command),   field("args", &C::args),
                   field_omit_none("env", &C::env), field("auto_start", &C::auto_start),
                   field("category", &C::category), field("built_in", &C::built_in)};
};

}  // namespace orvane_desktop
