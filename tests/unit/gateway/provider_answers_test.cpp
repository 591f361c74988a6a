// What the gateway makes of its providers' answers: nothing a provider sends, however deep,
// can end the process, and what is too deep is refused naming the cause.
#include <gtest/gtest.h>

#include <string>

#include "bounded_json.h"
#include "providers/anthropic.h"
#include "providers/openai.h"

namespace viruzuvi {
namespace {

// Puts depth opening brackets before inner and as many closing ones after it, so nested(3) gives
// "[[[1]]]", an array three levels deep around the default "1".
std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// About fifty-five thousand levels: deep enough to run a thread out of stack when copied.
constexpr std::size_t HOSTILE_DEPTH = 55000;

// Each row goes to both parse_bounded_json and nested_too_deep, so the two must agree on which
// texts pass MAX_JSON_DEPTH. A text that is simply not JSON must fail to parse without being
// flagged too deep.
TEST(GatewayJsonDepth, takes_json_up_to_its_depth_and_refuses_deeper) {
    struct Row {
        const char* what;
        std::string text;
        bool accepted;
        bool too_deep;
    };
    // Depth counts objects as well as arrays, and brackets inside a string do not count. The
    // thousand '[' in the fifth row sit inside quotes, so that text is a one-level array holding
    // one string.
    const Row rows[] = {
        {"at the bound", nested(MAX_JSON_DEPTH), true, false},
        {"one past the bound", nested(MAX_JSON_DEPTH + 1), false, true},
        {"objects past the bound",
         [] {
             std::string text;
             // The loop runs MAX_JSON_DEPTH + 1 times, since i goes from 0 through MAX_JSON_DEPTH
             // inclusive. The objects therefore sit one level past the bound, closed by the same
             // number of braces.
             for (int i = 0; i <= MAX_JSON_DEPTH; ++i) text += "{\"a\":";
             return text + "1" + std::string(MAX_JSON_DEPTH + 1, '}');
         }(),
         false, true},
        {"far past the bound", nested(HOSTILE_DEPTH), false, true},
        {"brackets inside a text", "[\"" + std::string(1000, '[') + "\"]", true, false},
        {"not JSON", "{\"a\": nope}", false, false},
    };
    for (const Row& row : rows) {
        auto parsed = parse_bounded_json(row.text);
        EXPECT_EQ(parsed.has_value(), row.accepted) << row.what;
        // error() is read only after a failed parse, because a parse that succeeds has no error to
        // compare.
        if (!parsed) {
            EXPECT_EQ(parsed.error().too_deep, row.too_deep) << row.what;
        }
        EXPECT_EQ(nested_too_deep(row.text), row.too_deep) << row.what;
    }
    // An escaped quote does not end the text it is in.
    EXPECT_FALSE(nested_too_deep("[\"\\\"" + std::string(1000, '{') + "\"]"));
    // A malformed text carries the byte offset of the fault in its error. "nope" starts well after
    // the first byte, so the offset must be above zero.
    auto not_json = parse_bounded_json("{\"a\": nope}");
    ASSERT_FALSE(not_json);
    EXPECT_GT(not_json.error().byte, 0U);
}

// Wraps the given tool input and usage objects in an otherwise fixed message body, so each case
// changes only the part it puts at depth.
std::string anthropic_message(const std::string& input, const std::string& usage) {
    return R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-fake",)"
           R"("content":[{"type":"tool_use","id":"t1","name":"f","input":)" +
           input + R"(}],"stop_reason":"tool_use","usage":)" + usage + "}";
}

// The hostile depth is tried once in the tool input and once in the usage. Either place must yield
// the same named refusal rather than ending the process.
TEST(GatewayProviderAnswers, a_whole_anthropic_answer_nested_too_deep_is_refused_naming_the_cause) {
    const std::string usage = R"({"input_tokens":3,"output_tokens":4})";
    const std::string deep_input = "{\"x\":" + nested(HOSTILE_DEPTH) + "}";
    const std::string deep_usage = "{\"x\":" + nested(HOSTILE_DEPTH) + "}";
    for (const std::string& body :
         {anthropic_message(deep_input, usage), anthropic_message("{}", deep_usage)}) {
        auto completion = anthropic_whole_answer(body, "claude", 1);
        ASSERT_FALSE(completion);
        EXPECT_EQ(completion.error(),
                  "Provider anthropic answered with JSON nested deeper than 256 levels");
    }
    // A shallow input must come back with its object turned into a JSON string under "arguments".
    // The escaped quotes in the search text show it was serialized, not embedded.
    auto fine =
        anthropic_whole_answer(anthropic_message(R"({"city":"Paris"})", usage), "claude", 1);
    ASSERT_TRUE(fine) << fine.error();
    EXPECT_NE(fine->find(R"("arguments":"{\"city\":\"Paris\"}")"), std::string::npos) << *fine;
    // A body that parses but is an array rather than an object gets a refusal of its own, distinct
    // from the depth one.
    EXPECT_EQ(anthropic_whole_answer("[1]", "claude", 1).error(),
              "Provider anthropic answered with something that is not a JSON object");
}

TEST(GatewayProviderAnswers, a_whole_openai_answer_nested_too_deep_is_refused_naming_the_cause) {
    // openai_whole_answer takes the provider name first, the reverse of anthropic_whole_answer's
    // argument order.
    auto deep = openai_whole_answer("openai", "{\"choices\":" + nested(HOSTILE_DEPTH) + "}");
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "Provider openai answered with JSON nested deeper than 256 levels");
    // Every bracket and brace in this body lies inside a string, so it is within depth and must be
    // returned unchanged, byte for byte.
    const std::string fine = R"({"choices":[{"message":{"content":"[[[[ {{"}}]})";
    EXPECT_EQ(openai_whole_answer("openai", fine), fine);
}

// Formats one server-sent event as an event line, a data line and the blank line that ends it.
std::string event(const std::string& type, const std::string& data) {
    return "event: " + type + "\ndata: " + data + "\n\n";
}

// Each of the four events puts the deep value in a different field the translator reads. Every one
// must mark the translator failed, write the named error into the output and never emit the [DONE]
// marker, so the client cannot take the cut stream as complete.
TEST(GatewayProviderAnswers, a_stream_event_nested_too_deep_ends_the_stream_with_an_error) {
    const std::string deep = "{\"x\":" + nested(HOSTILE_DEPTH) + "}";
    const std::string anthropic_events[] = {
        event("message_start",
              R"({"type":"message_start","message":{"id":"m","usage":)" + deep + "}}"),
        event("message_start", R"({"type":"message_start","message":)" + deep + "}"),
        event("content_block_delta",
              R"({"type":"content_block_delta","index":0,"delta":)" + deep + "}"),
        event("message_delta", R"({"type":"message_delta","usage":)" + deep + "}"),
    };
    for (const std::string& events : anthropic_events) {
        // A fresh translator for each event keeps one event's failure from carrying over into the
        // next case.
        auto translator = make_anthropic_translator("claude", 1, true);
        std::string out = translator->feed(events);
        EXPECT_TRUE(translator->failed());
        EXPECT_NE(out.find("Provider anthropic sent an event nested deeper than 256 levels"),
                  std::string::npos)
            << out.substr(0, 200);
        EXPECT_EQ(out.find("[DONE]"), std::string::npos);
    }
    // The passthrough only forwards events, yet it must still check their depth and fail with its
    // own provider's name in the error.
    auto passthrough = make_openai_passthrough("openai");
    std::string out = passthrough->feed("data: {\"choices\":" + nested(HOSTILE_DEPTH) + "}\n\n");
    EXPECT_TRUE(passthrough->failed());
    EXPECT_NE(out.find("Provider openai sent an event nested deeper than 256 levels"),
              std::string::npos);
}

// message_start supplies the id, the text_delta becomes a content delta, and stop_reason
// "end_turn" must come out as finish_reason "stop". message_stop must then close the stream with
// "data: [DONE]".
TEST(GatewayProviderAnswers, an_anthropic_stream_becomes_chat_completion_chunks) {
    auto translator = make_anthropic_translator("claude", 7, false);
    std::string out = translator->feed(
        event("message_start",
              R"({"type":"message_start","message":{"id":"msg_9","model":"claude-x"}})") +
        event(
            "content_block_delta",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})") +
        event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})") +
        event("message_stop", R"({"type":"message_stop"})"));
    EXPECT_FALSE(translator->failed());
    EXPECT_NE(out.find(R"("id":"msg_9")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("delta":{"content":"Hi"})"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("finish_reason":"stop")"), std::string::npos) << out;
    EXPECT_NE(out.find("data: [DONE]"), std::string::npos) << out;
}

}  // namespace
}  // namespace viruzuvi
