/*
 * Tests proxy::send_message_stream and send_chat_message against a local server that sends the
 * response in scripted pieces, with a recording App in the page's place. Every payload emitted on
 * the chat-stream event is kept in order, so each test compares the whole sequence: a delta per
 * accepted data line, done for a [DONE] line, and a final complete. The cases cover lines split
 * across chunks, which lines count, bad JSON, characters cut between chunks, error statuses and
 * their text, an unreachable server, a page that refuses an event and a line that grows too long.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../support/loopback_server.h"
#include "proxy/proxy.h"
#include "state/state.h"

using namespace orvane_desktop;
using testing_support::LoopbackServer;
using testing_support::Piece;

namespace {

// The page's side: every "chat-stream" payload in arrival order; can be told to refuse.
class RecordingApp : public shell::App {
  public:
    // When set, any payload naming that event is refused with "window closed" and not recorded.
    std::string refuse_event;  // "delta", "done" or "complete"

    std::expected<void, std::string> emit(std::string_view event,
                                          const std::string& payload) override {
        // emit can run on the streaming thread while wait_for or payloads run on another, so every
        // access takes the mutex.
        std::lock_guard lock(mutex_);
        EXPECT_EQ(event, "chat-stream");
        if (!refuse_event.empty() &&
            payload.find("\"event\":\"" + refuse_event + "\"") != std::string::npos)
            return std::unexpected(std::string("window closed"));
        payloads_.push_back(payload);
        // Wakes wait_for after each recorded payload.
        arrived_.notify_all();
        return {};
    }
    bool has_main_window() const override { return true; }
    void pick_folder(const std::string&, std::function<void(std::optional<std::string>)>) override {
    }

    // Returns a copy taken under the lock, so a caller can read it while streaming goes on.
    std::vector<std::string> payloads() {
        std::lock_guard lock(mutex_);
        return payloads_;
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Gives up after 20 seconds and returns false, so a stream that never delivers fails the
        // test instead of hanging it.
        return arrived_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return payloads_.size() >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> payloads_;
};

const std::string DONE = R"({"event":"done","data":{}})";
const std::string COMPLETE = R"({"event":"complete","data":{}})";
// The data is spliced in as raw JSON: delta("42") gives {"event":"delta","data":42}.
std::string delta(const std::string& data) { return R"({"event":"delta","data":)" + data + "}"; }

struct Outcome {
    std::expected<void, std::string> answer;
    std::vector<std::string> events;
};

Outcome stream(LoopbackServer& server, RecordingApp& app) {
    // One user message "hi" with streaming on, sent with the token "tok".
    ChatRequest request{"viruzuvi:main", {{"user", "hi"}}, true};
    auto answer = proxy::send_message_stream(server.base_url(), "tok", request, app);
    return {answer, app.payloads()};
}

Outcome stream(std::vector<Piece> pieces) {
    LoopbackServer server;
    server.pieces = std::move(pieces);
    // The pause keeps the pieces from being sent together.
    server.pause_between = std::chrono::milliseconds(30);
    RecordingApp app;
    return stream(server, app);
}

}  // namespace

TEST(ChatStreaming, emits_each_data_line_as_a_delta_then_done_then_complete) {
    // The first delta comes back with its keys sorted, so deltas carry JSON that has been parsed
    // and written again, not the raw text; a CRLF ending counts like a plain line feed.
    auto out = stream({{"data: {\"b\":1,\"a\":[true,null]}\n\n"},
                       {"data: \"text\"\r\n"},
                       {"data: 42\n"},
                       {"data: [DONE]\n"}});
    ASSERT_TRUE(out.answer) << out.answer.error();
    EXPECT_EQ(out.events,
              (std::vector<std::string>{delta(R"({"a":[true,null],"b":1})"), delta("\"text\""),
                                        delta("42"), DONE, COMPLETE}));
}

TEST(ChatStreaming, delivers_events_while_the_answer_is_still_streaming) {
    LoopbackServer server;
    // The true flag holds the second piece back until release() is called.
    server.pieces = {{"data: {\"n\":1}\n"}, {"data: {\"n\":2}\n", true}};
    RecordingApp app;
    std::thread page([&] {
        // The second line is only sent once the first event has reached the page.
        if (app.wait_for(1)) server.release();
    });
    auto out = stream(server, app);
    page.join();
    ASSERT_TRUE(out.answer) << out.answer.error();
    EXPECT_EQ(out.events,
              (std::vector<std::string>{delta(R"({"n":1})"), delta(R"({"n":2})"), COMPLETE}));
}

TEST(ChatStreaming, keeps_only_lines_that_start_with_data_and_a_blank) {
    // Other fields, comments and a data line with no blank after the colon are dropped; spaces,
    // tabs and the multi-byte sequences before and after a line are trimmed before the prefix is
    // checked.
    auto out =
        stream({{"event: message\nid: 7\nretry: 10\n: comment\ndata:{\"tight\":1}\n\n"
                 "   data: {\"indented\":1}\t\n\xC2\xA0"
                 "data: 3\xE3\x80\x80\n"}});
    ASSERT_TRUE(out.answer) << out.answer.error();
    EXPECT_EQ(out.events,
              (std::vector<std::string>{delta(R"({"indented":1})"), delta("3"), COMPLETE}));
}

TEST(ChatStreaming, skips_a_data_line_that_is_not_json_and_says_so_on_standard_error) {
    ::testing::internal::CaptureStderr();
    auto out = stream({{"data: {oops\ndata: {\"after\":1}\n"}});
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.answer) << out.answer.error();
    EXPECT_EQ(out.events, (std::vector<std::string>{delta(R"({"after":1})"), COMPLETE}));
    // Only the two ends of the message are checked, since the parser's own wording sits between
    // them.
    EXPECT_TRUE(err.starts_with("Failed to parse SSE data: ")) << err;
    EXPECT_TRUE(err.ends_with(" (line: {oops)\n")) << err;
}

TEST(ChatStreaming, holds_lines_after_done_until_the_next_chunk) {
    // Lines after [DONE] in the same chunk are held back and emitted once the next chunk arrives.
    auto held = stream({{"data: [DONE]\ndata: 1\n"}, {"data: 2\n"}});
    ASSERT_TRUE(held.answer);
    EXPECT_EQ(held.events, (std::vector<std::string>{DONE, delta("1"), delta("2"), COMPLETE}));

    // With no later chunk, the held "data: 2" is never emitted.
    auto dropped = stream({{"data: 1\ndata: [DONE]\ndata: 2\n"}});
    ASSERT_TRUE(dropped.answer);
    EXPECT_EQ(dropped.events, (std::vector<std::string>{delta("1"), DONE, COMPLETE}));
}

TEST(ChatStreaming, never_emits_a_last_line_without_a_line_feed) {
    // The unterminated "data: 2" is dropped even when the stream ends.
    auto out = stream({{"data: 1\ndata: 2"}});
    ASSERT_TRUE(out.answer);
    EXPECT_EQ(out.events, (std::vector<std::string>{delta("1"), COMPLETE}));
}

TEST(ChatStreaming, keeps_a_character_split_between_chunks_whole) {
    // R holds the bytes that an incomplete sequence is replaced with.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::vector<Piece> pieces;
        std::string data;
    };
    // In the first four cases the bytes of one character arrive in two or three chunks and must be
    // joined before decoding; in the last three nothing can complete them, so they become R in
    // place.
    const Case cases[] = {
        {{{"data: \"caf\xC3"}, {"\xA9\"\n"}}, "\"caf\xC3\xA9\""},
        {{{"data: \"\xE2"}, {"\x82\xAC\"\n"}}, "\"\xE2\x82\xAC\""},
        {{{"data: \"\xE2\x82"}, {"\xAC\"\n"}}, "\"\xE2\x82\xAC\""},
        // An emoji cut twice, over three chunks.
        {{{"data: \"\xF0"}, {"\x9F\xA4"}, {"\x96\"\n"}}, "\"\xF0\x9F\xA4\x96\""},
        // Bytes that no later chunk can make whole are still replaced where they stand.
        {{{"data: \"\xE2\x82\"\n"}}, "\"" + R + "\""},
        {{{"data: \"a\x80"}, {"b\"\n"}}, "\"a" + R + "b\""},
        {{{"data: \"\xC3"}, {"(\"\n"}}, "\"" + R + "(\""},
    };
    for (const auto& c : cases) {
        auto out = stream(c.pieces);
        ASSERT_TRUE(out.answer) << out.answer.error();
        EXPECT_EQ(out.events, (std::vector<std::string>{delta(c.data), COMPLETE}))
            << testing::PrintToString(c.data);
    }
}

// An empty body still succeeds and emits only complete.
TEST(ChatStreaming, answers_only_complete_for_an_empty_answer) {
    auto out = stream({});
    ASSERT_TRUE(out.answer);
    EXPECT_EQ(out.events, (std::vector<std::string>{COMPLETE}));
}

TEST(ChatStreaming, reports_an_error_status_with_its_reason_and_body_and_emits_nothing) {
    struct Case {
        int status;
        std::string content_type;
        std::string body;
        std::string expected;
    };
    // The reason phrase follows the status code, with "<unknown status code>" for 599; the body is
    // decoded by its declared charset, so the same byte is converted under ISO-8859-1 but becomes
    // R under the default.
    const std::vector<Case> cases = {
        {500, "text/plain", "boom", "Gateway returned error 500 Internal Server Error: boom"},
        {401, "application/json", "", "Gateway returned error 401 Unauthorized: "},
        {599, "text/plain", "x", "Gateway returned error 599 <unknown status code>: x"},
        {502, "text/plain; charset=ISO-8859-1", "caf\xE9",
         "Gateway returned error 502 Bad Gateway: caf\xC3\xA9"},
        {503, "text/plain", "caf\xE9",
         "Gateway returned error 503 Service Unavailable: caf\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        LoopbackServer server;
        server.status = c.status;
        server.content_type = c.content_type;
        // An empty body is sent as no piece at all.
        if (!c.body.empty()) server.pieces = {{c.body}};
        RecordingApp app;
        auto out = stream(server, app);
        ASSERT_FALSE(out.answer) << c.status;
        EXPECT_EQ(out.answer.error(), c.expected);
        EXPECT_TRUE(out.events.empty());
    }
}

TEST(ChatStreaming, reports_a_gateway_that_cannot_be_reached) {
    RecordingApp app;
    ChatRequest request{"m", {{"user", "hi"}}, true};
    auto answer = proxy::send_message_stream(
        "http://127.0.0.1:" + std::to_string(testing_support::closed_port()), "tok", request, app);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Failed to send request to Gateway: "))
        << answer.error();
    EXPECT_TRUE(app.payloads().empty());
}

TEST(ChatStreaming, stops_reading_when_the_page_refuses_an_event) {
    struct Case {
        std::string refused;
        std::vector<Piece> pieces;
        std::string expected;
        std::vector<std::string> events;
    };
    // A refused delta or done ends the call before complete, with a text naming the emission that
    // failed; a refused complete leaves the earlier delta recorded.
    const std::vector<Case> cases = {
        {"delta",
         {{"data: 1\n"}, {"data: [DONE]\n"}},
         "Failed to emit stream event: window closed",
         {}},
        {"done",
         {{"data: [DONE]\n"}, {"data: 1\n"}},
         "Failed to emit done event: window closed",
         {}},
        {"complete", {{"data: 1\n"}}, "Failed to emit complete event: window closed", {delta("1")}},
    };
    for (const auto& c : cases) {
        LoopbackServer server;
        server.pieces = c.pieces;
        RecordingApp app;
        app.refuse_event = c.refused;
        auto out = stream(server, app);
        ASSERT_FALSE(out.answer) << c.refused;
        EXPECT_EQ(out.answer.error(), c.expected);
        EXPECT_EQ(out.events, c.events) << c.refused;
    }
}

TEST(ChatStreaming, ends_the_call_when_a_line_outgrows_its_limit) {
    LoopbackServer server;
    std::string line(1024 * 1024, 'x');
    // Seventeen 1 MiB pieces with no line feed pass 16 MiB before the line ends, so the call fails
    // before anything is emitted.
    for (int i = 0; i < 17; ++i) server.pieces.push_back({line});
    server.pieces.push_back({"\n"});
    RecordingApp app;
    auto out = stream(server, app);
    ASSERT_FALSE(out.answer);
    EXPECT_EQ(out.answer.error(), "Failed to read stream chunk: stream line longer than 16 MiB");
    EXPECT_TRUE(out.events.empty());
}

TEST(SendChatMessage, posts_one_user_message_with_the_gateway_token) {
    LoopbackServer server;
    server.pieces = {{"data: [DONE]\n"}};
    AppState state({}, state::built_in_chain_settings());
    RecordingApp app;

    // Without a gateway_config the call fails before any request reaches the server.
    EXPECT_EQ(testing_support::error_of(proxy::send_chat_message(state, app, "hi", std::nullopt)),
              "Gateway not configured");
    EXPECT_TRUE(server.requests().empty());

    // The request goes to this server's port and carries the token from the config.
    state.gateway_config.set(sidecar::GatewayConfig{"/ws", "/ws/.viruzuvi/config.json5", "T0k3n",
                                                    static_cast<std::uint16_t>(server.port())});
    // The quotes in the message must be escaped in the JSON body.
    ASSERT_TRUE(proxy::send_chat_message(state, app, "héllo \"you\"", std::nullopt));
    // An empty model string is sent as it is, while nullopt gives the default model seen in the
    // first body.
    ASSERT_TRUE(proxy::send_chat_message(state, app, "x", std::string()));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(
        requests[0].body,
        R"({"model":"viruzuvi:main","messages":[{"role":"user","content":"héllo \"you\""}],"stream":true})");
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer T0k3n");
    EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(requests[1].body,
              R"({"model":"","messages":[{"role":"user","content":"x"}],"stream":true})");
    // Each call's single [DONE] piece gives done and then complete.
    EXPECT_EQ(app.payloads(), (std::vector<std::string>{DONE, COMPLETE, DONE, COMPLETE}));
}
