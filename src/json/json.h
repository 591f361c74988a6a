// Typed JSON records. Each record type declares its field list once, as a specialisation of
// `json::Record`, and that one list drives reading and writing:
//
//   template <> struct json::Record<Project> {
//       static constexpr std::string_view name = "Project";
//       static constexpr auto fields = std::tuple{json::field("id", &Project::id), ...};
//   };
//
// Reading: keys the record does not know are skipped; a missing, null or mistyped required
// key is an error naming it; an optional key that is absent or null means none; a record may
// also come as an array of its values in field order. Writing: fields in declaration order,
// none written as null, free-form objects with sorted keys.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/node.h"
#include "json/raw_object.h"

namespace orvane_desktop::json {

using Ordered = nlohmann::ordered_json;

template <class T>
struct Record;  // specialised per record type

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    bool omit_none = false;  // an optional that holds none is left out instead of written as null
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
    return {key, member, false};
}

// An optional field that is left out of the written JSON when it holds none.
template <class T, class M>
constexpr Field<T, M> field_omit_none(std::string_view key, M T::*member) {
    return {key, member, true};
}

template <class T>
concept IsRecord = requires {
    Record<T>::fields;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

struct ReadOptions {
    bool positions = true;        // arguments from the page are read without positions
    std::string_view field = {};  // the key of the record field read, named where its value fails
};

namespace detail {

inline std::string where(const Node& node, const ReadOptions& options) {
    return options.positions ? at(node.end) : std::string();
}

inline std::unexpected<std::string> invalid_type(const Node& node, std::string_view expected,
                                                 const ReadOptions& options) {
    return std::unexpected("invalid type: " + describe(node) + ", expected " +
                           std::string(expected) + where(node, options));
}

template <class T>
std::string expectation() {
    if constexpr (std::is_same_v<T, std::string>) {
        return "a string";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "a boolean";
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return "u64";
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return "u32";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return "i64";
    } else if constexpr (std::is_same_v<T, double>) {
        return "f64";
    } else if constexpr (IsVector<T>::value) {
        return "a sequence";
    } else if constexpr (IsMap<T>::value) {
        return "a map";
    } else if constexpr (IsRecord<T>) {
        return "struct " + std::string(Record<T>::name);
    } else {
        return "any valid JSON value";
    }
}

// Where a free-form value holds what it cannot keep as it was written, the text that refuses
// it: a value left unread for its depth, a number beyond a double's range (it would become
// null) or an integer beyond 64 bits (it would be rounded). Values are visited in written order.
inline std::optional<std::string> unkept(const Node& node, const ReadOptions& options) {
    if (!node.fault.empty()) return node.fault + where(node, options);
    const std::string in_field =
        options.field.empty() ? std::string() : " in field `" + std::string(options.field) + "`";
    switch (node.kind) {
        case Node::Kind::Number:
            if (node.number_kind != Node::NumberKind::Float || number_kept(node.text))
                return std::nullopt;
            if (node.text.find_first_of(".eE") == std::string::npos)
                return "invalid value: integer `" + node.text + "`" + in_field +
                       ", expected an integer of at most 64 bits" + where(node, options);
            return "invalid value: number `" + node.text + "`" + in_field +
                   ", expected a number within the range of f64" + where(node, options);
        case Node::Kind::Array:
            for (const auto& item : node.items)
                if (auto fault = unkept(item, options)) return fault;
            return std::nullopt;
        case Node::Kind::Object:
            for (const auto& member : node.members)
                if (auto fault = unkept(member.second, options)) return fault;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

template <class U>
std::expected<U, std::string> read_unsigned(const Node& node, const ReadOptions& options) {
    if (node.kind != Node::Kind::Number || node.number_kind == Node::NumberKind::Float)
        return invalid_type(node, expectation<U>(), options);
    // An unsigned number fits 64 bits: it would be classed a float otherwise.
    if (node.number_kind == Node::NumberKind::Negative ||
        std::stoull(node.text) > std::numeric_limits<U>::max())
        return std::unexpected("invalid value: integer `" + node.text + "`, expected " +
                               expectation<U>() + where(node, options));
    return static_cast<U>(std::stoull(node.text));
}

}  // namespace detail

template <class T>
std::expected<T, std::string> read(const Node& node, const ReadOptions& options = {});

namespace detail {

template <class T>
std::expected<T, std::string> read_record(const Node& node, const ReadOptions& options) {
    constexpr auto& fields = Record<T>::fields;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    T out{};
    std::string error;

    if (node.kind == Node::Kind::Array) {
        std::size_t index = 0;
        auto read_one = [&](const auto& f) {
            if (!error.empty()) return;
            using M = std::remove_cvref_t<decltype(out.*(f.member))>;
            if (index >= node.items.size()) {
                // A field left out when it holds none may be left off the end of the array
                // form too, so that a peer that never sends it reads as before.
                if (f.omit_none) return;
                error = "invalid length " + std::to_string(node.items.size()) +
                        ", expected struct " + std::string(Record<T>::name) + " with " +
                        std::to_string(count) + " elements" + where(node, options);
                return;
            }
            ReadOptions member_options = options;
            member_options.field = f.key;
            auto value = read<M>(node.items[index++], member_options);
            if (!value) {
                error = value.error();
                return;
            }
            out.*(f.member) = std::move(*value);
        };
        std::apply([&](const auto&... f) { (read_one(f), ...); }, fields);
        if (error.empty() && node.items.size() > count)
            error = "invalid length " + std::to_string(node.items.size()) +
                    ", expected fewer elements in array" + where(node, options);
        if (!error.empty()) return std::unexpected(error);
        return out;
    }

    if (node.kind != Node::Kind::Object) return invalid_type(node, expectation<T>(), options);

    std::array<bool, count> seen{};
    for (const auto& [key, value] : node.members) {
        std::size_t index = 0;
        auto read_member = [&](const auto& f) {
            std::size_t i = index++;
            if (!error.empty() || f.key != key) return;
            if (seen[i]) {
                error = "duplicate field `" + std::string(key) + "`" + where(value, options);
                return;
            }
            seen[i] = true;
            using M = std::remove_cvref_t<decltype(out.*(f.member))>;
            ReadOptions member_options = options;
            member_options.field = f.key;
            auto parsed = read<M>(value, member_options);
            if (!parsed) {
                error = parsed.error();
                return;
            }
            out.*(f.member) = std::move(*parsed);
        };
        std::apply([&](const auto&... f) { (read_member(f), ...); }, fields);
        if (!error.empty()) return std::unexpected(error);
    }
    std::size_t index = 0;
    auto check_missing = [&](const auto& f) {
        std::size_t i = index++;
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        if (!error.empty() || seen[i] || IsOptional<M>::value) return;
        error = "missing field `" + std::string(f.key) + "`" + where(node, options);
    };
    std::apply([&](const auto&... f) { (check_missing(f), ...); }, fields);
    if (!error.empty()) return std::unexpected(error);
    return out;
}

}  // namespace detail

// Reads one value of type T from a parsed node.
template <class T>
std::expected<T, std::string> read(const Node& node, const ReadOptions& options) {
    using namespace detail;
    if (!node.fault.empty()) return std::unexpected(node.fault + where(node, options));
    if constexpr (IsOptional<T>::value) {
        if (node.kind == Node::Kind::Null) return T{};
        auto inner = read<typename T::value_type>(node, options);
        if (!inner) return std::unexpected(inner.error());
        return T{std::move(*inner)};
    } else if constexpr (std::is_same_v<T, Value>) {
        if (auto fault = unkept(node, options)) return std::unexpected(*fault);
        return to_value(node);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (node.kind != Node::Kind::String) return invalid_type(node, expectation<T>(), options);
        return node.text;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (node.kind != Node::Kind::Bool) return invalid_type(node, expectation<T>(), options);
        return node.boolean;
    } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
        return read_unsigned<T>(node, options);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (node.kind != Node::Kind::Number || node.number_kind == Node::NumberKind::Float)
            return invalid_type(node, expectation<T>(), options);
        try {
            return static_cast<std::int64_t>(std::stoll(node.text));
        } catch (...) {
            return std::unexpected("invalid value: integer `" + node.text + "`, expected i64" +
                                   where(node, options));
        }
    } else if constexpr (std::is_same_v<T, double>) {
        if (node.kind != Node::Kind::Number) return invalid_type(node, expectation<T>(), options);
        if (auto fault = unkept(node, options)) return std::unexpected(*fault);
        return std::strtod(node.text.c_str(), nullptr);
    } else if constexpr (IsVector<T>::value) {
        if (node.kind != Node::Kind::Array) return invalid_type(node, expectation<T>(), options);
        T out;
        out.reserve(node.items.size());
        for (const auto& item : node.items) {
            auto value = read<typename T::value_type>(item, options);
            if (!value) return std::unexpected(value.error());
            out.push_back(std::move(*value));
        }
        return out;
    } else if constexpr (IsMap<T>::value) {
        if (node.kind != Node::Kind::Object) return invalid_type(node, expectation<T>(), options);
        T out;
        for (const auto& [key, item] : node.members) {
            auto value = read<typename T::mapped_type>(item, options);
            if (!value) return std::unexpected(value.error());
            out[key] = std::move(*value);
        }
        return out;
    } else if constexpr (IsRecord<T>) {
        return read_record<T>(node, options);
    } else {
        static_assert(sizeof(T) == 0, "type has no JSON reading");
    }
}

// Parses a whole text and reads it as T. Stored files refuse keys given twice.
template <class T>
std::expected<T, std::string> read_text(std::string_view text, ParseOptions parse_options = {}) {
    // A value nested past the limit is left unread where no field reads it, under a key the
    // record does not have; anywhere else the text fails with that fault, wherever else it
    // fails too.
    parse_options.deep_values_skipped = true;
    std::string skipped;
    auto node = parse(text, parse_options, &skipped);
    if (!node) return std::unexpected(node.error());
    auto out = read<T>(*node);
    if (!out && !skipped.empty()) return std::unexpected(skipped);
    return out;
}

// Builds the ordered JSON form of a value: record fields in declaration order.
template <class T>
Ordered to_json(const T& value) {
    if constexpr (IsOptional<T>::value) {
        if (!value) return nullptr;
        return to_json(*value);
    } else if constexpr (std::is_same_v<T, Value>) {
        return Ordered(value);
    } else if constexpr (std::is_same_v<T, Ordered>) {
        return value;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                         std::is_arithmetic_v<T>) {
        return Ordered(value);
    } else if constexpr (std::is_convertible_v<T, std::string_view>) {
        return Ordered(std::string(std::string_view(value)));
    } else if constexpr (IsVector<T>::value) {
        Ordered out = Ordered::array();
        for (const auto& item : value) out.push_back(to_json(item));
        return out;
    } else if constexpr (IsMap<T>::value) {
        Ordered out = Ordered::object();
        for (const auto& [k, v] : value) out[k] = to_json(v);
        return out;
    } else if constexpr (IsRecord<T>) {
        Ordered out = Ordered::object();
        auto write_one = [&](const auto& f) {
            using M = std::remove_cvref_t<decltype(value.*(f.member))>;
            if constexpr (IsOptional<M>::value) {
                if (f.omit_none && !(value.*(f.member))) return;
            }
            out[std::string(f.key)] = to_json(value.*(f.member));
        };
        std::apply([&](const auto&... f) { (write_one(f), ...); }, Record<T>::fields);
        return out;
    } else {
        static_assert(sizeof(T) == 0, "type has no JSON writing");
    }
}

// The one writer of JSON texts, nlohmann's, whose bytes are the forms the files and answers
// take. Compact form (command results): no white space at all.
std::expected<std::string, std::string> dump_compact(const Ordered& value);
// Pretty form (stored files): two-space indent, raw UTF-8, no final line break.
std::expected<std::string, std::string> dump_pretty(const Ordered& value);

template <class T>
std::expected<std::string, std::string> to_compact(const T& value) {
    return dump_compact(to_json(value));
}

template <class T>
std::expected<std::string, std::string> to_pretty(const T& value) {
    return dump_pretty(to_json(value));
}

}  // namespace orvane_desktop::json
