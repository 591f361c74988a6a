// The lexical pieces of JSON shared by the parser, which builds a node tree and says where
// and why a text is wrong, and the reader, which reads a record straight from its text. Each
// piece moves a cursor over the bytes it takes; on a fault the cursor stands just after the
// byte that showed it, so the parser's positions come out as they always have.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/node.h"

namespace orvane_desktop::json::scan {

using json::MAX_DEPTH;

enum class Fault {
    None,
    End,  // the text ended inside the piece
    InvalidNumber,
    InvalidEscape,
    LoneLeadingSurrogate,
    LoneTrailingSurrogate,
};

// A number at `at` (which holds '-' or a digit), classed as integers are kept: unsigned,
// negative, or a float when it has a fraction or exponent or does not fit 64 bits.
Fault number(const char*& at, const char* end, Node::NumberKind& kind);

// The escape after a backslash, its character appended to `out` when given. A surrogate
// escape that is not one half of a pair is refused, or read as U+FFFD when
// `surrogates_replaced`.
Fault escape(const char*& at, const char* end, std::string* out, bool surrogates_replaced = false);

// How many bytes at `at` match `word` from its start (all of them: the word is there).
std::size_t literal(const char* at, const char* end, std::string_view word);

// Length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8_length(const char* at, const char* end);

// Whether a number classed as a float keeps its value as a double: it is written with a
// fraction or an exponent (not an integer beyond 64 bits, which a double rounds) and lies
// within a double's range (beyond it, it would be infinite, which JSON writes as null).
bool number_kept(std::string_view text);

// A number's value in the free-form value type.
Value number_value(const std::string& text, Node::NumberKind kind);

}  // namespace orvane_desktop::json::scan
