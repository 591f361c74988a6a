#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "providers/sse.h"

namespace viruzuvi {

// Turns a provider's streamed body into the OpenAI-style event stream the client reads.
// Each call answers whole events only, ready to be written at once.
class StreamTranslator {
  public:
    virtual ~StreamTranslator() = default;

    // Takes the next bytes of the provider's body; answers the events they complete.
    virtual std::string feed(std::string_view bytes) = 0;

    // The provider's body has ended: answers the last events, "data: [DONE]" when the answer
    // was complete, or an error event when it was not.
    virtual std::string finish() = 0;

    // True once the stream carried an error: the error event has been answered and nothing
    // may follow it, not even "[DONE]".
    virtual bool failed() const = 0;
};

// A translator that works line by line: feeds each complete line of the provider's stream to
// take_line until the provider's end marker or an error, and treats a body that ends before
// the end marker as broken off.
class LineStreamTranslator : public StreamTranslator {
  public:
    explicit LineStreamTranslator(std::string provider) : provider_(std::move(provider)) {}

    std::string feed(std::string_view bytes) final;
    std::string finish() final;
    bool failed() const final { return failed_; }

  protected:
    // One line, without its line break; called only while the answer is still going.
    virtual void take_line(std::string_view line, std::string& out) = 0;
    // The provider's end marker has come: answers "data: [DONE]" and ignores what follows.
    void end(std::string& out);
    void fail(const std::string& message, std::string& out);
    const std::string& provider() const { return provider_; }

  private:
    void offer(std::string_view line, std::string& out);

    std::string provider_;
    LineSplitter lines_;
    bool done_ = false;
    bool failed_ = false;
};

// The error event sent in place of the rest of an answer that broke off.
std::string error_event(std::string_view message);

}  // namespace viruzuvi
