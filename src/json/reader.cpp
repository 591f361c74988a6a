/*
 * Reads JSON straight from a cursor pair (`at_`, `end_`), using the shared scanner for literals,
 * escapes and numbers. `skip_value` checks a value's grammar without building it, recursing one
 * level per array or object up to `scan::MAX_DEPTH`. `read_raw_object` chains `open`, `key`,
 * `take(':')`, `skip_value` and `next` to collect each member's key and the exact text of its
 * value. Keys repeated in one object are refused only when `refuse_duplicate_keys_` is set.
 */
#include "json/reader.h"

#include <algorithm>
#include <set>
#include <vector>

#include "json/raw_object.h"
#include "json/scan.h"

namespace orvane_desktop::json {

namespace {

// The keys of one object that is read or skipped, when keys may not repeat.
class KeysSeen {
  public:
    // False when the key was seen before.
    bool add(std::string_view key) {
        // While the set is empty, keys sit in a small vector searched linearly.
        if (many_.empty()) {
            if (std::find(few_.begin(), few_.end(), key) != few_.end()) return false;
            if (few_.size() < FEW) {
                few_.emplace_back(key);
                return true;
            }
            // The seventeenth distinct key (FEW is 16) copies the vector into the set; from then
            // on only the set is searched.
            many_.insert(few_.begin(), few_.end());
        }
        return many_.emplace(key).second;
    }

  private:
    static constexpr std::size_t FEW = 16;
    std::vector<std::string> few_;
    std::set<std::string, std::less<>> many_;
};

}  // namespace

bool Reader::literal(std::string_view word) {
    peek();
    if (scan::literal(at_, end_, word) != word.size()) return false;
    at_ += word.size();
    return true;
}

bool Reader::string_body(std::string* out, bool* escaped) {
    const char* run = at_;
    // Bytes between escapes are appended in one run, and `run` restarts after each escape.
    while (true) {
        at_ = scan::text_run(at_, end_);
        if (at_ >= end_) return false;
        auto c = static_cast<unsigned char>(*at_);
        // Any byte from 0x80 up fails the read, so only ASCII strings pass here.
        if (c >= 0x80) return false;
        if (out) out->append(run, at_);
        if (c == '"') {
            ++at_;
            return true;
        }
        if (c != '\\') return false;  // a control character
        if (escaped) *escaped = true;
        ++at_;
        if (scan::escape(at_, end_, out) != scan::Fault::None) return false;
        run = at_;
    }
}

bool Reader::string(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    return string_body(&out, nullptr);
}

bool Reader::key(std::string_view& key, std::string& decoded) {
    if (!take('"')) return false;
    const char* begin = at_;
    bool escaped = false;
    if (!string_body(nullptr, &escaped)) return false;
    // An unescaped key is a view into the text itself (`at_ - 1` leaves out the closing quote). An
    // escaped one is read a second time from `begin` into `decoded`, so `key` then lasts only
    // until `decoded` is reused.
    if (!escaped) {
        key = std::string_view(begin, static_cast<std::size_t>(at_ - 1 - begin));
        return true;
    }
    at_ = begin;
    decoded.clear();
    if (!string_body(&decoded, nullptr)) return false;
    key = decoded;
    return true;
}

bool Reader::number(Number& out) {
    char first = peek();
    // Anything but '-' or a digit is refused before scanning, so a bad value fails without moving
    // the cursor.
    if (first != '-' && !(first >= '0' && first <= '9')) return false;
    const char* start = at_;
    if (scan::number(at_, end_, out.kind) != scan::Fault::None) return false;
    out.text = std::string_view(start, static_cast<std::size_t>(at_ - start));
    return true;
}

bool Reader::open(char open, char close, bool& more) {
    if (!take(open)) return false;
    more = !take(close);
    return true;
}

// Ends a list or object on `close`, or takes a comma. It returns false when the close follows the
// comma straight away.
bool Reader::next(char close, bool& more) {
    if (take(close)) {
        more = false;
        return true;
    }
    if (!take(',')) return false;
    more = true;
    // No trailing comma.
    return peek() != close;
}

bool Reader::skip_value(int depth) {
    // A value nested deeper than `scan::MAX_DEPTH` fails instead of recursing further.
    if (depth > scan::MAX_DEPTH) return false;
    switch (peek()) {
        case 'n':
            return literal("null");
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case '"':
            ++at_;
            return string_body(nullptr, nullptr);
        case '[': {
            bool more = false;
            if (!open('[', ']', more)) return false;
            while (more)
                if (!skip_value(depth + 1) || !next(']', more)) return false;
            return true;
        }
        case '{': {
            bool more = false;
            if (!open('{', '}', more)) return false;
            KeysSeen seen;
            std::string decoded;
            while (more) {
                std::string_view name;
                if (!key(name, decoded)) return false;
                // Each object gets its own `KeysSeen`, so the same key in sibling objects is
                // allowed.
                if (refuse_duplicate_keys_ && !seen.add(name)) return false;
                if (!take(':') || !skip_value(depth + 1) || !next('}', more)) return false;
            }
            return true;
        }
        // Any other byte is tried as a number, and a byte that cannot start one fails there.
        default: {
            Number n;
            return number(n);
        }
    }
}

std::optional<std::string_view> RawObject::find(std::string_view key) const {
    std::optional<std::string_view> found;
    for (const auto& [k, v] : members)
        if (k == key) found = v;
    return found;
}

std::optional<RawObject> read_raw_object(std::string_view text) {
    // Repeated keys are kept here; `RawObject::find` then returns the last one.
    Reader in(text, false);
    RawObject object;
    bool more = false;
    if (!in.open('{', '}', more)) return std::nullopt;
    std::string decoded;
    while (more) {
        std::string_view key;
        if (!in.key(key, decoded) || !in.take(':')) return std::nullopt;
        in.peek();
        const char* value = in.cursor();
        if (!in.skip_value(0)) return std::nullopt;
        // The key is copied, because the next member's `key` call may overwrite `decoded`.
        object.members.emplace_back(std::string(key),
                                    std::string_view(value, std::size_t(in.cursor() - value)));
        if (!in.next('}', more)) return std::nullopt;
    }
    // Anything left after the closing brace refuses the whole object.
    if (!in.at_end()) return std::nullopt;
    return object;
}

}  // namespace orvane_desktop::json
