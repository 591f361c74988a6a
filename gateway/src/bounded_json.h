#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

namespace viruzuvi {

// Copying or writing out a JSON value takes a call per level of nesting; no request or answer
// comes near this depth, and a hundred thousand levels would run a thread out of stack.
inline constexpr int MAX_JSON_DEPTH = 256;

// Why a JSON text was not taken: nested too deep, or not JSON at all (then `byte` is where
// the parser gave up, counted from 1).
struct JsonFault {
    bool too_deep;
    std::size_t byte;
};

// Parses a JSON text, refusing one nested deeper than MAX_JSON_DEPTH.
std::expected<nlohmann::json, JsonFault> parse_bounded_json(std::string_view text);

// True when a JSON text that is passed on unparsed opens more than MAX_JSON_DEPTH arrays and
// objects inside one another (brackets inside strings do not count).
bool nested_too_deep(std::string_view text);

}  // namespace viruzuvi
