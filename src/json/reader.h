// A cursor over one JSON text that checks the grammar as it goes, so that a record can be read
// straight from its text without a node tree in between. It follows the parser's rules to the
// letter (white space, numbers, escapes, UTF-8, the depth limit, keys given twice when they are
// refused) but keeps no positions and gives no messages: a reading that fails here is done
// again through the node tree, which says where and why.
#pragma once

#include <string>
#include <string_view>

#include "json/node.h"
#include "json/scan.h"

namespace orvane_desktop::json {

class Reader {
  public:
    struct Number {
        std::string_view text;
        Node::NumberKind kind = Node::NumberKind::Unsigned;
    };

    Reader(std::string_view text, bool refuse_duplicate_keys)
        : at_(text.data()),
          end_(text.data() + text.size()),
          refuse_duplicate_keys_(refuse_duplicate_keys) {}

    bool refuses_duplicate_keys() const { return refuse_duplicate_keys_; }

    // The next byte after white space; '\0' at the end (a NUL byte is refused wherever it
    // stands, so it never stands for anything).
    char peek() {
        if (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t'))
            at_ = scan::space_run(at_, end_);
        return at_ < end_ ? *at_ : '\0';
    }

    // Takes `c` after white space.
    bool take(char c) {
        if (peek() != c || at_ == end_) return false;
        ++at_;
        return true;
    }

    // Where the reading stands: after the last piece taken, or after white space once peeked.
    const char* cursor() const { return at_; }

    // Only white space is left.
    bool at_end() {
        peek();
        return at_ == end_;
    }

    // `null`, `true` or `false` after white space.
    bool literal(std::string_view word);

    // A string after white space, decoded into `out`.
    bool string(std::string& out);

    // A key after white space: its text as written when it holds no escape, else decoded into
    // `decoded`; `key` is valid until `decoded` changes.
    bool key(std::string_view& key, std::string& decoded);

    // A number after white space, kept as written and classed as the parser classes it.
    bool number(Number& out);

    // Any value after white space, checked and left unread.
    bool skip_value(int depth);

    // After an item of an array or object: true with `more` for a comma (not followed by the
    // end), true without for `close`.
    bool next(char close, bool& more);

    // After `open`: true with `more` when an item follows, true without for an empty one.
    bool open(char open, char close, bool& more);

  private:
    // The rest of a string whose opening quote is taken; decoded into `out` when given.
    bool string_body(std::string* out, bool* escaped);

    const char* at_;
    const char* end_;
    bool refuse_duplicate_keys_;
};

}  // namespace orvane_desktop::json
