// What the gateway makes of its clients' requests: who is let in, and what a request that
// cannot be sent on is told.
#include <gtest/gtest.h>

#include <string>

#include "auth.h"
#include "chat_request.h"

namespace viruzuvi {
namespace {

TEST(GatewayAuthorization, takes_the_bearer_scheme_in_any_case_and_only_the_exact_token) {
    const std::string token = "s3cret-Token";
    struct Row {
        std::string header;
        bool accepted;
    };
    // The scheme word matches in any letter case. Exactly one space must follow it, then the token
    // compared byte for byte. Two spaces, a tab, a trailing space, a shorter token or a token in
    // other case are refused.
    const Row rows[] = {
        {"Bearer s3cret-Token", true},
        {"bearer s3cret-Token", true},
        {"BEARER s3cret-Token", true},
        {"bEaReR s3cret-Token", true},
        {"Bearer  s3cret-Token", false},
        {"Bearer s3cret-token", false},
        {"Bearer s3cret-Token ", false},
        {"Bearer s3cret-Tok", false},
        {"Bearers3cret-Token", false},
        {"Bearer\ts3cret-Token", false},
        {"Basic s3cret-Token", false},
        {"Bearer ", false},
        {"Bearer", false},
        {"s3cret-Token", false},
        {"", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(bearer_token_matches(row.header, token), row.accepted) << row.header;
    }
}

// Only the primary model matters here: its text before the slash becomes the provider of every
// call.
Config chat_config() {
    Config config;
    config.port = 1;
    config.token = "t";
    config.primary_model = "anthropic/claude";
    return config;
}

TEST(GatewayChatRequests, a_request_that_cannot_be_sent_on_is_told_what_is_wrong_in_our_words) {
    struct Row {
        const char* what;
        std::string body;
        std::string message;
    };
    // Each message is in the gateway's own words. The cut-short body is 14 bytes, so its fault is
    // placed at byte 15, one past the end. The 100000 brackets far exceed the 256-level limit, and
    // that limit is what gets reported.
    const Row rows[] = {
        {"not JSON", "nope", "Request body is not valid JSON (at byte 2)"},
        {"cut short", R"({"messages": [)", "Request body is not valid JSON (at byte 15)"},
        {"nested too deep",
         R"({"messages": [{"role": "user", "content": "hi"}], "x": )" + std::string(100000, '[') +
             std::string(100000, ']') + "}",
         "Request body is nested deeper than 256 levels"},
        {"not an object", "[]", "Request body must be a JSON object"},
        {"no messages", R"({"model": "viruzuvi:main", "stream": true})", "\"messages\" is missing"},
        {"an empty message list", R"({"messages": [], "stream": true})",
         "\"messages\" must be a non-empty array"},
        {"messages that are a text", R"({"messages": "hi", "stream": true})",
         "\"messages\" must be a non-empty array"},
        {"a message without a role", R"({"messages": [{"content": "hi"}]})",
         "Every message must have a text \"role\""},
        {"a content that is a number", R"({"messages": [{"role": "user", "content": 5}]})",
         "A message's \"content\" must be a text or an array of parts"},
        {"a model that is a number", R"({"model": 5, "messages": [{"role": "user"}]})",
         "\"model\" must be a text"},
        {"a stream flag that is a text", R"({"messages": [{"role": "user"}], "stream": "yes"})",
         "\"stream\" must be true or false"},
    };
    for (const Row& row : rows) {
        auto call = read_chat_request(row.body, chat_config());
        ASSERT_FALSE(call) << row.what;
        EXPECT_EQ(call.error().status, 400) << row.what;
        EXPECT_EQ(call.error().message, row.message) << row.what;
        // No message may carry the JSON library's exception text.
        EXPECT_EQ(call.error().message.find("json.exception"), std::string::npos) << row.what;
    }
}

TEST(GatewayChatRequests, the_main_model_an_empty_model_and_a_named_model_choose_the_model) {
    struct Row {
        const char* model;
        std::string expected;
    };
    // The main alias, null and an empty text all choose the primary model. A name with the
    // primary's provider prefix loses that prefix, and any other name passes as given, still under
    // the primary's provider.
    const Row rows[] = {
        {R"("viruzuvi:main")", "claude"},
        {"null", "claude"},
        {R"("")", "claude"},
        {R"("anthropic/claude-other")", "claude-other"},
        {R"("someone/else")", "someone/else"},
    };
    for (const Row& row : rows) {
        std::string body = std::string(R"({"model": )") + row.model +
                           R"(, "messages": [{"role": "user", "content": "hi"}]})";
        auto call = read_chat_request(body, chat_config());
        ASSERT_TRUE(call) << row.model << ": " << call.error().message;
        EXPECT_EQ(call->provider, "anthropic");
        EXPECT_EQ(call->model, row.expected) << row.model;
    }
}

}  // namespace
}  // namespace viruzuvi
