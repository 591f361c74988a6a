/*
 * Checks API key validation by pointing both provider hosts at a local loopback server and
 * inspecting what arrives. hosts_at builds the host settings for one server, header reads a
 * received header or a readable placeholder, and TEST_BODY pins the exact one-token request body.
 * The tests cover the request each provider gets, how the answer's status alone decides the
 * result, and providers accepted or refused without any request. They also cover keys carrying
 * line breaks and hosts that cannot be reached.
 */
#include "settings/api_key_check.h"

#include <gtest/gtest.h>

#include "../support/loopback_server.h"

using namespace orvane_desktop;
using testing_support::LoopbackServer;

namespace {

// Sends both providers to the same server, so one server sees either request.
settings::ProviderHosts hosts_at(const LoopbackServer& server) {
    return {.openai = server.base_url(), .anthropic = server.base_url()};
}

std::string header(const testing_support::ReceivedRequest& request, const std::string& name) {
    // A missing header yields "<absent>", so a mismatch prints readably instead of comparing
    // against an empty value.
    auto it = request.headers.find(name);
    return it == request.headers.end() ? "<absent>" : it->second;
}

// The body is compared byte for byte: keys appear in alphabetical order at each level, max_tokens
// is 1, and the model field carries the model argument, here "gpt-4o". Both providers are expected
// to send this same body.
const std::string TEST_BODY =
    R"({"max_tokens":1,"messages":[{"content":"test","role":"user"}],"model":"gpt-4o"})";

}  // namespace

TEST(ApiKeyCheck, ships_with_the_public_provider_hosts) {
    settings::ProviderHosts hosts;
    // Without overrides, the settings name the public HTTPS hosts of both providers.
    EXPECT_EQ(hosts.openai, "https://api.openai.com");
    EXPECT_EQ(hosts.anthropic, "https://api.anthropic.com");
}

TEST(ApiKeyCheck, asks_openai_with_a_bearer_key_and_a_one_token_request) {
    LoopbackServer server;
    // The answer's body carries an error field, yet the key is judged valid, so the body plays no
    // part in the verdict.
    server.pieces = {{R"({"error":"ignored"})"}};
    auto answer = settings::validate_api_key("openai", "sk-1", "gpt-4o", hosts_at(server));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(*answer);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].body, TEST_BODY);
    EXPECT_EQ(header(requests[0], "Authorization"), "Bearer sk-1");
    // The key travels only as a Bearer token, and the body is declared as JSON.
    EXPECT_EQ(header(requests[0], "content-type"), "application/json");
}

TEST(ApiKeyCheck, asks_anthropic_with_its_key_header_and_version) {
    // The raw server hands back the request text unparsed, so header order and exact spacing can
    // be checked.
    testing_support::RawServer server;
    auto answer = settings::validate_anthropic_key("", "gpt-4o",
                                                   {.openai = "", .anthropic = server.base_url()});
    ASSERT_TRUE(answer) << answer.error();
    std::string request = server.request();
    // The method, path and HTTP version of the request line are fixed.
    EXPECT_TRUE(request.starts_with("POST /v1/messages HTTP/1.1\r\n")) << request;
    // An empty key goes out unchanged, and the headers keep their order.
    EXPECT_NE(request.find("\r\nx-api-key:\r\nanthropic-version: 2023-06-01\r\ncontent-type: "
                           "application/json\r\n"),
              std::string::npos)
        << request;
    // This provider gets its key only in x-api-key, never in an Authorization header.
    EXPECT_EQ(request.find("Authorization"), std::string::npos);
    EXPECT_TRUE(request.ends_with("\r\n\r\n" + TEST_BODY)) << request;
}

TEST(ApiKeyCheck, judges_the_key_by_the_status_alone) {
    // Only 2xx passes. 401 gets its own text, and every other status becomes "API error: " plus
    // the code and its standard reason phrase, whatever the body says.
    const std::vector<std::pair<int, std::string>> cases = {
        {200, ""},
        {204, ""},
        {401, "Invalid API key"},
        {403, "API error: 403 Forbidden"},
        {429, "API error: 429 Too Many Requests"},
        {404, "API error: 404 Not Found"},
        {500, "API error: 500 Internal Server Error"},
    };
    for (const auto& provider : {"openai", "anthropic"}) {
        for (const auto& [status, expected] : cases) {
            // A new server per case, so each answer uses that case's status.
            LoopbackServer server;
            server.status = status;
            server.pieces = {{R"({"error":{"message":"no"}})"}};
            auto answer = settings::validate_api_key(provider, "k", "m", hosts_at(server));
            if (expected.empty()) {
                ASSERT_TRUE(answer) << provider << " " << status << ": " << answer.error();
            } else {
                ASSERT_FALSE(answer) << provider << " " << status;
                EXPECT_EQ(answer.error(), expected);
            }
        }
    }
}

TEST(ApiKeyCheck, accepts_ollama_and_refuses_unknown_providers_without_a_request) {
    LoopbackServer server;
    // "ollama" is accepted with any key and an empty model, without sending a request.
    EXPECT_EQ(settings::validate_api_key("ollama", "anything", "", hosts_at(server)), true);
    // Provider names match exactly and case-sensitively, so capitalised names are refused like an
    // empty or unknown one. The name is echoed in the error.
    for (const std::string name : {"OpenAI", "Anthropic", "", "gemini"}) {
        auto answer = settings::validate_api_key(name, "k", "m", hosts_at(server));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Unknown provider: " + name);
    }
    // Neither the accepted nor the refused names led to a request.
    EXPECT_TRUE(server.requests().empty());
}

TEST(ApiKeyCheck, sends_nothing_for_a_key_holding_a_line_feed) {
    LoopbackServer server;
    for (const auto& provider : {"openai", "anthropic"}) {
        // The CR LF would begin a new header line. The call fails with a network error before
        // anything reaches the server, for both providers.
        auto answer =
            settings::validate_api_key(provider, "sk\r\nX-Injected: 1", "m", hosts_at(server));
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("Network error: ")) << answer.error();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(ApiKeyCheck, reports_a_provider_that_cannot_be_reached) {
    // closed_port gives a port on which nothing listens, so the connection is refused.
    std::string url = "http://127.0.0.1:" + std::to_string(testing_support::closed_port());
    auto answer = settings::validate_openai_key("k", "m", {.openai = url, .anthropic = url});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Network error: ")) << answer.error();
}
