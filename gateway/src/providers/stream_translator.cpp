/*
 * Drives line-by-line stream translation. Bytes pass through a LineSplitter, and each complete
 * line goes to the subclass's take_line until end() or fail() sets done_ or failed_. After that,
 * lines are dropped. finish offers a last line that never got its line feed and reports a stream
 * that never reached its end marker.
 */
#include "providers/stream_translator.h"

#include <nlohmann/json.hpp>

#include "providers/sse.h"

namespace viruzuvi {
namespace {

// No event of a chat answer comes near this; a provider that never ends its line is cut off
// before it can fill the memory.
constexpr std::size_t MAX_LINE_BYTES = 8 * 1024 * 1024;

}  // namespace

std::string error_event(std::string_view message) {
    nlohmann::json value = {{"error", {{"message", message}, {"type", "upstream_error"}}}};
    return sse_event(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string LineStreamTranslator::feed(std::string_view bytes) {
    std::string out;
    lines_.feed(bytes, [&](std::string_view line) { offer(line, out); });
    // Runs after the complete lines were handed on, so only an unfinished line is measured; the
    // failed_ test makes it report once.
    if (lines_.pending() > MAX_LINE_BYTES && !failed_) {
        fail("Provider " + provider_ + " sent a line longer than " +
                 std::to_string(MAX_LINE_BYTES) + " bytes",
             out);
    }
    return out;
}

std::string LineStreamTranslator::finish() {
    std::string out;
    // A last line without a line feed, such as "data: [DONE]", is still offered, so it can end the
    // stream cleanly.
    if (std::string rest = lines_.take_rest(); !rest.empty()) offer(rest, out);
    if (!done_ && !failed_) {
        fail("Provider " + provider_ + " ended the stream before the answer was complete", out);
    }
    return out;
}

void LineStreamTranslator::offer(std::string_view line, std::string& out) {
    if (!done_ && !failed_) take_line(line, out);
}

void LineStreamTranslator::end(std::string& out) {
    done_ = true;
    out += sse_event(SSE_DONE);
}

void LineStreamTranslator::fail(const std::string& message, std::string& out) {
    failed_ = true;
    out += error_event(message);
}

}  // namespace viruzuvi
