// How a runtime-backed command shapes the runtime's result into its answer. Each form is a
// small value with `Result` and a call operator, named once in the command's row.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records.h"
#include "json/json.h"

namespace orvane_desktop::agent::form {

// The result unchanged.
struct Whole {
    using Result = json::Value;
    std::expected<Result, std::string> operator()(const json::Value& result) const {
        return result;
    }
};

// One member of the result; null when absent or when the result is not an object.
struct Member {
    using Result = json::Value;
    std::string_view key;
    std::expected<Result, std::string> operator()(const json::Value& result) const {
        if (!result.is_object() || !result.contains(key)) return nullptr;
        return result.at(key);
    }
};

// One member read as a list of T; absent gives the empty list, anything but such a list
// gives "Failed to parse <what>: <the reader's message>".
template <class T>
struct List {
    using Result = std::vector<T>;
    std::string_view key;
    std::string_view what;
    std::expected<Result, std::string> operator()(const json::Value& result) const {
        if (!result.is_object() || !result.contains(key)) return Result{};
        // Read by the rules of any text: the member as the runtime wrote it.
        auto node = json::parse(result.at(key).dump());
        if (!node)
            return std::unexpected("Failed to parse " + std::string(what) + ": " + node.error());
        auto list = json::read<Result>(*node, {.positions = false});
        if (!list)
            return std::unexpected("Failed to parse " + std::string(what) + ": " + list.error());
        return list;
    }
};

// The suite catalogue: the member `suites` must be an array; each element maps leniently.
struct Suites {
    using Result = std::vector<SuiteInfo>;
    std::expected<Result, std::string> operator()(const json::Value& result) const {
        auto entries = List<json::Value>{"suites", "suites"}(result);
        if (!entries) return std::unexpected(entries.error());
        Result out;
        for (const auto& entry : *entries) out.push_back(suite_info_from(entry));
        return out;
    }
};

// True only when the member is the JSON value true.
struct IsTrue {
    using Result = bool;
    std::string_view key;
    std::expected<Result, std::string> operator()(const json::Value& result) const {
        return result.is_object() && result.contains(key) && result.at(key).is_boolean() &&
               result.at(key).get<bool>();
    }
};

// The member's text; the empty text when it is absent or not a text.
struct Text {
    using Result = std::string;
    std::string_view key;
    // Takes the result by value, so that a long text handed over is moved, not copied.
    std::expected<Result, std::string> operator()(json::Value result) const {
        if (!result.is_object() || !result.contains(key) || !result.at(key).is_string())
            return std::string();
        return std::move(result.at(key).get_ref<std::string&>());
    }
};

// The result is dropped; the command answers null.
struct Dropped {
    using Result = void;
    std::expected<Result, std::string> operator()(const json::Value&) const { return {}; }
};

}  // namespace orvane_desktop::agent::form
