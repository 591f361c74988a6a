/*
 * Serves chat-completions providers, whose wire format the clients already speak.
 * openai_request_body sets the gateway's model, messages and stream flag over the client's JSON,
 * replacing those keys. OpenAIPassthrough copies each stream line back out with a line feed,
 * ending the stream on the SSE_DONE data line.
 */
#include "openai.h"

#include "sse.h"

namespace viruzuvi {
namespace {

class OpenAIPassthrough final : public LineStreamTranslator {
  public:
    using LineStreamTranslator::LineStreamTranslator;

  private:
    void take_line(std::string_view line, std::string& out) override {
        if (auto data = sse_data(line); data && *data == SSE_DONE) return end(out);
        out.append(line).push_back('\n');
    }
};

}  // namespace

std::string openai_request_body(const ChatCall& call) {
    nlohmann::json body = call.request;
    body["model"] = call.model;
    body["messages"] = call.messages;
    body["stream"] = call.stream;
    return body.dump();
}

std::unique_ptr<StreamTranslator> make_openai_passthrough(std::string provider) {
    return std::make_unique<OpenAIPassthrough>(std::move(provider));
}

}  // namespace viruzuvi
