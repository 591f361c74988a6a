#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace viruzuvi {

// Cuts a byte stream into lines as it arrives; a line's bytes stay buffered until its line
// feed is in, so a character split across two reads is never cut in half.
class LineSplitter {
  public:
    // Appends bytes and calls on_line(std::string_view) for every line completed by them,
    // without its line feed or a carriage return before it.
    template <typename OnLine>
    void feed(std::string_view bytes, OnLine&& on_line) {
        buffer_.append(bytes);
        std::size_t start = 0;
        for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos;
             start = end + 1) {
            std::string_view line(buffer_.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            on_line(line);
        }
        buffer_.erase(0, start);
    }

    // The bytes of a last line that never got its line feed.
    std::string take_rest();

    // How many bytes wait for their line feed.
    std::size_t pending() const { return buffer_.size(); }

  private:
    std::string buffer_;
};

// The data of a server-sent-events "data:" line (one optional blank after the colon),
// or nothing for any other line.
std::optional<std::string_view> sse_data(std::string_view line);

// One complete event: "data: " + payload, ended by the blank line.
std::string sse_event(std::string_view payload);

inline constexpr std::string_view SSE_DONE = "[DONE]";

}  // namespace viruzuvi
