#include "config_bridge/config_bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace orvane_desktop;
using config_bridge::MCPServerConfig;
using config_bridge::OrvaneSettings;

namespace {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "orvane-config-XXXXXX").string();
        path_ = fs::path(::mkdtemp(pattern.data()));
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string fixture(const std::string& name, const std::string& workspace) {
    auto text = read_file(fs::path(ORVANE_TEST_FIXTURES) / "config_bridge" / name);
    auto at = text.find("@WORKSPACE@");
    if (at != std::string::npos) text.replace(at, 11, workspace);
    return text;
}

OrvaneSettings settings_for(const fs::path& workspace) {
    return {.model = "llama3",
            .api_key = "",
            .provider = "ollama",
            .workspace = workspace.string(),
            .token = "t",
            .agent_name = std::nullopt,
            .mcp_servers = std::nullopt,
            .port = 18899};
}

}  // namespace

TEST(GatewayConfigFile, writes_the_header_pretty_json_and_one_final_line_feed_byte_for_byte) {
    struct Case {
        std::string fixture;
        OrvaneSettings settings;
    };
    TempDir dir;
    std::string ws = (dir.path() / "ws").string();
    std::vector<Case> cases = {
        {"identity_and_servers.json5",
         {.model = "claude-sonnet-4-5",
          .api_key = "sk-ant-1",
          .provider = "anthropic",
          .workspace = ws,
          .token = "AbCdEfGhIjKlMnOpQrStUvWxYz012345",
          .agent_name = "Kavrel \"K\" \\ /\n",
          .mcp_servers =
              std::vector<MCPServerConfig>{
                  {"files", "npx", {"-y", "@mcp/files"}, std::nullopt},
                  {"git", "old", {"x"}, std::map<std::string, std::string>{{"A", "1"}}},
                  {"git",
                   "uvx",
                   {},
                   std::map<std::string, std::string>{{"TOKEN", "t"}, {"B", "2"}}}},
          .port = 18801}},
        {"no_identity_no_servers.json5", settings_for(ws)},
        {"empty_provider_empty_servers.json5",
         {.model = "m",
          .api_key = "k",
          .provider = "",
          .workspace = ws,
          .token = "",
          .agent_name = "",
          .mcp_servers = std::vector<MCPServerConfig>{},
          .port = 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        auto path = config_bridge::generate_and_save_config(c.settings);
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, (fs::path(ws) / ".viruzuvi" / "config.json5").string());
        auto written = read_file(*path);
        EXPECT_EQ(written, fixture(c.fixture, ws));
        EXPECT_EQ(written.substr(0, 120), std::string(config_bridge::CONFIG_HEADER));
    }
}

TEST(GatewayConfigFile, names_the_key_variable_after_the_provider) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"openai", "OPENAI_API_KEY"},
        {"openrouter", "OPENROUTER_API_KEY"},
        {"anthropic", "ANTHROPIC_API_KEY"},
        {"OpenAI", "OPENAI_API_KEY"},
        {"ollama", "OLLAMA_API_KEY"},
        {"my-llm2", "MY-LLM2_API_KEY"},
        {"", "_API_KEY"},
        {"straße", "STRASSE_API_KEY"},
        {"ﬁre", "FIRE_API_KEY"},
        {"ǆemal", "ǄEMAL_API_KEY"},
        {"ÿ", "Ÿ_API_KEY"},
        {"ångström", "ÅNGSTRÖM_API_KEY"},
        {"σοφία", "\u03A3\u039F\u03A6\u038A\u0391_API_KEY"},
        {"\u0390", "\u0399\u0308\u0301_API_KEY"},
        {"日本", "日本_API_KEY"},
        {"\xff"
         "a",
         "\xff"
         "A_API_KEY"},
    };
    for (const auto& [provider, name] : cases) {
        EXPECT_EQ(config_bridge::key_variable_name(provider), name) << provider;
    }
}

TEST(GatewayConfigFile, joins_provider_and_model_unchanged_even_when_the_model_has_a_prefix) {
    OrvaneSettings s = settings_for("/ws");
    s.provider = "anthropic";
    s.model = "anthropic/claude-sonnet-4-5";
    EXPECT_EQ(config_bridge::build_config(s).agent.model.primary,
              "anthropic/anthropic/claude-sonnet-4-5");
}

TEST(GatewayConfigFile, creates_its_folder_owner_only_and_replaces_a_longer_earlier_file_whole) {
    TempDir dir;
    auto ws = dir.path() / "deep" / "ws";
    OrvaneSettings s = settings_for(ws);
    s.agent_name = std::string(5000, 'x');
    auto first = config_bridge::generate_and_save_config(s);
    ASSERT_TRUE(first) << first.error();
    s.agent_name = std::nullopt;
    auto second = config_bridge::generate_and_save_config(s);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(read_file(*second), fixture("no_identity_no_servers.json5", ws.string()));
    struct stat st {};
    ASSERT_EQ(::stat(second->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(ws / ".viruzuvi"), fs::directory_iterator()), 1);
}

TEST(GatewayConfigFile, reports_a_folder_it_cannot_create_and_a_file_it_cannot_write) {
    TempDir dir;
    std::ofstream(dir.path() / "plain-file") << "x";
    auto blocked = config_bridge::generate_and_save_config(settings_for(dir.path() / "plain-file"));
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Failed to create config directory: "))
        << blocked.error();

    fs::create_directories(dir.path() / "ws" / ".viruzuvi" / "config.json5");
    auto occupied = config_bridge::generate_and_save_config(settings_for(dir.path() / "ws"));
    ASSERT_FALSE(occupied);
    EXPECT_TRUE(occupied.error().starts_with("Failed to write config file: ")) << occupied.error();
}

TEST(GatewayConfigFile, refuses_a_workspace_folder_holding_a_nul_byte_before_creating_anything) {
    TempDir dir;
    OrvaneSettings s = settings_for(dir.path());
    s.workspace = (dir.path() / "ws").string() + std::string("\0x", 2);
    auto path = config_bridge::generate_and_save_config(s);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), "Path contains a NUL byte: " + s.workspace);
    EXPECT_FALSE(fs::exists(dir.path() / "ws"));
}

TEST(GatewayConfigFile, refuses_text_that_is_not_utf8_instead_of_writing_it) {
    TempDir dir;
    OrvaneSettings s = settings_for(dir.path());
    s.api_key = "\xff\xfe";
    auto path = config_bridge::generate_and_save_config(s);
    ASSERT_FALSE(path);
    EXPECT_TRUE(path.error().starts_with("Failed to serialize ViruZuvi config: ")) << path.error();
    EXPECT_FALSE(fs::exists(dir.path() / ".viruzuvi" / "config.json5"));
}

TEST(GatewayConfigFile, offers_the_gateway_only_the_enabled_servers_in_their_order) {
    std::vector<MCPServerSetting> settings = {
        {.name = "b", .command = "npx", .args = {"1"}, .env = std::nullopt, .enabled = true},
        {.name = "off", .command = "x", .args = {}, .env = std::nullopt, .enabled = false},
        {.name = "a",
         .command = "uvx",
         .args = {},
         .env = std::map<std::string, std::string>{{"K", "V"}},
         .enabled = true},
    };
    auto servers = config_bridge::enabled_mcp_servers(settings);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].name, "b");
    EXPECT_EQ(servers[0].args, std::vector<std::string>{"1"});
    EXPECT_EQ(servers[1].name, "a");
    EXPECT_EQ(servers[1].command, "uvx");
    EXPECT_EQ(servers[1].env, (std::map<std::string, std::string>{{"K", "V"}}));
    EXPECT_TRUE(config_bridge::enabled_mcp_servers({}).empty());
}
