/*
 * Checks how records are read from JSON text and written back: the stored-file rules, with error
 * messages that carry positions; optional and omitted fields; pretty and compact output; UTF-8
 * checks on writing; reading a parsed node without positions; parser syntax errors; and the opt-in
 * replacement of lone surrogates. The test structs are bound to JSON through Record
 * specializations whose field tuples set both the output order and the order of the array form.
 */
#include "state/records.h"

#include <gtest/gtest.h>

#include "json/json.h"

using namespace orvane_desktop;

namespace {

// count is optional, so it may be absent or null when read, and a missing value is written as
// null.
struct Inner {
    std::string label;
    std::optional<std::uint32_t> count;
};

struct Counted {
    std::uint64_t count = 0;
    std::int64_t sign = 0;
    std::string text;
};

// env can be dropped from output entirely, while extra holds any JSON value as it stands.
struct Outer {
    std::string name;
    std::vector<Inner> items;
    std::optional<std::map<std::string, std::string>> env;
    json::Value extra;
};

}  // namespace

template <>
struct orvane_desktop::json::Record<Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto fields =
        std::tuple{field("label", &Inner::label), field("count", &Inner::count)};
};

// Field order in the tuple is the order used for writing and the order elements take when the
// record is read from an array.
template <>
struct orvane_desktop::json::Record<Counted> {
    static constexpr std::string_view name = "Counted";
    static constexpr auto fields =
        std::tuple{field("count", &Counted::count), field("sign", &Counted::sign),
                   field("text", &Counted::text)};
};

template <>
struct orvane_desktop::json::Record<Outer> {
    static constexpr std::string_view name = "Outer";
    // field_omit_none leaves env out when it is nullopt but writes it when set, even to an empty
    // map.
    static constexpr auto fields =
        std::tuple{field("name", &Outer::name), field("items", &Outer::items),
                   field_omit_none("env", &Outer::env), field("extra", &Outer::extra)};
};

// Project comes from state/records.h and has five fields. It may be given as an object, where
// unknown keys such as "other" are ignored, or as an array of exactly five elements.
TEST(JsonRecords, reads_records_with_the_stored_file_rules) {
    struct Case {
        const char* text;
        // An empty message means the text must read.
        const char* error;  // empty: reads
    };
    // Columns point at where the reader stopped. For example, the missing-field text is 45
    // characters long and column 45 is its closing brace. 18446744073709551616 is 2^64, one past
    // the u64 maximum, so it falls back to floating point and is refused as a type.
    const Case cases[] = {
        {R"({"id":"p","name":"n","path":"/x","created":1,"last_opened":18446744073709551615,"other":[1,{"a":null}]})",
         ""},
        {R"(["p","n","/x",1,2])", ""},
        {R"(["p","n","/x",1])",
         "invalid length 4, expected struct Project with 5 elements at line 1 column 16"},
        {R"(["p","n","/x",1,2,3])",
         "invalid length 6, expected fewer elements in array at line 1 column 20"},
        {R"({"id":"p","name":"n","path":"/x","created":1})",
         "missing field `last_opened` at line 1 column 45"},
        {R"({"id":"p","name":null,"path":"/x","created":1,"last_opened":2})",
         "invalid type: null, expected a string at line 1 column 21"},
        {R"({"id":"p","name":"n","path":"/x","created":1.0,"last_opened":2})",
         "invalid type: floating point `1.0`, expected u64 at line 1 column 46"},
        {R"({"id":"p","name":"n","path":"/x","created":1e3,"last_opened":2})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 46"},
        {R"({"id":"p","name":"n","path":"/x","created":-1,"last_opened":2})",
         "invalid value: integer `-1`, expected u64 at line 1 column 45"},
        {R"({"id":"p","name":"n","path":"/x","created":18446744073709551616,"last_opened":2})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 63"},
        {R"({"id":"p","id":"q","name":"n","path":"/x","created":1,"last_opened":2})",
         "duplicate field `id` at line 1 column 14"},
        {R"({"id":"p","name":"n","path":"/x","created":1,"last_opened":2} x)",
         "trailing characters at line 1 column 63"},
        {"\"text\"", "invalid type: string \"text\", expected struct Project at line 1 column 6"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        // Duplicate keys are refused here, which is what makes the repeated "id" case fail.
        auto project = json::read_text<Project>(c.text, {.refuse_duplicate_keys = true});
        if (*c.error == '\0') {
            EXPECT_TRUE(project.has_value()) << c.text << " -> " << project.error();
        } else {
            ASSERT_FALSE(project.has_value()) << c.text;
            EXPECT_EQ(project.error(), c.error) << c.text;
        }
    }
}

// An absent key and an explicit null both leave agent_id empty. Writing then puts agent_id last,
// as null, following declaration order rather than input order.
TEST(JsonRecords, optional_fields_may_be_absent_or_null_and_are_written_as_null) {
    auto config = json::read_text<state::AgentConfig>(R"({"name":"a","model":"m","api_key":""})");
    ASSERT_TRUE(config.has_value());
    EXPECT_FALSE(config->agent_id);
    EXPECT_EQ(*json::to_compact(*config),
              R"({"name":"a","model":"m","api_key":"","agent_id":null})");
    auto with_null = json::read_text<state::AgentConfig>(
        R"({"agent_id":null,"name":"a","model":"m","api_key":""})");
    ASSERT_TRUE(with_null.has_value());
    EXPECT_FALSE(with_null->agent_id);
}

TEST(JsonRecords, writes_pretty_files_in_declaration_order_with_raw_utf8) {
    Outer outer{"caf\xC3\xA9 \xF0\x9F\xA4\x96 \"q\" \\ \x01",
                {{"a", 3}, {"b", std::nullopt}},
                std::nullopt,
                json::Value::parse(R"({"z":1,"a":[],"m":{}})")};
    EXPECT_EQ(*json::to_pretty(outer),
              "{\n"
              "  \"name\": \"caf\xC3\xA9 \xF0\x9F\xA4\x96 \\\"q\\\" \\\\ \\u0001\",\n"
              "  \"items\": [\n"
              "    {\n      \"label\": \"a\",\n      \"count\": 3\n    },\n"
              "    {\n      \"label\": \"b\",\n      \"count\": null\n    }\n"
              "  ],\n"
              "  \"extra\": {\n    \"a\": [],\n    \"m\": {},\n    \"z\": 1\n  }\n"
              "}");
    // Setting env, even to an empty map, makes it appear as {}, and the cleared items are written
    // as [].
    outer.env = std::map<std::string, std::string>{};
    outer.items.clear();
    EXPECT_EQ(*json::to_compact(outer),
              R"({"name":"caf)"
              "\xC3\xA9 \xF0\x9F\xA4\x96"
              R"( \"q\" \\ \u0001","items":[],"env":{},"extra":{"a":[],"m":{},"z":1}})");
}

// 0xC3 at index 3 starts a two-byte sequence, so the byte after it, '(' (0x28) at index 4, is the
// one reported.
TEST(JsonRecords, refuses_text_that_is_not_utf8_when_writing) {
    EXPECT_EQ(json::to_compact(std::string("ok \xC3(")).error(),
              "[json.exception.type_error.316] invalid UTF-8 byte at index 4: 0x28");
    state::AgentConfig config{"\xFF", "m", "k", std::nullopt};
    EXPECT_FALSE(json::to_pretty(config).has_value());
}

// With positions off, messages lose their "at line … column" suffix. A nested Inner may be read
// from an array such as ["l",7] or from an object that lacks count.
TEST(JsonRecords, reads_arguments_without_positions_and_nested_records_as_arrays) {
    auto node = json::parse(R"({"name":"n","items":[["l",7],{"label":"m"}],"extra":null})");
    ASSERT_TRUE(node.has_value());
    auto outer = json::read<Outer>(*node, {.positions = false});
    ASSERT_TRUE(outer.has_value()) << outer.error();
    EXPECT_EQ(outer->items[0].count, 7u);
    EXPECT_TRUE(outer->extra.is_null());

    // 4294967296 is 2^32, one past the u32 maximum, so it is refused as a value rather than as a
    // type.
    auto bad = json::parse(R"({"name":"n","items":[{"label":"m","count":4294967296}],"extra":1})");
    auto refused = json::read<Outer>(*bad, {.positions = false});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "invalid value: integer `4294967296`, expected u32");
    // extra may hold null but must still be present, unlike the optional env.
    auto missing =
        json::read<Outer>(*json::parse(R"({"name":"n","items":[]})"), {.positions = false});
    EXPECT_EQ(missing.error(), "missing field `extra`");
}

TEST(JsonParse, reports_syntax_errors_with_line_and_column) {
    const std::pair<const char*, const char*> cases[] = {
        {"{\n  \"a\": trux\n}", "expected ident at line 2 column 11"},
        {"[1,]", "trailing comma at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
    };
    for (const auto& [text, error] : cases) {
        auto node = json::parse(text);
        ASSERT_FALSE(node.has_value()) << text;
        EXPECT_EQ(node.error(), error) << text;
    }
    auto ok = json::parse("  {\"k\": \"\\u00e9\\ud83e\\udd16\"}  \n");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->find("k")->text, "\xC3\xA9\xF0\x9F\xA4\x96");
}

TEST(JsonParse, reads_half_a_surrogate_pair_as_the_replacement_character_when_asked) {
    // Each unpaired half becomes U+FFFD (EF BF BD). When a leading half is followed by an escape
    // that cannot pair with it, only the leading half is replaced and the next escape is read
    // normally. With two leading halves, the second one pairs with the trailing half.
    const std::pair<const char*, const char*> cases[] = {
        {R"("cut \ud83d")", "cut \xEF\xBF\xBD"},
        {R"("\ude00 cut")", "\xEF\xBF\xBD cut"},
        {R"("\ud83d\u0041")",
         "\xEF\xBF\xBD"
         "A"},
        {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [text, read] : cases) {
        auto node = json::parse(text, {.lone_surrogates_replaced = true});
        ASSERT_TRUE(node.has_value()) << text << ": " << node.error();
        EXPECT_EQ(node->text, read) << text;
    }
    // Under default options a lone surrogate is still a syntax error.
    EXPECT_FALSE(json::parse(R"("\ud83d")").has_value()) << "refused unless asked";
}
