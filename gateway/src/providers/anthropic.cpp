/*
 * Translates between the OpenAI chat-completions shape that clients send and the Anthropic
 * Messages API. anthropic_request_body turns a ChatCall into a Messages request: system and
 * developer messages become one system text, tool messages become tool_result blocks, and
 * assistant tool calls become tool_use blocks. Any shape it cannot carry becomes a 400 HttpError.
 * For answers, AnthropicTranslator reads the provider's server-sent events line by line and writes
 * OpenAI chunk events. anthropic_whole_answer converts a non-streamed message into a
 * chat.completion. Provider JSON goes through parse_bounded_json, whose depth limit gets an error
 * text of its own.
 */
#include "providers/anthropic.h"

#include "providers/sse.h"

namespace viruzuvi {
namespace {

using nlohmann::json;

// Used when the client gives no integer max_tokens or max_completion_tokens, since the request
// built here always carries max_tokens.
constexpr int DEFAULT_MAX_TOKENS = 4096;
// The answer's id when the provider gives none.
constexpr const char* FALLBACK_ID = "chatcmpl-viruzuvi";

// A member of an object, or null when it is missing or the value is no object; read in place,
// without copying what it holds.
const json& member(const json& object, const char* key) {
    // A static null lets a reference come back for a missing member; callers only read it.
    static const json NONE;
    if (!object.is_object()) return NONE;
    auto it = object.find(key);
    return it != object.end() ? *it : NONE;
}

// A text member of an object, or "" when it is missing or no text.
std::string text_at(const json& object, const char* key) {
    if (!object.is_object()) return "";
    auto it = object.find(key);
    // A member present but not text, such as a numeric id, also gives "", so callers treat it as
    // missing.
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string dump(const json& value) {
    // Compact output; invalid UTF-8 in strings is replaced instead of throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

HttpError bad_request(std::string message) { return HttpError{400, std::move(message)}; }

// The text of an OpenAI message content: a text, null, or an array of parts of which only
// text parts are understood.
std::expected<std::string, HttpError> content_text(const json& message) {
    auto content = message.find("content");
    if (content == message.end() || content->is_null()) return std::string();
    if (content->is_string()) return content->get<std::string>();
    std::string text;
    // Parts join with nothing between: ["a", {"type":"text","text":"b"}] gives "ab"; an image
    // part, or any part without type "text", is refused.
    for (const json& part : *content) {
        if (part.is_string()) {
            text += part.get<std::string>();
        } else if (text_at(part, "type") == "text") {
            text += text_at(part, "text");
        } else {
            return std::unexpected(bad_request("Provider anthropic takes text message parts only"));
        }
    }
    return text;
}

json text_block(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }

// An assistant's tool call as a tool_use block; its arguments, a JSON text, become the input.
std::expected<json, HttpError> tool_use_block(const json& call) {
    // A call or function that is missing or no object gives null, whose name and id read as "" and
    // are refused next.
    const json function = call.is_object() ? call.value("function", json()) : json();
    std::string id = text_at(call, "id");
    std::string name = text_at(function, "name");
    if (id.empty() || name.empty()) {
        return std::unexpected(bad_request(
            "Every tool call must have a text \"id\" and a function with a text \"name\""));
    }
    // A call without a type is taken as a function call.
    if (call.contains("type") && text_at(call, "type") != "function") {
        return std::unexpected(bad_request("Provider anthropic takes function tool calls only"));
    }
    json input = json::object();
    auto arguments = function.find("arguments");
    // Missing or null arguments leave the input as {}.
    if (arguments != function.end() && !arguments->is_null()) {
        if (!arguments->is_string()) {
            return std::unexpected(
                bad_request("The arguments of tool call \"" + id + "\" must be a JSON text"));
        }
        // No arguments at all stand for an empty object.
        const std::string& text = arguments->get_ref<const std::string&>();
        // Text of whitespace only also counts as no arguments.
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
            auto parsed = parse_bounded_json(text);
            if (!parsed && parsed.error().too_deep) {
                return std::unexpected(bad_request("The arguments of tool call \"" + id +
                                                   "\" are nested deeper than " +
                                                   std::to_string(MAX_JSON_DEPTH) + " levels"));
            }
            // Text that fails to parse for a reason other than depth becomes null and is refused
            // just below; "[1]" parses but is refused too.
            input = parsed ? std::move(*parsed) : json();
        }
        if (!input.is_object()) {
            return std::unexpected(
                bad_request("The arguments of tool call \"" + id + "\" are not a JSON object"));
        }
    }
    return json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}

// The answer to one tool call, as the tool_result block that goes back in a user turn.
std::expected<json, HttpError> tool_result_block(const json& message) {
    std::string id = text_at(message, "tool_call_id");
    if (id.empty()) {
        return std::unexpected(bad_request("A tool message must have a text \"tool_call_id\""));
    }
    auto text = content_text(message);
    if (!text) return std::unexpected(text.error());
    json block = {{"type", "tool_result"}, {"tool_use_id", id}};
    // An empty answer leaves content out, so the block carries only the id.
    if (!text->empty()) block["content"] = std::move(*text);
    return block;
}

// The turns of the conversation in the Messages API's form. Tool results go back in one user
// turn, ahead of whatever the user says after them; an assistant turn with neither text nor
// tool calls says nothing and is left out, since the API refuses empty content.
std::expected<json, HttpError> anthropic_messages(const json& openai_messages,
                                                  std::string& system) {
    json messages = json::array();
    bool open_results = false;  // the last turn holds tool results and may take more
    for (const json& message : openai_messages) {
        std::string role = message["role"].get<std::string>();
        if (role == "system" || role == "developer") {
            auto text = content_text(message);
            if (!text) return std::unexpected(text.error());
            // Several system or developer messages join in order with a blank line between.
            if (!system.empty()) system += "\n\n";
            system += *text;
        } else if (role == "tool") {
            auto block = tool_result_block(message);
            if (!block) return std::unexpected(block.error());
            // Consecutive tool messages share one user turn: tool, tool, user gives one user turn
            // with two tool_result blocks and then a text block.
            if (!open_results) messages.push_back({{"role", "user"}, {"content", json::array()}});
            messages.back()["content"].push_back(std::move(*block));
            open_results = true;
        } else if (role == "user") {
            auto text = content_text(message);
            if (!text) return std::unexpected(text.error());
            if (open_results) {
                // An empty user text after tool results adds nothing; on its own it still makes a
                // turn with an empty text block.
                if (!text->empty()) messages.back()["content"].push_back(text_block(*text));
            } else {
                messages.push_back(
                    {{"role", "user"}, {"content", json::array({text_block(*text)})}});
            }
            open_results = false;
        } else if (role == "assistant") {
            auto text = content_text(message);
            if (!text) return std::unexpected(text.error());
            json blocks = json::array();
            if (!text->empty()) blocks.push_back(text_block(*text));
            if (auto calls = message.find("tool_calls");
                calls != message.end() && !calls->is_null()) {
                if (!calls->is_array()) {
                    return std::unexpected(bad_request("\"tool_calls\" must be an array"));
                }
                for (const json& call : *calls) {
                    auto block = tool_use_block(call);
                    if (!block) return std::unexpected(block.error());
                    blocks.push_back(std::move(*block));
                }
            }
            if (!blocks.empty())
                messages.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
            open_results = false;
        } else {
            return std::unexpected(
                bad_request("Provider anthropic takes no messages with the role \"" + role + "\""));
        }
    }
    // A turn that is one text is sent as that text.
    for (json& turn : messages) {
        json& content = turn["content"];
        // E.g. [{"type":"text","text":"hi"}] becomes "hi"; turns holding tool blocks or several
        // blocks keep the array.
        if (content.size() == 1 && content[0]["type"] == "text") content = content[0]["text"];
    }
    return messages;
}

// The client's function tools as Messages API tools.
std::expected<json, HttpError> anthropic_tools(const json& tools) {
    // Null was screened out by the caller, so anything but an array here is a client error.
    if (!tools.is_array()) return std::unexpected(bad_request("\"tools\" must be an array"));
    json converted = json::array();
    for (const json& tool : tools) {
        if (text_at(tool, "type") != "function" || !tool.contains("function") ||
            !tool["function"].is_object()) {
            return std::unexpected(bad_request("Provider anthropic takes function tools only"));
        }
        const json& function = tool["function"];
        std::string name = text_at(function, "name");
        if (name.empty()) {
            return std::unexpected(bad_request("Every tool's function must have a text \"name\""));
        }
        json entry = {{"name", name}};
        // A description that is not text is dropped, not refused.
        if (function.contains("description") && function["description"].is_string()) {
            entry["description"] = function["description"];
        }
        auto parameters = function.find("parameters");
        // Parameters that are missing or no object become an empty object schema, since
        // input_schema is always sent.
        entry["input_schema"] = parameters != function.end() && parameters->is_object()
                                    ? *parameters
                                    : json{{"type", "object"}, {"properties", json::object()}};
        converted.push_back(std::move(entry));
    }
    return converted;
}

// The client's tool_choice (and parallel_tool_calls) as the Messages API's tool_choice, or
// null when the client left the choice to the model.
std::expected<json, HttpError> anthropic_tool_choice(const json& request) {
    // Starts null; null tells the caller to send no tool_choice.
    json choice;
    auto given = request.find("tool_choice");
    if (given != request.end() && !given->is_null()) {
        // "auto" maps to auto, "required" to any, "none" to none, and a named function to tool
        // with that name.
        if (*given == "auto") {
            choice = {{"type", "auto"}};
        } else if (*given == "required") {
            choice = {{"type", "any"}};
        } else if (*given == "none") {
            choice = {{"type", "none"}};
        } else if (given->is_object() && text_at(*given, "type") == "function" &&
                   !text_at(given->value("function", json()), "name").empty()) {
            choice = {{"type", "tool"}, {"name", text_at((*given)["function"], "name")}};
        } else {
            return std::unexpected(bad_request(
                "\"tool_choice\" must be \"none\", \"auto\", \"required\" or a function to call"));
        }
    }
    auto parallel = request.find("parallel_tool_calls");
    // parallel_tool_calls false with no choice forces auto so the flag has a place; e.g.
    // {"parallel_tool_calls":false} gives {"type":"auto","disable_parallel_tool_use":true}. With
    // "none" the flag is left off.
    if (parallel != request.end() && *parallel == false) {
        if (choice.is_null()) choice = {{"type", "auto"}};
        if (choice["type"] != "none") choice["disable_parallel_tool_use"] = true;
    }
    return choice;
}

// Any other or missing reason becomes "stop".
std::string finish_reason(const json& stop_reason) {
    std::string reason = stop_reason.is_string() ? stop_reason.get<std::string>() : "";
    if (reason == "max_tokens") return "length";
    if (reason == "tool_use") return "tool_calls";
    if (reason == "refusal") return "content_filter";
    return "stop";
}

std::string error_text(const json& event) {
    // A missing error member reads as an empty object;
    // {"error":{"type":"overloaded_error","message":"Overloaded"}} gives "Provider anthropic
    // reported an error: Overloaded (overloaded_error)".
    const json error = event.value("error", json::object());
    std::string message = text_at(error, "message");
    std::string type = text_at(error, "type");
    if (message.empty()) message = "unknown error";
    return "Provider anthropic reported an error: " + message +
           (type.empty() ? "" : " (" + type + ")");
}

// The OpenAI usage object from the Messages API's token counts.
json usage_object(std::int64_t input_tokens, std::int64_t output_tokens) {
    // Total is the plain sum: 12 and 30 give 42.
    return {{"prompt_tokens", input_tokens},
            {"completion_tokens", output_tokens},
            {"total_tokens", input_tokens + output_tokens}};
}

// Takes the token counts a usage object holds; counts it lacks stay as they were.
void read_usage(const json& usage, std::int64_t& input_tokens, std::int64_t& output_tokens) {
    // Only integer counts are taken, so a message_delta usage with only output_tokens keeps the
    // input count from message_start.
    if (!usage.is_object()) return;
    if (auto it = usage.find("input_tokens"); it != usage.end() && it->is_number_integer())
        input_tokens = it->get<std::int64_t>();
    if (auto it = usage.find("output_tokens"); it != usage.end() && it->is_number_integer())
        output_tokens = it->get<std::int64_t>();
}

// Keeps per-stream state across lines: the answer's id and model (replaced by those in
// message_start), running token counts, and each tool call's block index, so later argument pieces
// find their OpenAI index. Each event appends zero or more OpenAI chunk events to out, and end or
// fail from LineStreamTranslator closes the stream.
class AnthropicTranslator final : public LineStreamTranslator {
  public:
    AnthropicTranslator(std::string model, std::int64_t created, bool include_usage)
        : LineStreamTranslator("anthropic"),
          id_(FALLBACK_ID),
          model_(std::move(model)),
          created_(created),
          include_usage_(include_usage) {}

  private:
    void take_line(std::string_view line, std::string& out) override {
        auto data = sse_data(line);
        if (!data) return;  // "event:" names, blank lines and comments carry nothing new
        auto parsed = parse_bounded_json(*data);
        // A data line that is not JSON at all parses to null and is refused below as no object.
        if (!parsed && parsed.error().too_deep) {
            fail("Provider anthropic sent an event nested deeper than " +
                     std::to_string(MAX_JSON_DEPTH) + " levels",
                 out);
            return;
        }
        json event = parsed ? std::move(*parsed) : json();
        if (!event.is_object()) {
            fail("Provider anthropic sent an event that is not a JSON object", out);
            return;
        }
        std::string type = text_at(event, "type");
        if (type == "message_start") {
            const json& message = member(event, "message");
            if (std::string id = text_at(message, "id"); !id.empty()) id_ = id;
            if (std::string model = text_at(message, "model"); !model.empty()) model_ = model;
            read_usage(member(message, "usage"), input_tokens_, output_tokens_);
            // The first chunk carries the assistant role with empty content, as OpenAI streams
            // begin.
            out += chunk({{"role", "assistant"}, {"content", ""}}, nullptr);
        } else if (type == "content_block_start") {
            const json& block = member(event, "content_block");
            if (text_at(block, "type") == "tool_use") {
                // Tool calls are numbered in the order they begin, as OpenAI numbers them.
                std::size_t index = tool_calls_.size();
                // The block index is stored, not the position, since text blocks also take
                // indexes: text at block 0 and a tool at block 1 give tool_calls_[0] == 1 and
                // OpenAI index 0.
                tool_calls_.push_back(event.value("index", json()));
                json call = {{"index", index},
                             {"id", text_at(block, "id")},
                             {"type", "function"},
                             {"function", {{"name", text_at(block, "name")}, {"arguments", ""}}}};
                // The first chunk of a call carries its id and name with empty arguments; the
                // pieces follow.
                out += chunk({{"tool_calls", json::array({std::move(call)})}}, nullptr);
            }
        } else if (type == "content_block_delta") {
            const json& delta = member(event, "delta");
            std::string delta_type = text_at(delta, "type");
            if (delta_type == "text_delta") {
                out += chunk({{"content", text_at(delta, "text")}}, nullptr);
            } else if (delta_type == "input_json_delta") {
                // Argument pieces are routed by block index; other delta types are dropped.
                take_arguments(event.value("index", json()), text_at(delta, "partial_json"), out);
            }
        } else if (type == "message_delta") {
            read_usage(member(event, "usage"), input_tokens_, output_tokens_);
            // A stop reason sends an empty delta with the mapped finish_reason; usage waits for
            // message_stop.
            if (const json& reason = member(member(event, "delta"), "stop_reason");
                !reason.is_null()) {
                out += chunk(json::object(), finish_reason(reason));
            }
        } else if (type == "message_stop") {
            // The usage chunk, when asked for, goes out just before the stream ends.
            if (include_usage_) out += usage_chunk();
            end(out);
        } else if (type == "error") {
            fail(error_text(event), out);
        }
        // "ping", block stops, thinking, and event types added later carry nothing to pass on.
    }

    // A piece of a tool call's input, passed on as a piece of its arguments.
    void take_arguments(const json& block_index, const std::string& piece, std::string& out) {
        // Empty pieces send nothing, and a piece whose block index matches no recorded tool call
        // is dropped.
        if (piece.empty()) return;
        for (std::size_t index = 0; index < tool_calls_.size(); ++index) {
            if (tool_calls_[index] != block_index) continue;
            json call = {{"index", index}, {"function", {{"arguments", piece}}}};
            out += chunk({{"tool_calls", json::array({std::move(call)})}}, nullptr);
            return;
        }
    }

    json envelope(json choices) const {
        json value = {{"id", id_},
                      {"object", "chat.completion.chunk"},
                      {"created", created_},
                      {"model", model_},
                      {"choices", std::move(choices)}};
        // Asked for usage, every chunk says it has none but the last.
        if (include_usage_) value["usage"] = nullptr;
        return value;
    }

    std::string chunk(json delta, json reason) const {
        json choice = {
            {"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(reason)}};
        // Every chunk holds one choice at index 0, wrapped as one server-sent event.
        return sse_event(dump(envelope(json::array({std::move(choice)}))));
    }

    std::string usage_chunk() const {
        // The usage chunk has an empty choices array and the counts gathered so far.
        json value = envelope(json::array());
        value["usage"] = usage_object(input_tokens_, output_tokens_);
        return sse_event(dump(value));
    }

    std::string id_;
    std::string model_;
    std::int64_t created_;
    bool include_usage_;
    std::int64_t input_tokens_ = 0;
    std::int64_t output_tokens_ = 0;
    json tool_calls_ = json::array();  // the provider's block index of each tool call
};

}  // namespace

// Errors from converting messages, tools or tool choice pass out unchanged; other client keys are
// not copied.
std::expected<std::string, HttpError> anthropic_request_body(const ChatCall& call) {
    std::string system;
    auto messages = anthropic_messages(call.messages, system);
    if (!messages) return std::unexpected(messages.error());

    const json& request = call.request;
    json body = {
        {"model", call.model}, {"messages", std::move(*messages)}, {"stream", call.stream}};
    body["max_tokens"] = DEFAULT_MAX_TOKENS;
    // max_completion_tokens is checked second, so it wins when both are integers: 100 and 200 send
    // 200.
    for (const char* key : {"max_tokens", "max_completion_tokens"}) {
        if (request.contains(key) && request[key].is_number_integer())
            body["max_tokens"] = request[key];
    }
    if (!system.empty()) body["system"] = system;
    for (const char* key : {"temperature", "top_p"}) {
        // Only numeric values are copied; other types are dropped silently.
        if (request.contains(key) && request[key].is_number()) body[key] = request[key];
    }
    if (request.contains("stop")) {
        // A single stop text becomes a one-element array; an array passes as is; other types are
        // dropped.
        if (request["stop"].is_string()) body["stop_sequences"] = json::array({request["stop"]});
        if (request["stop"].is_array()) body["stop_sequences"] = request["stop"];
    }
    if (auto tools = request.find("tools"); tools != request.end() && !tools->is_null()) {
        auto converted = anthropic_tools(*tools);
        if (!converted) return std::unexpected(converted.error());
        // An empty tools array sends neither tools nor tool_choice, and tool_choice is then not
        // checked at all.
        if (!converted->empty()) {
            body["tools"] = std::move(*converted);
            auto choice = anthropic_tool_choice(request);
            if (!choice) return std::unexpected(choice.error());
            if (!choice->is_null()) body["tool_choice"] = std::move(*choice);
        }
    }
    return dump(body);
}

std::unique_ptr<StreamTranslator> make_anthropic_translator(std::string model, std::int64_t created,
                                                            bool include_usage) {
    return std::make_unique<AnthropicTranslator>(std::move(model), created, include_usage);
}

json anthropic_message_to_completion(const json& message, const std::string& model,
                                     std::int64_t created) {
    // Text blocks join with nothing between; other block types besides tool_use are ignored.
    std::string text;
    json tool_calls = json::array();
    if (message.contains("content") && message["content"].is_array()) {
        for (const json& block : message["content"]) {
            std::string type = text_at(block, "type");
            if (type == "text") {
                text += text_at(block, "text");
            } else if (type == "tool_use") {
                // The input object is dumped back to a JSON text, {} when missing, as OpenAI
                // arguments are text.
                tool_calls.push_back(
                    {{"id", text_at(block, "id")},
                     {"type", "function"},
                     {"function",
                      {{"name", text_at(block, "name")},
                       {"arguments", dump(block.value("input", json::object()))}}}});
            }
        }
    }
    json reply = {{"role", "assistant"}, {"content", text}};
    if (!tool_calls.empty()) {
        // As OpenAI answers a turn that only calls tools: no content at all.
        if (text.empty()) reply["content"] = nullptr;
        reply["tool_calls"] = std::move(tool_calls);
    }
    std::string id = text_at(message, "id");
    std::string answered_model = text_at(message, "model");
    json completion = {
        {"id", id.empty() ? std::string(FALLBACK_ID) : id},
        {"object", "chat.completion"},
        {"created", created},
        {"model", answered_model.empty() ? model : answered_model},
        {"choices",
         json::array({{{"index", 0},
                       {"message", std::move(reply)},
                       {"finish_reason", finish_reason(message.value("stop_reason", json()))}}})}};
    const json usage = message.value("usage", json::object());
    // Usage is included only when both counts are integers.
    if (usage.is_object() && usage.contains("input_tokens") && usage.contains("output_tokens") &&
        usage["input_tokens"].is_number_integer() && usage["output_tokens"].is_number_integer()) {
        completion["usage"] = usage_object(usage["input_tokens"].get<std::int64_t>(),
                                           usage["output_tokens"].get<std::int64_t>());
    }
    return completion;
}

std::expected<std::string, std::string> anthropic_whole_answer(std::string_view body,
                                                               const std::string& model,
                                                               std::int64_t created) {
    auto parsed = parse_bounded_json(body);
    if (!parsed && parsed.error().too_deep) {
        return std::unexpected("Provider anthropic answered with JSON nested deeper than " +
                               std::to_string(MAX_JSON_DEPTH) + " levels");
    }
    // A parse failure other than depth, or any value that is no object, gives this error.
    if (!parsed || !parsed->is_object()) {
        return std::unexpected(
            std::string("Provider anthropic answered with something that is not a JSON object"));
    }
    return dump(anthropic_message_to_completion(*parsed, model, created));
}

}  // namespace viruzuvi
