// A JSON object read only as far as its members' texts: each value is checked against the
// grammar but left unread, for the one who needs it to read it once, where it is needed (the
// arguments of a command call, read by the command's own task).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_desktop::json {

struct RawObject {
    std::vector<std::pair<std::string, std::string_view>> members;  // in written order

    // The text of the member named `key`, the last of repeated keys winning as in the node
    // tree; none when it is missing.
    std::optional<std::string_view> find(std::string_view key) const;
};

// The members of a text that is one JSON object, and nothing else but white space; none when it
// is not. Each value may nest as deep as a text of its own.
std::optional<RawObject> read_raw_object(std::string_view text);

// A member's text read as a JSON string, as a call's name is.
class Reader {
  public:
    Reader(std::string_view text, bool /*refuse_duplicate_keys*/) : text_(text) {}
    // False, `out` unchanged, for a text that is not one string.
    bool string(std::string& out) const;

  private:
    std::string_view text_;
};

}  // namespace orvane_desktop::json
