// Reading a text that stands exactly in the pretty form this program writes (`to_pretty`):
// the bytes the writer gives for the record it holds, and no others. Such a text is checked
// in one pass without a tree or a copy of its values, and a list of it can be kept as the text
// it is: a file the store wrote itself is taken up and written out again at about the cost of
// copying its bytes (a conversation of 20,000 messages, 9 MB, was 128 ms to read and write
// again value by value). Any other text (compact, by hand, with keys the record lacks, a
// record as an array, an escape the writer does not use) is not in that form, and is read by
// the general rules instead.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/json.h"

namespace orvane_desktop::json {

namespace detail {

// A text in the form append_text writes it; decoded into `out` when given.
bool pretty_text(const char*& at, const char* end, std::string* out);
// An integer written as std::to_chars writes it: digits that fit U, no leading zero, a minus
// sign only before a digit that is not zero.
template <class U>
bool pretty_integer(const char*& at, const char* end, U* out) {
    U value{};
    auto [stop, ec] = std::from_chars(at, end, value);
    if (ec != std::errc()) return false;
    const char* digits = *at == '-' ? at + 1 : at;
    if (*digits == '0' && (stop - digits != 1 || digits != at)) return false;
    at = stop;
    if (out) *out = value;
    return true;
}

// A free-form value as the general writer's pretty form gives it at `indent`.
bool pretty_value(const char*& at, const char* end, std::size_t indent, int depth, Value* out);

inline bool pretty_take(const char*& at, const char* end, char c) {
    if (at == end || *at != c) return false;
    ++at;
    return true;
}

inline bool pretty_take(const char*& at, const char* end, std::string_view piece) {
    if (static_cast<std::size_t>(end - at) < piece.size() ||
        std::memcmp(at, piece.data(), piece.size()) != 0)
        return false;
    at += piece.size();
    return true;
}

// A line break and the spaces of the next line.
inline bool pretty_line(const char*& at, const char* end, std::size_t spaces) {
    if (end - at < static_cast<std::ptrdiff_t>(spaces + 1) || *at != '\n') return false;
    for (const char* s = at + 1; s != at + 1 + spaces; ++s)
        if (*s != ' ') return false;
    at += spaces + 1;
    return true;
}

template <class T>
bool read_pretty_at(const char*& at, const char* end, std::size_t indent, int depth, T* out);

// The field I of record T as it starts its line: its key quoted, a colon and a space.
template <class T, std::size_t I>
constexpr auto pretty_key() {
    constexpr std::string_view key = std::get<I>(Record<T>::fields).key;
    std::array<char, key.size() + 4> head{};
    head[0] = '"';
    for (std::size_t k = 0; k < key.size(); ++k) head[k + 1] = key[k];
    head[key.size() + 1] = '"';
    head[key.size() + 2] = ':';
    head[key.size() + 3] = ' ';
    return head;
}

// The field I of record T at `indent` (the record's own), on a line of its own after the
// comma that ends the one before. Its line's start is compared as one piece of known length.
template <class T, std::size_t I>
bool read_pretty_field(const char*& at, const char* end, std::size_t indent, int depth, T* out) {
    constexpr auto& f = std::get<I>(Record<T>::fields);
    // A field left out when it holds none would make the form depend on the value.
    if constexpr (f.omit_none) {
        return false;
    } else {
        static constexpr auto head = pretty_key<T, I>();
        using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
        if ((I > 0 && !pretty_take(at, end, ',')) || !pretty_line(at, end, indent + 2) ||
            static_cast<std::size_t>(end - at) < head.size() ||
            std::memcmp(at, head.data(), head.size()) != 0)
            return false;
        at += head.size();
        return read_pretty_at(at, end, indent + 2, depth + 1,
                              out ? &(out->*(f.member)) : static_cast<M*>(nullptr));
    }
}

// Reads T from the text at `at` in pretty form at `indent`, by the depth rules of the general
// reading; none kept without `out`. False where the text is not in that form.
template <class T>
bool read_pretty_at(const char*& at, const char* end, std::size_t indent, int depth, T* out) {
    if (depth > scan::MAX_DEPTH) return false;
    if constexpr (IsUnkept<T>::value) {
        return read_pretty_at(at, end, indent, depth, static_cast<typename T::type*>(nullptr));
    } else if constexpr (IsTally<T>::value) {
        using Item = typename T::item_type;
        T tally{.count = 0, .last = {}, .indent = indent + 2};
        if (!pretty_take(at, end, "[]")) {
            if (!pretty_take(at, end, '[')) return false;
            do {
                if (!pretty_line(at, end, indent + 2)) return false;
                const char* start = at;
                if (!read_pretty_at(at, end, indent + 2, depth + 1, static_cast<Item*>(nullptr)))
                    return false;
                tally.last = std::string_view(start, static_cast<std::size_t>(at - start));
                ++tally.count;
            } while (pretty_take(at, end, ','));
            if (!pretty_line(at, end, indent) || !pretty_take(at, end, ']')) return false;
        }
        if (out) *out = tally;
        return true;
    } else if constexpr (IsOptional<T>::value) {
        if (pretty_take(at, end, "null")) {
            if (out) out->reset();
            return true;
        }
        if (!out)
            return read_pretty_at(at, end, indent, depth,
                                  static_cast<typename T::value_type*>(nullptr));
        typename T::value_type value{};
        if (!read_pretty_at(at, end, indent, depth, &value)) return false;
        *out = std::move(value);
        return true;
    } else if constexpr (std::is_same_v<T, Value>) {
        return pretty_value(at, end, indent, depth, out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return pretty_text(at, end, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (pretty_take(at, end, "true")) {
            if (out) *out = true;
            return true;
        }
        if (out) *out = false;
        return pretty_take(at, end, "false");
    } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t> ||
                         std::is_same_v<T, std::int64_t>) {
        return pretty_integer(at, end, out);
    } else if constexpr (IsVector<T>::value) {
        using Item = typename T::value_type;
        if (out) out->clear();
        if (!pretty_take(at, end, "[]")) {
            if (!pretty_take(at, end, '[')) return false;
            do {
                Item* item = out ? &out->emplace_back() : nullptr;
                if (!pretty_line(at, end, indent + 2) ||
                    !read_pretty_at(at, end, indent + 2, depth + 1, item))
                    return false;
            } while (pretty_take(at, end, ','));
            if (!pretty_line(at, end, indent) || !pretty_take(at, end, ']')) return false;
        }
        return true;
    } else if constexpr (IsRecord<T>) {
        if (!pretty_take(at, end, '{')) return false;
        constexpr std::size_t count =
            std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
        bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (read_pretty_field<T, I>(at, end, indent, depth, out) && ...);
        }
        (std::make_index_sequence<count>{});
        return ok && (count == 0 || pretty_line(at, end, indent)) && pretty_take(at, end, '}');
    } else {
        // Other kinds (floats, maps) are not read this way.
        return false;
    }
}

}  // namespace detail

// T read from a whole text in the pretty form `to_pretty` writes for it, or none where the text
// is not exactly that form; the general reading then says what the text holds. A text that
// stood inside another (the last item of a tally) is read at the indent of its first line.
template <class T>
std::optional<T> read_pretty(std::string_view text, std::size_t indent = 0) {
    const char* at = text.data();
    const char* end = at + text.size();
    std::optional<T> out(std::in_place);
    if (detail::read_pretty_at(at, end, indent, 0, &*out) && at == end) return out;
    return std::nullopt;
}

}  // namespace orvane_desktop::json
