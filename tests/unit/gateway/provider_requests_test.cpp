// What the gateway asks a provider for, and what the client is told when a provider refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "chat_request.h"
#include "providers/anthropic.h"
#include "providers/refusals.h"

namespace viruzuvi {
namespace {

using nlohmann::json;

// Sends the request through read_chat_request as its serialized text, with primary_model set. If
// parsing fails, EXPECT_TRUE reports the message and an empty ChatCall is returned, so the
// caller's own checks still run.
ChatCall call_of(const json& request) {
    Config config;
    config.primary_model = "anthropic/claude";
    auto call = read_chat_request(request.dump(), config);
    EXPECT_TRUE(call) << (call ? "" : call.error().message);
    return call ? *call : ChatCall{};
}

// A minimal function tool with an empty object schema. The rows below name it, so a named tool
// choice refers to a tool the request really has.
const json WEATHER_TOOL = {
    {"type", "function"},
    {"function",
     {{"name", "get_weather"},
      {"parameters", {{"type", "object"}, {"properties", json::object()}}}}}};

// Each row pairs the fields merged into the request with the tool_choice expected in the body sent
// on. "required" becomes "any" and a named function becomes a "tool" choice. parallel_tool_calls
// false adds disable_parallel_tool_use even with no explicit choice. With neither field,
// tool_choice is left out, which value() reads back as null.
TEST(GatewayAnthropicRequests, each_tool_choice_becomes_the_anthropic_one) {
    const std::pair<json, json> rows[] = {
        {{{"tool_choice", "auto"}}, {{"type", "auto"}}},
        {{{"tool_choice", "required"}}, {{"type", "any"}}},
        {{{"tool_choice", "none"}}, {{"type", "none"}}},
        {{{"tool_choice", {{"type", "function"}, {"function", {{"name", "get_weather"}}}}}},
         {{"type", "tool"}, {"name", "get_weather"}}},
        {{{"tool_choice", "required"}, {"parallel_tool_calls", false}},
         {{"type", "any"}, {"disable_parallel_tool_use", true}}},
        {{{"parallel_tool_calls", false}}, {{"type", "auto"}, {"disable_parallel_tool_use", true}}},
        {json::object(), json()},
    };
    for (const auto& [choice, expected] : rows) {
        json request = {{"messages", {{{"role", "user"}, {"content", "Hi"}}}},
                        {"tools", json::array({WEATHER_TOOL})}};
        // update merges the row's keys over the base request, leaving messages and tools as they
        // are.
        request.update(choice);
        auto body = anthropic_request_body(call_of(request));
        ASSERT_TRUE(body) << choice.dump();
        json sent = json::parse(*body);
        EXPECT_EQ(sent.value("tool_choice", json()), expected) << choice.dump();
    }
}

// Each request is wrong in a way that is found before anything is sent. It must fail with status
// 400, a client error, rather than reaching the provider.
TEST(GatewayAnthropicRequests, tool_calls_that_cannot_be_sent_on_are_refused_with_400) {
    auto call = [](const std::string& arguments) {
        return json{{"role", "assistant"},
                    {"content", nullptr},
                    {"tool_calls",
                     {{{"id", "c1"},
                       {"type", "function"},
                       {"function", {{"name", "get_weather"}, {"arguments", arguments}}}}}}};
    };
    const json result = {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "x"}};
    std::string deep;
    // Opens 100,000 nested objects, then closes them all after a "1". The arguments are valid JSON
    // whose only fault is their depth.
    for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
    deep += "1" + std::string(100000, '}');
    const std::pair<const char*, json> rows[] = {
        {"arguments that are not JSON", {{"messages", {call("{\"city\": "), result}}}},
        {"arguments that are a list", {{"messages", {call("[1]"), result}}}},
        {"arguments nested 100,000 levels deep", {{"messages", {call(deep), result}}}},
        {"a tool message without its call id",
         {{"messages", {{{"role", "tool"}, {"content", "x"}}}}}},
        {"a tool that is not a function",
         {{"messages", {{{"role", "user"}, {"content", "Hi"}}}},
          {"tools", {{{"type", "web_search"}}}}}},
        {"a tool choice that is unknown",
         {{"messages", {{{"role", "user"}, {"content", "Hi"}}}},
          {"tools", json::array({WEATHER_TOOL})},
          {"tool_choice", "sometimes"}}},
    };
    for (const auto& [what, request] : rows) {
        auto body = anthropic_request_body(call_of(request));
        ASSERT_FALSE(body) << what;
        EXPECT_EQ(body.error().status, 400) << what;
    }
}

// The key "sk-secret" is in the endpoint and also echoed in the provider's error message. The
// client's error must keep the provider's message and type with the key masked as "***". 401 and
// 403 become 502 with codes of their own, 500 becomes 502 keeping the provider's code, and the
// other client errors pass through with their status.
TEST(GatewayProviderRefusals, each_refusal_keeps_its_meaning_without_the_key) {
    const ProviderEndpoint endpoint{
        "openai", ApiStyle::openai_chat, "http://127.0.0.1:1", {}, "sk-secret"};
    struct Row {
        long status;
        int answered;
        const char* code;
    };
    const Row rows[] = {
        {400, 400, "code_x"},
        {404, 404, "code_x"},
        {413, 413, "code_x"},
        {422, 422, "code_x"},
        {429, 429, "code_x"},
        {401, 502, "provider_authentication_failed"},
        {403, 502, "provider_permission_denied"},
        {500, 502, "code_x"},
    };
    for (const Row& row : rows) {
        const std::string body =
            R"j({"error":{"message":"no (sk-secret)","type":"some_error","code":"code_x"}})j";
        Response response = provider_refusal(endpoint, row.status, body, "7");
        EXPECT_EQ(response.status, row.answered) << row.status;
        json error = json::parse(response.body)["error"];
        EXPECT_EQ(error["message"], "Provider openai answered status " +
                                        std::to_string(row.status) + ": no (***) (some_error)")
            << row.status;
        EXPECT_EQ(error["code"], row.code) << row.status;
        EXPECT_EQ(response.body.find("sk-secret"), std::string::npos) << row.status;
        // Only the first header is inspected, so a Retry-After, when present, must come first. It
        // must appear for 429 and for no other status.
        bool has_retry_after =
            !response.headers.empty() && response.headers[0].name == "Retry-After";
        EXPECT_EQ(has_retry_after, row.status == 429) << row.status;
    }
}

}  // namespace
}  // namespace viruzuvi
