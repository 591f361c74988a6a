/*
 * Builds the fixed catalogue of six MCP servers, each launched through npx with -y, and derives
 * the list of categories from that same catalogue, so a new entry's category shows up without
 * further changes.
 */
#include "builtin_mcp/builtin_mcp.h"

#include <algorithm>

#include "paths/paths.h"
#include "text/utf8.h"

namespace orvane_desktop::builtin_mcp {

std::vector<MCPServerConfig> get_builtin_servers() {
    auto home = paths::home_dir();
    // With no home folder known, the filesystem server is pointed at the root instead.
    std::string home_text = home ? text::path_text(*home) : "/";
    using Env = std::map<std::string, std::string>;
    // Entries are positional: name, description, command, args, env, auto_start, category,
    // built_in. Only filesystem, fetch and memory start automatically; the two with an empty key
    // variable do not.
    return {
        {"filesystem",
         "Read, write, and manage files in the workspace",
         "npx",
         {"-y", "@modelcontextprotocol/server-filesystem", home_text},
         std::nullopt,
         true,
         "core",
         true},
        {"brave-search",
         "Search the web via Brave Search API",
         "npx",
         {"-y", "@modelcontextprotocol/server-brave-search"},
         Env{{"BRAVE_API_KEY", ""}},
         false,
         "search",
         true},
        {"fetch",
         "Fetch and extract content from URLs",
         "npx",
         {"-y", "mcp-fetch-server"},
         std::nullopt,
         true,
         "web",
         true},
        {"github",
         "GitHub repository operations \u2014 repos, issues, PRs, code search",
         "npx",
         {"-y", "@modelcontextprotocol/server-github"},
         Env{{"GITHUB_PERSONAL_ACCESS_TOKEN", ""}},
         false,
         "dev",
         true},
        // Playwright drives Debian's chromium (scripts/setup installs it); it cannot download a
        // browser of its own here.
        {"playwright",
         "Browser automation \u2014 navigate, click, type, screenshot",
         "npx",
         {"-y", "@playwright/mcp@latest", "--browser", "chromium", "--executable-path",
          "/usr/bin/chromium", "--headless"},
         std::nullopt,
         false,
         "browser",
         true},
        {"memory",
         "Persistent memory using a knowledge graph",
         "npx",
         {"-y", "@modelcontextprotocol/server-memory"},
         std::nullopt,
         true,
         "core",
         true},
    };
}

std::vector<std::string> get_categories() {
    std::vector<std::string> categories;
    for (const auto& server : get_builtin_servers()) categories.push_back(server.category);
    // std::unique drops only adjacent repeats, so sorting comes first: core, search, web, dev,
    // browser, core becomes browser, core, dev, search, web.
    std::stable_sort(categories.begin(), categories.end());
    categories.erase(std::unique(categories.begin(), categories.end()), categories.end());
    return categories;
}

}  // namespace orvane_desktop::builtin_mcp
