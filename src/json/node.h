// A parsed JSON document that remembers where each value ended, keeps object members in
// their written order (duplicates included) and keeps numbers as written, so that typed
// reading can give precise messages and refuse what a plain parser would quietly accept.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_desktop::json {

// Free-form JSON value; its object keys come out sorted.
using Value = nlohmann::json;

// As deep as values may nest.
inline constexpr int MAX_DEPTH = 128;

struct Position {
    std::size_t line = 0;  // 0: the value did not come from text (no position in messages)
    std::size_t column = 0;
};

struct Node {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    enum class NumberKind { Unsigned, Negative, Float };

    Kind kind = Kind::Null;
    bool boolean = false;
    NumberKind number_kind = NumberKind::Unsigned;
    std::string text;         // the string's value, or the number as written
    std::vector<Node> items;  // array elements
    std::vector<std::pair<std::string, Node>> members;  // object members in written order
    Position end;                                       // just after the value
    // Why the value was left unread (it nests past the limit; kind Null), or empty. Reading
    // it refuses it with this text; a key no record reads may hold it.
    std::string fault;

    // The member named `key`; none when it is missing or this is not an object.
    const Node* find(std::string_view key) const;
};

struct ParseOptions {
    bool refuse_duplicate_keys = false;
    // A "\\u" escape of half a surrogate pair without its other half reads as U+FFFD instead
    // of failing the text: another program's writer may have cut a text inside a pair.
    bool lone_surrogates_replaced = false;
    // How deep values may nest. A value nested deeper fails the text, or with
    // `deep_values_skipped` is checked by the grammar and left unread, its node holding the
    // fault; the text then still fails with that fault where anything after it does.
    int max_depth = MAX_DEPTH;
    bool deep_values_skipped = false;
};

// Parses one JSON text; only white space may follow the top-level value.
// With `skipped`, the fault of the first value left unread for its depth, with its position,
// or empty.
std::expected<Node, std::string> parse(std::string_view text, ParseOptions options = {},
                                       std::string* skipped = nullptr);

// Converts to the free-form value type (positions are lost on the way).
Value to_value(const Node& node);
Value to_value(Node&& node);

// Whether a number classed as a float keeps its value as a double: it is written with a
// fraction or an exponent (not an integer beyond 64 bits, which a double rounds) and lies
// within a double's range (beyond it, it would be infinite, which JSON writes as null).
bool number_kept(std::string_view text);

// " at line L column C", or nothing for a value without a position.
std::string at(const Position& pos);

// How a value is named in a type error: `integer `42``, `string "x"`, `null`, ...
std::string describe(const Node& node);

}  // namespace orvane_desktop::json
