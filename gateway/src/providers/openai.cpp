/*
 * Builds the request body for chat-completions providers and passes their answers on almost
 * untouched. A streamed answer goes through OpenAIPassthrough line by line, with each line copied
 * and its line feed put back. A whole answer is returned as it came. Either one is refused when
 * its JSON is nested past MAX_JSON_DEPTH.
 */
#include "providers/openai.h"

#include "providers/sse.h"

namespace viruzuvi {
namespace {

class OpenAIPassthrough final : public LineStreamTranslator {
  public:
    using LineStreamTranslator::LineStreamTranslator;

  private:
    void take_line(std::string_view line, std::string& out) override {
        auto data = sse_data(line);
        // The provider's own end marker is not copied; end() writes a fresh "data: [DONE]" event,
        // and any later lines are dropped.
        if (data && *data == SSE_DONE) return end(out);
        // Passed on unparsed, but a client reading it could not take what no provider sends.
        if (data && nested_too_deep(*data)) {
            return fail("Provider " + provider() + " sent an event nested deeper than " +
                            std::to_string(MAX_JSON_DEPTH) + " levels",
                        out);
        }
        out.append(line).push_back('\n');
    }
};

}  // namespace

std::string openai_request_body(const ChatCall& call) {
    // Every other key of the client's request reaches the provider unchanged; only model, messages
    // and stream are overwritten with the gateway's values.
    nlohmann::json body = call.request;
    body["model"] = call.model;
    body["messages"] = call.messages;
    body["stream"] = call.stream;
    return body.dump();
}

std::unique_ptr<StreamTranslator> make_openai_passthrough(std::string provider) {
    return std::make_unique<OpenAIPassthrough>(std::move(provider));
}

std::expected<std::string, std::string> openai_whole_answer(const std::string& provider,
                                                            std::string body) {
    if (nested_too_deep(body)) {
        return std::unexpected("Provider " + provider + " answered with JSON nested deeper than " +
                               std::to_string(MAX_JSON_DEPTH) + " levels");
    }
    return body;
}

}  // namespace viruzuvi
