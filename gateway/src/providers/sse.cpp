/*
 * Small helpers for server-sent events: emptying a LineSplitter's leftover bytes, reading a
 * "data:" line and framing one data event.
 */
#include "providers/sse.h"

namespace viruzuvi {

std::string LineSplitter::take_rest() {
    std::string rest = std::move(buffer_);
    // A moved-from string is left in an unspecified state, so clear makes sure pending() reads
    // zero afterwards.
    buffer_.clear();
    return rest;
}

std::optional<std::string_view> sse_data(std::string_view line) {
    constexpr std::string_view FIELD = "data:";
    if (line.substr(0, FIELD.size()) != FIELD) return std::nullopt;
    line.remove_prefix(FIELD.size());
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return line;
}

std::string sse_event(std::string_view payload) {
    std::string event;
    event.reserve(payload.size() + 8);
    event.append("data: ").append(payload).append("\n\n");
    return event;
}

}  // namespace viruzuvi
