// Every text the JSON layer gives, pinned byte for byte: what a stored file, a command's
// argument, a settings file or a runtime answer reads as (written again in compact or pretty
// form), or the error that refuses it, with its line and column.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "history/history.h"
#include "json/json.h"
#include "settings/settings.h"
#include "state/records.h"

using namespace orvane_desktop;

namespace {

// Picks which reader and writer answer_of applies to a case's text. Each value has exactly one
// branch in answer_of's switch, so a new value needs a new branch there; otherwise the text falls
// through to the empty result, which matches no answer.
enum class As {
    // Stored, Pretty, Settings and Project are all read straight from the text with duplicate keys
    // refused. Their refusals therefore carry a line and column counted over the raw text.
    Stored,    // a conversation file, answered as a command answers it
    Pretty,    // a conversation file, written again as the store writes it
    // A message is parsed into a node first and then read with positions turned off. A refusal
    // from the parse keeps its line and column, while a refusal from reading the node has none, as
    // the Argument cases show.
    Argument,  // a message given to a command
    Settings,  // the settings file
    Project,   // a project of the project list
    // The only kind parsed with lone surrogates replaced rather than refused. It is then read from
    // the node with default options, whose refusals still carry positions.
    Runtime,   // an answer line of the agent runtime
};

// One pinned exchange: the test feeds text through answer_of for the kind given by as and compares
// the result with answer byte for byte.
struct Case {
    As as;
    // Built from a string literal through the const char* constructor, so the view ends at the
    // first NUL byte. The case whose literal holds \x00 is therefore read only up to the T before
    // it, which is why its answer is EOF inside a string at column 20.
    std::string_view text;
    // Both prefixes are followed by one space, so the empty string from answer_of's fallback can
    // never equal an answer.
    std::string_view answer;  // "ok " and the value written again, or "err " and the refusal
};

// Turns a read result into the compared answer. A failed read gives its own error; a successful
// one is written again, and a failure of that writing is reported with the same "err " prefix, so
// an answer does not tell which stage refused.
template <class T>
std::string written(const std::expected<T, std::string>& read, bool pretty = false) {
    // The read is checked first because the value is dereferenced below only when present.
    if (!read) return "err " + read.error();
    // The cases show the two forms. Pretty uses two-space indents, ": " between key and value, and
    // keeps empty containers on one line as []. Compact has no spaces or newlines at all.
    auto text = pretty ? json::to_pretty(*read) : json::to_compact(*read);
    // Writing can fail on its own after a good read; its error becomes the answer in the same form
    // as a reading error.
    return text ? "ok " + *text : "err " + text.error();
}

// Chooses the parse options and the target type for a kind, reads the text and hands the result to
// written. T is deduced from each read call, so each branch writes back the type it read.
std::string answer_of(As as, std::string_view text) {
    // Options shared by every on-disk kind. A repeated key is refused at any depth, not only among
    // the target struct's fields. Examples are the doubled "a" inside args (column 165) and inside
    // the ignored "other" field (column 84, where "{" at 75 is followed by the second "a" key
    // ending at 84).
    constexpr json::ParseOptions stored{.refuse_duplicate_keys = true};
    switch (as) {
        // The Stored cases show the shape rules. Unknown fields such as "extra" or "other" are
        // dropped. Optional fields absent from the text come out as null. The array form, with
        // fields in declared order and exactly seven of them, is accepted but written back as an
        // object.
        case As::Stored:
            return written(json::read_text<Conversation>(text, stored));
        // Same read as Stored; only the written form differs. Each successful Stored case has a
        // Pretty twin holding the same values laid out over lines.
        case As::Pretty:
            return written(json::read_text<Conversation>(text, stored), true);
        // Parse errors are returned directly here because written only accepts the result of a
        // typed read, not a parse result.
        case As::Argument: {
            // Parsed with default options. A repeated "id" is still refused, reported as a
            // duplicate field of ChatMessage when the node is read.
            auto node = json::parse(text);
            if (!node) return "err " + node.error();
            // With positions off, a reading refusal is a bare message such as "err missing field
            // `content`", with no "at line" suffix.
            return written(json::read<history::ChatMessage>(*node, {.positions = false}));
        }
        // Settings are read like a stored file but always written pretty. camelCase keys are kept.
        // env keys come out sorted, so B then A becomes A then B. An absent env is written as
        // null, while an absent theme is refused at the closing brace. A server given as a
        // five-element array is accepted and written as an object.
        case As::Settings:
            return written(json::read_text<OrvaneDesktopSettings>(text, stored), true);
        // Projects use the stored options and compact output. A five-element array is accepted,
        // unknown fields such as "other" are ignored, and a missing last_opened is refused.
        case As::Project:
            return written(json::read_text<Project>(text, stored));
        case As::Runtime: {
            auto node = json::parse(text, {.lone_surrogates_replaced = true});
            if (!node) return "err " + node.error();
            // Read with default options, whose refusals keep positions, e.g. a string id at column
            // 9. Keys inside result are written sorted. An absent result or error is written as
            // null. An array [id, result, error] is accepted, and extra fields are dropped.
            return written(json::read<RuntimeResponse>(*node));
        }
    }
    // Reached only when as holds no enumerator value; the empty string then fails against any
    // answer.
    return {};
}

const Case CASES[] = {
    {As::Stored, "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[]}",
     "ok "
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[],\"project_"
     "id\":null,\"distro\":null}"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3},{\"id\":\"m2\",\"role\":\"assistant\","
     "\"content\":\"caf\xC3\xA9 \\u00e9 \\ud83d\\ude00 \\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u0001 "
     "\\u001f \x7F "
     "\xE2\x9C\x93\",\"timestamp\":18446744073709551615,\"model\":\"gpt\",\"tool_calls\":[{\"tool_"
     "name\":\"t\",\"server_name\":\"s\",\"args\":{\"z\":[1,-2,0.1,1e5,-0.0,1.5e300,2.5E-3,"
     "18446744073709551615,-9223372036854775808],\"a\":{\"y\":null,\"x\":true,\"b\":false},"
     "\"\xC3\xA9\":\"\\u00e9\"},\"result\":\"r\",\"duration_ms\":9},{\"tool_name\":\"u\",\"args\":"
     "null}],\"attachments\":[{\"name\":\"a.txt\",\"path\":\"/a.txt\",\"mime_type\":\"text/"
     "plain\",\"size\":3}]}],\"project_id\":\"p\",\"distro\":null}",
     "ok "
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"model\":null,\"tool_calls\":null,"
     "\"attachments\":null},{\"id\":\"m2\",\"role\":\"assistant\",\"content\":\"caf\xC3\xA9 "
     "\xC3\xA9 \xF0\x9F\x98\x80 \\\" \\\\ / \\b\\f\\n\\r\\t \\u0001 \\u001f \x7F "
     "\xE2\x9C\x93\",\"timestamp\":18446744073709551615,\"model\":\"gpt\",\"tool_calls\":[{\"tool_"
     "name\":\"t\",\"server_name\":\"s\",\"args\":{\"a\":{\"b\":false,\"x\":true,\"y\":null},\"z\":"
     "[1,-2,0.1,100000.0,-0.0,1.5e+300,0.0025,18446744073709551615,-9223372036854775808],"
     "\"\xC3\xA9\":\"\xC3\xA9\"},\"result\":\"r\",\"duration_ms\":9},{\"tool_name\":\"u\",\"server_"
     "name\":null,\"args\":null,\"result\":null,\"duration_ms\":null}],\"attachments\":[{\"name\":"
     "\"a.txt\",\"path\":\"/a.txt\",\"mime_type\":\"text/"
     "plain\",\"size\":3}]}],\"project_id\":\"p\",\"distro\":null}"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"model\":null,\"tool_calls\":null,"
     "\"attachments\":null,\"extra\":{\"deep\":[1,2,{\"k\":\"v\"}]}}]}",
     "ok "
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"model\":null,\"tool_calls\":null,"
     "\"attachments\":null}],\"project_id\":null,\"distro\":null}"},
    {As::Stored,
     "[\"c\",\"T\",1,2,[[\"m\",\"user\",\"hi\",3,null,[[\"t\",null,{\"b\":1,\"a\":2},null,null]],"
     "null]],null,\"d\"]",
     "ok "
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"model\":null,\"tool_calls\":[{\"tool_"
     "name\":\"t\",\"server_name\":null,\"args\":{\"a\":2,\"b\":1},\"result\":null,\"duration_ms\":"
     "null}],\"attachments\":null}],\"project_id\":null,\"distro\":\"d\"}"},
    {As::Stored,
     "  \n\t{ \"id\" : \"c\" , \"title\" : \"T\" , \"created_at\" : 1 , \"updated_at\" : 2 , "
     "\"messages\" : [ ] }\r\n ",
     "ok "
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[],\"project_"
     "id\":null,\"distro\":null}"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"tool_name\":\"t\","
     "\"args\":{\"text\":"
     "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\n\\n\\n\"}}]}]}",
     "ok "
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"model\":null,\"tool_calls\":[{\"tool_"
     "name\":\"t\",\"server_name\":null,\"args\":{\"text\":"
     "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\n\\n\\n\"},"
     "\"result\":null,\"duration_ms\":null}],\"attachments\":null}],\"project_id\":null,\"distro\":"
     "null}"},
    {As::Pretty, "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[]}",
     "ok {\n  \"id\": \"c\",\n  \"title\": \"T\",\n  \"created_at\": 1,\n  \"updated_at\": 2,\n  "
     "\"messages\": [],\n  \"project_id\": null,\n  \"distro\": null\n}"},
    {As::Pretty,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3},{\"id\":\"m2\",\"role\":\"assistant\","
     "\"content\":\"caf\xC3\xA9 \\u00e9 \\ud83d\\ude00 \\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u0001 "
     "\\u001f \x7F "
     "\xE2\x9C\x93\",\"timestamp\":18446744073709551615,\"model\":\"gpt\",\"tool_calls\":[{\"tool_"
     "name\":\"t\",\"server_name\":\"s\",\"args\":{\"z\":[1,-2,0.1,1e5,-0.0,1.5e300,2.5E-3,"
     "18446744073709551615,-9223372036854775808],\"a\":{\"y\":null,\"x\":true,\"b\":false},"
     "\"\xC3\xA9\":\"\\u00e9\"},\"result\":\"r\",\"duration_ms\":9},{\"tool_name\":\"u\",\"args\":"
     "null}],\"attachments\":[{\"name\":\"a.txt\",\"path\":\"/a.txt\",\"mime_type\":\"text/"
     "plain\",\"size\":3}]}],\"project_id\":\"p\",\"distro\":null}",
     "ok {\n  \"id\": \"c\",\n  \"title\": \"T\",\n  \"created_at\": 1,\n  \"updated_at\": 2,\n  "
     "\"messages\": [\n    {\n      \"id\": \"m\",\n      \"role\": \"user\",\n      \"content\": "
     "\"hi\",\n      \"timestamp\": 3,\n      \"model\": null,\n      \"tool_calls\": null,\n      "
     "\"attachments\": null\n    },\n    {\n      \"id\": \"m2\",\n      \"role\": "
     "\"assistant\",\n      \"content\": \"caf\xC3\xA9 \xC3\xA9 \xF0\x9F\x98\x80 \\\" \\\\ / "
     "\\b\\f\\n\\r\\t \\u0001 \\u001f \x7F \xE2\x9C\x93\",\n      \"timestamp\": "
     "18446744073709551615,\n      \"model\": \"gpt\",\n      \"tool_calls\": [\n        {\n       "
     "   \"tool_name\": \"t\",\n          \"server_name\": \"s\",\n          \"args\": {\n         "
     "   \"a\": {\n              \"b\": false,\n              \"x\": true,\n              \"y\": "
     "null\n            },\n            \"z\": [\n              1,\n              -2,\n            "
     "  0.1,\n              100000.0,\n              -0.0,\n              1.5e+300,\n              "
     "0.0025,\n              18446744073709551615,\n              -9223372036854775808\n           "
     " ],\n            \"\xC3\xA9\": \"\xC3\xA9\"\n          },\n          \"result\": \"r\",\n    "
     "      \"duration_ms\": 9\n        },\n        {\n          \"tool_name\": \"u\",\n          "
     "\"server_name\": null,\n          \"args\": null,\n          \"result\": null,\n          "
     "\"duration_ms\": null\n        }\n      ],\n      \"attachments\": [\n        {\n          "
     "\"name\": \"a.txt\",\n          \"path\": \"/a.txt\",\n          \"mime_type\": "
     "\"text/plain\",\n          \"size\": 3\n        }\n      ]\n    }\n  ],\n  \"project_id\": "
     "\"p\",\n  \"distro\": null\n}"},
    {As::Pretty,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"model\":null,\"tool_calls\":null,"
     "\"attachments\":null,\"extra\":{\"deep\":[1,2,{\"k\":\"v\"}]}}]}",
     "ok {\n  \"id\": \"c\",\n  \"title\": \"T\",\n  \"created_at\": 1,\n  \"updated_at\": 2,\n  "
     "\"messages\": [\n    {\n      \"id\": \"m\",\n      \"role\": \"user\",\n      \"content\": "
     "\"hi\",\n      \"timestamp\": 3,\n      \"model\": null,\n      \"tool_calls\": null,\n      "
     "\"attachments\": null\n    }\n  ],\n  \"project_id\": null,\n  \"distro\": null\n}"},
    {As::Pretty,
     "[\"c\",\"T\",1,2,[[\"m\",\"user\",\"hi\",3,null,[[\"t\",null,{\"b\":1,\"a\":2},null,null]],"
     "null]],null,\"d\"]",
     "ok {\n  \"id\": \"c\",\n  \"title\": \"T\",\n  \"created_at\": 1,\n  \"updated_at\": 2,\n  "
     "\"messages\": [\n    {\n      \"id\": \"m\",\n      \"role\": \"user\",\n      \"content\": "
     "\"hi\",\n      \"timestamp\": 3,\n      \"model\": null,\n      \"tool_calls\": [\n        "
     "{\n          \"tool_name\": \"t\",\n          \"server_name\": null,\n          \"args\": "
     "{\n            \"a\": 2,\n            \"b\": 1\n          },\n          \"result\": null,\n  "
     "        \"duration_ms\": null\n        }\n      ],\n      \"attachments\": null\n    }\n  "
     "],\n  \"project_id\": null,\n  \"distro\": \"d\"\n}"},
    {As::Pretty,
     "  \n\t{ \"id\" : \"c\" , \"title\" : \"T\" , \"created_at\" : 1 , \"updated_at\" : 2 , "
     "\"messages\" : [ ] }\r\n ",
     "ok {\n  \"id\": \"c\",\n  \"title\": \"T\",\n  \"created_at\": 1,\n  \"updated_at\": 2,\n  "
     "\"messages\": [],\n  \"project_id\": null,\n  \"distro\": null\n}"},
    {As::Pretty,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"tool_name\":\"t\","
     "\"args\":{\"text\":"
     "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\n\\n\\n\"}}]}]}",
     "ok {\n  \"id\": \"c\",\n  \"title\": \"T\",\n  \"created_at\": 1,\n  \"updated_at\": 2,\n  "
     "\"messages\": [\n    {\n      \"id\": \"m\",\n      \"role\": \"user\",\n      \"content\": "
     "\"hi\",\n      \"timestamp\": 3,\n      \"model\": null,\n      \"tool_calls\": [\n        "
     "{\n          \"tool_name\": \"t\",\n          \"server_name\": null,\n          \"args\": "
     "{\n            \"text\": "
     "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\n\\n\\n\"\n        "
     "  },\n          \"result\": null,\n          \"duration_ms\": null\n        }\n      ],\n    "
     "  \"attachments\": null\n    }\n  ],\n  \"project_id\": null,\n  \"distro\": null\n}"},
    {As::Stored, "", "err EOF while parsing a value at line 1 column 0"},
    {As::Stored, "   ", "err EOF while parsing a value at line 1 column 3"},
    {As::Stored, "{", "err EOF while parsing an object at line 1 column 1"},
    {As::Stored, "{\"id\"", "err EOF while parsing an object at line 1 column 5"},
    {As::Stored, "{\"id\":", "err EOF while parsing a value at line 1 column 6"},
    {As::Stored, "{\"id\":\"c\"", "err EOF while parsing an object at line 1 column 9"},
    {As::Stored, "{\"id\":\"c\",", "err EOF while parsing an object at line 1 column 10"},
    {As::Stored, "\"text\"",
     "err invalid type: string \"text\", expected struct Conversation at line 1 column 6"},
    {As::Stored, "[]",
     "err invalid length 0, expected struct Conversation with 7 elements at line 1 column 2"},
    {As::Stored, "[1]", "err invalid type: integer `1`, expected a string at line 1 column 2"},
    {As::Stored, "null", "err invalid type: null, expected struct Conversation at line 1 column 4"},
    {As::Stored, "42",
     "err invalid type: integer `42`, expected struct Conversation at line 1 column 2"},
    {As::Stored, "true",
     "err invalid type: boolean `true`, expected struct Conversation at line 1 column 4"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[]} x",
     "err trailing characters at line 1 column 68"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[]}{}",
     "err trailing characters at line 1 column 67"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[],}",
     "err trailing comma at line 1 column 66"},
    {As::Stored, "{\"id\":\"c\",}", "err trailing comma at line 1 column 10"},
    {As::Stored, "{,}", "err key must be a string at line 1 column 2"},
    {As::Stored, "{\"id\":\"c\" \"title\":\"T\"}", "err expected `,` or `}` at line 1 column 11"},
    {As::Stored, "{\"id\" \"c\"}", "err expected `:` at line 1 column 7"},
    {As::Stored, "{id:\"c\"}", "err key must be a string at line 1 column 2"},
    {As::Stored,
     "{\"id\":\"c\",\"id\":\"d\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[]"
     "}",
     "err duplicate field `id` at line 1 column 14"},
    {As::Stored, "{\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[]}",
     "err missing field `id` at line 1 column 57"},
    {As::Stored, "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2}",
     "err missing field `messages` at line 1 column 52"},
    {As::Stored, "{\"id\":null,\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[]}",
     "err invalid type: null, expected a string at line 1 column 10"},
    {As::Stored, "{\"id\":1,\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[]}",
     "err invalid type: integer `1`, expected a string at line 1 column 7"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":[\"T\"],\"created_at\":1,\"updated_at\":2,\"messages\":[]}",
     "err invalid type: sequence, expected a string at line 1 column 23"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":{\"t\":1},\"created_at\":1,\"updated_at\":2,\"messages\":[]}",
     "err invalid type: map, expected a string at line 1 column 25"},
    {As::Stored, "{\"id\":\"c\",\"title\":true,\"created_at\":1,\"updated_at\":2,\"messages\":[]}",
     "err invalid type: boolean `true`, expected a string at line 1 column 22"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":-1,\"updated_at\":2,\"messages\":[]}",
     "err invalid value: integer `-1`, expected u64 at line 1 column 37"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1.5,\"updated_at\":2,\"messages\":[]}",
     "err invalid type: floating point `1.5`, expected u64 at line 1 column 38"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1e2,\"updated_at\":2,\"messages\":[]}",
     "err invalid type: floating point `100.0`, expected u64 at line 1 column 38"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":18446744073709551616,\"updated_at\":2,"
     "\"messages\":[]}",
     "err invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 55"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":123456789012345678901234567890,\"updated_at\":2,"
     "\"messages\":[]}",
     "err invalid type: floating point `1.2345678901234568e+29`, expected u64 at line 1 column 65"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":\"1\",\"updated_at\":2,\"messages\":[]}",
     "err invalid type: string \"1\", expected u64 at line 1 column 38"},
    {As::Stored, "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":{}}",
     "err invalid type: map, expected a sequence at line 1 column 65"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":null}",
     "err invalid type: null, expected a sequence at line 1 column 67"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[\"m\"]}",
     "err invalid type: string \"m\", expected struct ChatMessage at line 1 column 67"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3},{\"id\":\"m\",\"role\":\"user\","
     "\"timestamp\":3}]}",
     "err missing field `content` at line 1 column 156"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":{}}]}",
     "err invalid type: map, expected a sequence at line 1 column 132"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"tool_name\":\"t\"}]}]"
     "}",
     "err missing field `args` at line 1 column 148"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"args\":1}]}]}",
     "err missing field `tool_name` at line 1 column 141"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"tool_name\":\"t\","
     "\"args\":1,\"duration_ms\":-5}]}]}",
     "err invalid value: integer `-5`, expected u64 at line 1 column 173"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"attachments\":[[\"a\",\"b\",\"c\"]]}]"
     "}",
     "err invalid length 3, expected struct Attachment with 4 elements at line 1 column 145"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"attachments\":[[\"a\",\"b\",\"c\",1,2]"
     "]}]}",
     "err invalid length 5, expected fewer elements in array at line 1 column 149"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"attachments\":[{\"name\":\"a\","
     "\"path\":\"b\",\"mime_type\":\"c\",\"size\":1,\"size\":2}]}]}",
     "err duplicate field `size` at line 1 column 186"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"model\":\"a\",\"model\":\"b\"}]}",
     "err duplicate field `model` at line 1 column 136"},
    {As::Stored, "[\"c\",\"T\",1]",
     "err invalid length 3, expected struct Conversation with 7 elements at line 1 column 11"},
    {As::Stored, "[\"c\",\"T\",1,2,[],null,null,null]",
     "err invalid length 8, expected fewer elements in array at line 1 column 31"},
    {As::Stored, "[\"c\",\"T\",1,2,[]]",
     "err invalid length 5, expected struct Conversation with 7 elements at line 1 column 16"},
    {As::Stored, "[\"c\",\"T\",1,2,{}]",
     "err invalid type: map, expected a sequence at line 1 column 15"},
    {As::Stored, "{\"id\":\"c\\x\"}", "err invalid escape at line 1 column 10"},
    {As::Stored, "{\"id\":\"c\\u12\"}", "err invalid escape at line 1 column 13"},
    {As::Stored, "{\"id\":\"c\\u12g4\"}", "err invalid escape at line 1 column 13"},
    {As::Stored, "{\"id\":\"\\ud800\"}",
     "err lone leading surrogate in hex escape at line 1 column 13"},
    {As::Stored, "{\"id\":\"\\udc00\"}",
     "err lone trailing surrogate in hex escape at line 1 column 13"},
    {As::Stored, "{\"id\":\"\\ud800\\u0041\"}",
     "err lone leading surrogate in hex escape at line 1 column 19"},
    {As::Stored,
     "{\"id\":\"a\x01"
     "b\"}",
     "err control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
    {As::Stored, "{\"id\":\"a\nb\"}",
     "err control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {As::Stored, "{\"id\":\"abc", "err EOF while parsing a string at line 1 column 10"},
    {As::Stored, "{\"id\":\"abc\\", "err EOF while parsing a string at line 1 column 11"},
    {As::Stored, "{\"id\":\"\\u", "err EOF while parsing a string at line 1 column 9"},
    {As::Stored, "[01]", "err invalid number at line 1 column 3"},
    {As::Stored, "[-]", "err invalid number at line 1 column 3"},
    {As::Stored, "[1.]", "err invalid number at line 1 column 4"},
    {As::Stored, "[1e]", "err invalid number at line 1 column 4"},
    {As::Stored, "[1e+]", "err invalid number at line 1 column 5"},
    {As::Stored, "[-a]", "err invalid number at line 1 column 3"},
    {As::Stored, "[.5]", "err expected value at line 1 column 2"},
    {As::Stored, "[+1]", "err expected value at line 1 column 2"},
    {As::Stored, "[1,]", "err trailing comma at line 1 column 3"},
    {As::Stored, "[1 2]", "err expected `,` or `]` at line 1 column 4"},
    {As::Stored, "[nul]", "err EOF while parsing a value at line 1 column 5"},
    {As::Stored, "[tru]", "err EOF while parsing a value at line 1 column 5"},
    {As::Stored, "[falsy]", "err expected ident at line 1 column 6"},
    {As::Stored, "[n", "err EOF while parsing a value at line 1 column 2"},
    {As::Stored, "[t", "err EOF while parsing a value at line 1 column 2"},
    {As::Stored, "[NaN]", "err expected value at line 1 column 2"},
    {As::Stored, "[Infinity]", "err expected value at line 1 column 2"},
    {As::Stored, "{\"a\":1}", "err missing field `id` at line 1 column 7"},
    {As::Stored, "{\"a\":[1,2,3,{\"b\":\"c\"}]}", "err missing field `id` at line 1 column 23"},
    {As::Stored,
     "{\n  \"id\": \"c\",\n  \"title\": \"T\",\n  \"created_at\": 1,\n  \"updated_at\": 2,\n  "
     "\"messages\": [\n    {\n      \"id\": \"m\",\n      \"role\": 5\n    }\n  ]\n}",
     "err invalid type: integer `5`, expected a string at line 9 column 15"},
    {As::Stored,
     "{\n  \"id\": \"c\",\n  \"title\": \"T\",\n  \"created_at\": 1,\n  \"updated_at\": 2,\n  "
     "\"messages\": [\n    {\n      \"id\": \"m\",\n      \"role\": \"user\",\n      \"content\": "
     "\"x\",\n      \"timestamp\": 1\n    },\n  ]\n}",
     "err trailing comma at line 13 column 2"},
    {As::Stored,
     "{\n  \"id\": \"c\",\n  \"title\": \"T\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80x\" x\n}",
     "err expected `,` or `}` at line 3 column 20"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[],\"distro\":"
     "5}",
     "err invalid type: integer `5`, expected a string at line 1 column 76"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[],\"project_"
     "id\":[]}",
     "err invalid type: sequence, expected a string at line 1 column 81"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"tool_name\":\"t\","
     "\"args\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}]}]}",
     "err recursion limit exceeded at line 1 column 279"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"tool_name\":\"t\","
     "\"args\":{\"a\":1,\"a\":2}}]}]}",
     "err duplicate field `a` at line 1 column 165"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[],\"other\":[[["
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]]]]]]]]]]]]]]]]]]]]]]]]]}",
     "ok "
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[],\"project_"
     "id\":null,\"distro\":null}"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[],\"other\":[[["
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]]]]]]]]]]]]]]]]]]]]]]]]}",
     "err recursion limit exceeded at line 1 column 202"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[],\"other\":{"
     "\"a\":1,\"a\":2}}",
     "err duplicate field `a` at line 1 column 84"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"tool_name\":\"t\","
     "\"args\":[1e400]}]}]}",
     "err invalid value: number `1e400` in field `args`, expected a number within the range of f64 "
     "at line 1 column 161"},
    {As::Stored,
     "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{\"id\":\"m\","
     "\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"tool_name\":\"t\","
     "\"args\":{\"n\":-123456789012345678901234567890}}]}]}",
     "err invalid value: integer `-123456789012345678901234567890` in field `args`, expected an "
     "integer of at most 64 bits at line 1 column 191"},
    {As::Stored, "{\"id\":\"\xFF\"}", "err invalid unicode code point at line 1 column 8"},
    {As::Stored, "{\"id\":\"\xC3(\"}", "err invalid unicode code point at line 1 column 8"},
    {As::Stored, "{\"id\":\"\xED\xA0\x80\"}", "err invalid unicode code point at line 1 column 8"},
    {As::Stored, "{\"id\":\"\xC3\"}", "err invalid unicode code point at line 1 column 8"},
    {As::Stored, "{\"id\":\"c\",\"title\":\"\xE2\x82\"}",
     "err invalid unicode code point at line 1 column 20"},
    {As::Stored, "{\"id\":\"c\",\"title\":\"T\x00\"}",
     "err EOF while parsing a string at line 1 column 20"},
    {As::Argument, "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3}",
     "ok "
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"model\":null,\"tool_"
     "calls\":null,\"attachments\":null}"},
    {As::Argument,
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"extra\":[1,{\"k\":null}]"
     ",\"model\":null}",
     "ok "
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"model\":null,\"tool_"
     "calls\":null,\"attachments\":null}"},
    {As::Argument, "[\"m\",\"user\",\"hi\",3,null,null,null]",
     "ok "
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"model\":null,\"tool_"
     "calls\":null,\"attachments\":null}"},
    {As::Argument,
     "[\"m\",\"user\",\"hi\",3,\"gpt\",[[\"t\",\"s\",[1],\"r\",5]],[[\"a\",\"/a\",\"text/"
     "plain\",1]]]",
     "ok "
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"model\":\"gpt\",\"tool_"
     "calls\":[{\"tool_name\":\"t\",\"server_name\":\"s\",\"args\":[1],\"result\":\"r\",\"duration_"
     "ms\":5}],\"attachments\":[{\"name\":\"a\",\"path\":\"/a\",\"mime_type\":\"text/"
     "plain\",\"size\":1}]}"},
    {As::Argument, "[\"m\",\"user\",\"hi\",3]",
     "err invalid length 4, expected struct ChatMessage with 7 elements"},
    {As::Argument, "[\"m\",\"user\",\"hi\",3,null,null,null,null]",
     "err invalid length 8, expected fewer elements in array"},
    {As::Argument, "\"just text\"",
     "err invalid type: string \"just text\", expected struct ChatMessage"},
    {As::Argument, "5", "err invalid type: integer `5`, expected struct ChatMessage"},
    {As::Argument, "null", "err invalid type: null, expected struct ChatMessage"},
    {As::Argument, "true", "err invalid type: boolean `true`, expected struct ChatMessage"},
    {As::Argument, "{}", "err missing field `id`"},
    {As::Argument, "[]", "err invalid length 0, expected struct ChatMessage with 7 elements"},
    {As::Argument, "{\"id\":\"m\",\"role\":\"user\",\"timestamp\":3}",
     "err missing field `content`"},
    {As::Argument, "{\"id\":\"m\",\"role\":\"user\",\"content\":1,\"timestamp\":3}",
     "err invalid type: integer `1`, expected a string"},
    {As::Argument, "{\"id\":\"m\",\"role\":\"user\",\"content\":\"c\",\"timestamp\":-3}",
     "err invalid value: integer `-3`, expected u64"},
    {As::Argument, "{\"id\":\"m\",\"role\":\"user\",\"content\":\"c\",\"timestamp\":3.0}",
     "err invalid type: floating point `3.0`, expected u64"},
    {As::Argument, "{\"id\":\"m\",\"role\":\"user\",\"content\":\"c\",\"timestamp\":\"3\"}",
     "err invalid type: string \"3\", expected u64"},
    {As::Argument,
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"tool_"
     "name\":\"t\",\"args\":{\"b\":[2,1],\"a\":\"x\"}}]}",
     "ok "
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"model\":null,\"tool_"
     "calls\":[{\"tool_name\":\"t\",\"server_name\":null,\"args\":{\"a\":\"x\",\"b\":[2,1]},"
     "\"result\":null,\"duration_ms\":null}],\"attachments\":null}"},
    {As::Argument,
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"tool_"
     "name\":\"t\",\"args\":1e400}]}",
     "err invalid value: number `1e400` in field `args`, expected a number within the range of "
     "f64"},
    {As::Argument,
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"tool_"
     "name\":\"t\",\"args\":99999999999999999999}]}",
     "err invalid value: integer `99999999999999999999` in field `args`, expected an integer of at "
     "most 64 bits"},
    {As::Argument,
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":[{\"tool_"
     "name\":\"t\"}]}",
     "err missing field `args`"},
    {As::Argument,
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"tool_calls\":\"x\"}",
     "err invalid type: string \"x\", expected a sequence"},
    {As::Argument,
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"attachments\":[{"
     "\"name\":\"a\",\"path\":\"b\",\"mime_type\":\"c\",\"size\":-1}]}",
     "err invalid value: integer `-1`, expected u64"},
    {As::Argument,
     "{\"id\":\"m\",\"role\":\"user\",\"content\":\"hi\",\"timestamp\":3,\"id\":\"again\"}",
     "err duplicate field `id`"},
    {As::Argument, "{\"id\":\"m\",", "err EOF while parsing an object at line 1 column 10"},
    {As::Argument, "{\"id\":\"m\"} x", "err trailing characters at line 1 column 12"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": [],\n  \"theme\": "
     "\"dark\",\n  \"onchainEnabled\": false\n}",
     "ok {\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": [],\n  \"theme\": "
     "\"dark\",\n  \"onchainEnabled\": false\n}"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": null,\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": "
     "[{\"name\":\"n\",\"command\":\"c\",\"args\":[\"-y\",\"x\"],\"env\":{\"B\":\"2\",\"A\":\"1\"},"
     "\"enabled\":true}],\n  \"theme\": \"dark\",\n  \"onchainEnabled\": true\n}",
     "ok {\n  \"provider\": \"anthropic\",\n  \"apiKey\": null,\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": [\n    {\n      "
     "\"name\": \"n\",\n      \"command\": \"c\",\n      \"args\": [\n        \"-y\",\n        "
     "\"x\"\n      ],\n      \"env\": {\n        \"A\": \"1\",\n        \"B\": \"2\"\n      },\n   "
     "   \"enabled\": true\n    }\n  ],\n  \"theme\": \"dark\",\n  \"onchainEnabled\": true\n}"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": "
     "[{\"name\":\"n\",\"command\":\"c\",\"args\":[\"-y\"],\"env\":null,\"enabled\":true}],\n  "
     "\"theme\": \"dark\",\n  \"onchainEnabled\": false\n}",
     "ok {\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": [\n    {\n      "
     "\"name\": \"n\",\n      \"command\": \"c\",\n      \"args\": [\n        \"-y\"\n      ],\n   "
     "   \"env\": null,\n      \"enabled\": true\n    }\n  ],\n  \"theme\": \"dark\",\n  "
     "\"onchainEnabled\": false\n}"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": [],\n  \"theme\": "
     "\"dark\",\n  \"onchainEnabled\": 0\n}",
     "err invalid type: integer `0`, expected a boolean at line 9 column 21"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": 1,\n  \"model\": \"m\",\n  \"agentName\": "
     "\"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": [],\n  \"theme\": \"dark\",\n  "
     "\"onchainEnabled\": false\n}",
     "err invalid type: integer `1`, expected a string at line 3 column 13"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": "
     "[{\"name\":\"n\",\"command\":\"c\",\"args\":\"-y\",\"env\":null,\"enabled\":true}],\n  "
     "\"theme\": \"dark\",\n  \"onchainEnabled\": false\n}",
     "err invalid type: string \"-y\", expected a sequence at line 7 column 54"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": "
     "[{\"name\":\"n\",\"command\":\"c\",\"args\":[1],\"env\":null,\"enabled\":true}],\n  "
     "\"theme\": \"dark\",\n  \"onchainEnabled\": false\n}",
     "err invalid type: integer `1`, expected a string at line 7 column 52"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": "
     "[{\"name\":\"n\",\"command\":\"c\",\"args\":[],\"env\":{\"A\":1},\"enabled\":true}],\n  "
     "\"theme\": \"dark\",\n  \"onchainEnabled\": false\n}",
     "err invalid type: integer `1`, expected a string at line 7 column 65"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": "
     "[{\"name\":\"n\",\"command\":\"c\",\"args\":[],\"env\":{\"A\":\"1\",\"A\":\"2\"},\"enabled\":"
     "true}],\n  \"theme\": \"dark\",\n  \"onchainEnabled\": false\n}",
     "err duplicate field `A` at line 7 column 71"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": "
     "[{\"name\":\"n\",\"command\":\"c\",\"args\":[],\"enabled\":true}],\n  \"theme\": \"dark\",\n "
     " \"onchainEnabled\": false\n}",
     "ok {\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": [\n    {\n      "
     "\"name\": \"n\",\n      \"command\": \"c\",\n      \"args\": [],\n      \"env\": null,\n     "
     " \"enabled\": true\n    }\n  ],\n  \"theme\": \"dark\",\n  \"onchainEnabled\": false\n}"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": "
     "[[\"n\",\"c\",[],null,true]],\n  \"theme\": \"dark\",\n  \"onchainEnabled\": false\n}",
     "ok {\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": [\n    {\n      "
     "\"name\": \"n\",\n      \"command\": \"c\",\n      \"args\": [],\n      \"env\": null,\n     "
     " \"enabled\": true\n    }\n  ],\n  \"theme\": \"dark\",\n  \"onchainEnabled\": false\n}"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": [],\n    "
     "\"onchainEnabled\": false\n}",
     "err missing field `theme` at line 9 column 1"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  \"model\": "
     "\"n\",\n  \"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": [],\n  "
     "\"theme\": \"dark\",\n  \"onchainEnabled\": false\n}",
     "err duplicate field `model` at line 5 column 9"},
    {As::Settings,
     "{\n  \"provider\": \"anthropic\",\n  \"apiKey\": \"k\",\n  \"model\": \"m\",\n  "
     "\"agentName\": \"A\",\n  \"workspacePath\": \"~/w\",\n  \"mcpServers\": [],\n  \"theme\": "
     "\"dark\",\n  \"onchainEnabled\": false",
     "err EOF while parsing an object at line 9 column 25"},
    {As::Settings, "{\"provider\":\"a\"", "err EOF while parsing an object at line 1 column 15"},
    {As::Project, "{\"id\":\"p\",\"name\":\"n\",\"path\":\"/x\",\"created\":1,\"last_opened\":2}",
     "ok {\"id\":\"p\",\"name\":\"n\",\"path\":\"/x\",\"created\":1,\"last_opened\":2}"},
    {As::Project, "[\"p\",\"n\",\"/x\",1,2]",
     "ok {\"id\":\"p\",\"name\":\"n\",\"path\":\"/x\",\"created\":1,\"last_opened\":2}"},
    {As::Project, "{\"id\":\"p\",\"name\":\"n\",\"path\":\"/x\",\"created\":1}",
     "err missing field `last_opened` at line 1 column 45"},
    {As::Project,
     "{\"id\":\"p\",\"name\":\"n\",\"path\":\"/"
     "x\",\"created\":1,\"last_opened\":2,\"other\":{\"x\":[1]}}",
     "ok {\"id\":\"p\",\"name\":\"n\",\"path\":\"/x\",\"created\":1,\"last_opened\":2}"},
    {As::Project, "[{\"id\":\"p\"}]",
     "err invalid type: map, expected a string at line 1 column 11"},
    {As::Runtime,
     "{\"id\":1,\"result\":{\"b\":1,\"a\":[1.0,2,\"x\"],\"c\":{\"z\":null,\"y\":-1.25e-7}}}",
     "ok "
     "{\"id\":1,\"result\":{\"a\":[1.0,2,\"x\"],\"b\":1,\"c\":{\"y\":-1.25e-07,\"z\":null}},"
     "\"error\":null}"},
    {As::Runtime, "{\"id\":2,\"error\":\"boom\"}",
     "ok {\"id\":2,\"result\":null,\"error\":\"boom\"}"},
    {As::Runtime, "{\"id\":3,\"result\":null,\"error\":null}",
     "ok {\"id\":3,\"result\":null,\"error\":null}"},
    {As::Runtime, "{\"id\":4,\"result\":\"cut \\ud83d\"}",
     "ok {\"id\":4,\"result\":\"cut \xEF\xBF\xBD\",\"error\":null}"},
    {As::Runtime, "{\"id\":5,\"result\":\"\\ude00 \\ud83d\\ude00 \\ud83d\\u0041\"}",
     "ok {\"id\":5,\"result\":\"\xEF\xBF\xBD \xF0\x9F\x98\x80 \xEF\xBF\xBD"
     "A\",\"error\":null}"},
    {As::Runtime, "{\"id\":\"x\"}",
     "err invalid type: string \"x\", expected u64 at line 1 column 9"},
    {As::Runtime, "{\"result\":1}", "err missing field `id` at line 1 column 12"},
    {As::Runtime, "{\"id\":-1}",
     "err invalid value: integer `-1`, expected u64 at line 1 column 8"},
    {As::Runtime, "{\"id\":6,\"error\":5}",
     "err invalid type: integer `5`, expected a string at line 1 column 17"},
    {As::Runtime, "{\"id\":7,\"result\":[1,2", "err EOF while parsing a list at line 1 column 21"},
    {As::Runtime, "not json", "err expected ident at line 1 column 2"},
    {As::Runtime, "{\"id\":8,\"result\":1,\"id\":9}",
     "err duplicate field `id` at line 1 column 25"},
    {As::Runtime, "{\"id\":10,\"result\":1e400}",
     "err invalid value: number `1e400` in field `result`, expected a number within the range of "
     "f64 at line 1 column 23"},
    {As::Runtime, "[11,{\"k\":\"v\"},null]",
     "ok {\"id\":11,\"result\":{\"k\":\"v\"},\"error\":null}"},
    {As::Runtime, "{\"id\":12,\"extra\":{\"x\":1},\"result\":true}",
     "ok {\"id\":12,\"result\":true,\"error\":null}"},
};

}  // namespace

// Numbers are pinned too. Integers keep every digit up to u64 max and i64 min. 1e5 is written
// 100000.0, 2.5E-3 as 0.0025, 1.5e300 as 1.5e+300, and -0.0 keeps its sign. In a u64 field,
// 18446744073709551616 is read as floating point and refused as 1.8446744073709552e+19. Inside
// args, which hold any value, an oversized integer is refused as wider than 64 bits, and 1e400 as
// outside f64.
TEST(JsonTexts, reads_and_writes_every_text_as_it_always_has) {
    // The depth limit covers the whole text, including fields that are ignored. In the "other"
    // refusal, 74 characters precede the brackets and the error is at column 202, the 128th
    // bracket, which is depth 129 counting the outer object. In the args refusal, 155 characters
    // precede and column 279 is the 124th bracket, again depth 129 under five enclosing levels.
    // The accepted "other" case nests less deeply.
    for (const auto& c : CASES) EXPECT_EQ(answer_of(c.as, c.text), c.answer) << c.text;
}

namespace {

// The stored file of a conversation after a message is saved into it, and the answer that loads
// it, with the time of the save written as T.
class StoredTexts : public ::testing::Test {
  protected:
    // The test writes c.json into folder() and expects history::save_message and load_conversation
    // to use it. History must therefore resolve its conversation folder from XDG_DATA_HOME, which
    // SetUp points at a fresh root.
    void SetUp() override {
        // The process id in the folder name keeps test processes running at once from sharing a
        // root.
        root_ =
            std::filesystem::temp_directory_path() / ("orvane-texts-" + std::to_string(::getpid()));
        // Clears anything a previous run with the same process id left behind, so a stale file
        // cannot affect the first case.
        std::filesystem::remove_all(root_);
        // create_directories makes the root and both nested folders in one call; the test writes
        // c.json there directly.
        std::filesystem::create_directories(folder());
        // Captured before the setenv below; reading it afterwards would return the fixture's own
        // path. It stays empty when the variable was unset, which tells TearDown to unset it
        // rather than set it.
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
    // Google Test runs TearDown even after a fatal assertion in the test body, so the environment
    // is restored and the root removed on failure too.
    void TearDown() override {
        // Restores the exact prior value, or removes the variable if there was none, so later
        // tests in the process see the environment SetUp found.
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        // Removes the files the saves wrote; the next SetUp would also clear them, but only in a
        // process with the same id.
        std::filesystem::remove_all(root_);
    }
    // Must match the place history uses under XDG_DATA_HOME; if the two differ, save_message would
    // not see the file written here.
    std::filesystem::path folder() const { return root_ / "orvane-desktop" / "conversations"; }
    // A save stamps updated_at with the time of saving, which varies between runs. The expected
    // texts carry T instead, and timeless rewrites the actual text to match, in both pretty and
    // compact form.
    static std::string timeless(std::string text) {
        // ( ?) captures the one space the pretty form puts after the colon, or nothing in compact
        // form. The regex is static so it is built once for all cases.
        static const std::regex updated(R"("updated_at":( ?)\d+)");
        // $1 puts the captured space back, so "updated_at": 987654 becomes "updated_at": T and
        // "updated_at":987654 becomes "updated_at":T. Every match in the text is replaced.
        return std::regex_replace(text, updated, "\"updated_at\":$1T");
    }

    // Root owned by this fixture instance; SetUp and TearDown both remove it.
    std::filesystem::path root_;
    // The value XDG_DATA_HOME had before SetUp, or nullopt when it was unset.
    std::optional<std::string> saved_;
};

}  // namespace

// Saves one fixed message into conversation "c" over each starting file, then checks both the
// file's bytes and the compact answer of loading it. Whatever form came in, the file is written
// pretty with no trailing newline. The id becomes "c", unknown fields are dropped, and project_id
// and distro are kept.
TEST_F(StoredTexts, writes_and_answers_every_stored_file_as_it_always_has) {
    const history::ChatMessage added{
        .id = "n",
        .role = "assistant",
        .content = "caf\xC3\xA9 \"q\" \\ \x01\n\xF0\x9F\x98\x80",
        .timestamp = 18446744073709551615u,
        .model = "gpt",
        .tool_calls = std::vector<ToolCallRecord>{{.tool_name = "t",
                                                   .server_name = std::nullopt,
                                                   .args = json::Value::parse(
                                                       R"({"z":[0.1,-0.0,1e300],"a":{}})"),
                                                   .result = "r",
                                                   .duration_ms = 5}},
        .attachments = std::vector<Attachment>{},
    };
    // One starting file with the exact bytes expected on disk after the save and from loading it;
    // both expectations hold T for updated_at.
    struct Stored {
        const char* file;
        const char* written;  // the file after the save
        const char* answer;   // what loading it answers
    };
    // Several files come out alike: one with no message yet, pretty or compact, holds the saved
    // message alone (its title taken from it);
    const char* const first_written =
        "{\n  \"id\": \"c\",\n  \"title\": \"caf\xC3\xA9 \\\"q\\\" \\\\ "
        "\\u0001\\n\xF0\x9F\x98\x80\",\n  \"created_at\": 1,\n  \"updated_at\": T,\n  "
        "\"messages\": [\n    {\n      \"id\": \"n\",\n      \"role\": \"assistant\",\n      "
        "\"content\": \"caf\xC3\xA9 \\\"q\\\" \\\\ \\u0001\\n\xF0\x9F\x98\x80\",\n      "
        "\"timestamp\": 18446744073709551615,\n      \"model\": \"gpt\",\n      \"tool_calls\": "
        "[\n        {\n          \"tool_name\": \"t\",\n          \"server_name\": null,\n        "
        "  \"args\": {\n            \"a\": {},\n            \"z\": [\n              0.1,\n        "
        "      -0.0,\n              1e+300\n            ]\n          },\n          \"result\": "
        "\"r\",\n          \"duration_ms\": 5\n        }\n      ],\n      \"attachments\": []\n   "
        " }\n  ],\n  \"project_id\": null,\n  \"distro\": null\n}";
    // The same values as first_written without layout. The title equals the message content with
    // identical escapes because it was taken from that content; created_at stays 1 from the
    // starting file.
    const char* const first_answer =
        "{\"id\":\"c\",\"title\":\"caf\xC3\xA9 \\\"q\\\" \\\\ "
        "\\u0001\\n\xF0\x9F\x98\x80\",\"created_at\":1,\"updated_at\":T,\"messages\":[{\"id\":"
        "\"n\",\"role\":\"assistant\",\"content\":\"caf\xC3\xA9 \\\"q\\\" \\\\ "
        "\\u0001\\n\xF0\x9F\x98\x80\",\"timestamp\":18446744073709551615,\"model\":\"gpt\",\"tool_"
        "calls\":[{\"tool_name\":\"t\",\"server_name\":null,\"args\":{\"a\":{},\"z\":[0.1,-0.0,1e+"
        "300]},\"result\":\"r\",\"duration_ms\":5}],\"attachments\":[]}],\"project_id\":null,"
        "\"distro\":null}";
    // one holding the message "m", its text escaped or raw, holds "m" and then the saved "n".
    const char* const second_written =
        "{\n  \"id\": \"c\",\n  \"title\": \"New Conversation\",\n  \"created_at\": 1,\n  "
        "\"updated_at\": T,\n  \"messages\": [\n    {\n      \"id\": \"m\",\n      \"role\": "
        "\"user\",\n      \"content\": \"hi \\\" \\\\ \\n \\u0001 \xC3\xA9\",\n      "
        "\"timestamp\": 3,\n      \"model\": null,\n      \"tool_calls\": [\n        {\n          "
        "\"tool_name\": \"t\",\n          \"server_name\": null,\n          \"args\": {\n         "
        "   \"a\": [\n              1,\n              2.5\n            ],\n            \"b\": "
        "{}\n          },\n          \"result\": null,\n          \"duration_ms\": null\n        "
        "}\n      ],\n      \"attachments\": null\n    },\n    {\n      \"id\": \"n\",\n      "
        "\"role\": \"assistant\",\n      \"content\": \"caf\xC3\xA9 \\\"q\\\" \\\\ "
        "\\u0001\\n\xF0\x9F\x98\x80\",\n      \"timestamp\": 18446744073709551615,\n      "
        "\"model\": \"gpt\",\n      \"tool_calls\": [\n        {\n          \"tool_name\": "
        "\"t\",\n          \"server_name\": null,\n          \"args\": {\n            \"a\": "
        "{},\n            \"z\": [\n              0.1,\n              -0.0,\n              "
        "1e+300\n            ]\n          },\n          \"result\": \"r\",\n          "
        "\"duration_ms\": 5\n        }\n      ],\n      \"attachments\": []\n    }\n  ],\n  "
        "\"project_id\": \"p\",\n  \"distro\": null\n}";
    // The earlier message "m" keeps its absent model and attachments as null and its args in
    // sorted order, a before b. The saved "n" follows it, and project_id "p" survives the save.
    const char* const second_answer =
        "{\"id\":\"c\",\"title\":\"New "
        "Conversation\",\"created_at\":1,\"updated_at\":T,\"messages\":[{\"id\":\"m\",\"role\":"
        "\"user\",\"content\":\"hi \\\" \\\\ \\n \\u0001 "
        "\xC3\xA9\",\"timestamp\":3,\"model\":null,\"tool_calls\":[{\"tool_name\":\"t\",\"server_"
        "name\":null,\"args\":{\"a\":[1,2.5],\"b\":{}},\"result\":null,\"duration_ms\":null}],"
        "\"attachments\":null},{\"id\":\"n\",\"role\":\"assistant\",\"content\":\"caf\xC3\xA9 "
        "\\\"q\\\" \\\\ "
        "\\u0001\\n\xF0\x9F\x98\x80\",\"timestamp\":18446744073709551615,\"model\":\"gpt\",\"tool_"
        "calls\":[{\"tool_name\":\"t\",\"server_name\":null,\"args\":{\"a\":{},\"z\":[0.1,-0.0,1e+"
        "300]},\"result\":\"r\",\"duration_ms\":5}],\"attachments\":[]}],\"project_id\":\"p\","
        "\"distro\":null}";
    const Stored cases[] = {
        {"{\n  \"id\": \"c\",\n  \"title\": \"New Conversation\",\n  \"created_at\": 1,\n  "
         "\"updated_at\": 2,\n  \"messages\": [],\n  \"project_id\": null,\n  \"distro\": null\n}",
         first_written, first_answer},
        {"{\n  \"id\": \"c\",\n  \"title\": \"New Conversation\",\n  \"created_at\": 1,\n  "
         "\"updated_at\": 2,\n  \"messages\": [\n    {\n      \"id\": \"m\",\n      \"role\": "
         "\"user\",\n      \"content\": \"hi \\\" \\\\ \\n \\u0001 \xC3\xA9\",\n      "
         "\"timestamp\": 3,\n      \"model\": null,\n      \"tool_calls\": [\n        {\n          "
         "\"tool_name\": \"t\",\n          \"server_name\": null,\n          \"args\": {\n         "
         "   \"a\": [\n              1,\n              2.5\n            ],\n            \"b\": "
         "{}\n          },\n          \"result\": null,\n          \"duration_ms\": null\n        "
         "}\n      ],\n      \"attachments\": null\n    }\n  ],\n  \"project_id\": \"p\",\n  "
         "\"distro\": null\n}",
         second_written, second_answer},
        {"{\n  \"id\": \"c\",\n  \"title\": \"New Conversation\",\n  \"created_at\": 1,\n  "
         "\"updated_at\": 2,\n  \"messages\": [\n    {\n      \"id\": \"m\",\n      \"role\": "
         "\"user\",\n      \"content\": \"hi \\\" \\\\ \\n \\u0001 \\u00e9\",\n      "
         "\"timestamp\": 3,\n      \"model\": null,\n      \"tool_calls\": [\n        {\n          "
         "\"tool_name\": \"t\",\n          \"server_name\": null,\n          \"args\": {\n         "
         "   \"a\": [\n              1,\n              2.5\n            ],\n            \"b\": "
         "{}\n          },\n          \"result\": null,\n          \"duration_ms\": null\n        "
         "}\n      ],\n      \"attachments\": null\n    }\n  ],\n  \"project_id\": \"p\",\n  "
         "\"distro\": null\n}",
         second_written, second_answer},
        {"{\n  \"id\": \"c\",\n  \"title\": \"New Conversation\",\n  \"created_at\": 1,\n  "
         "\"updated_at\": 2,\n  \"messages\": [\n    {\n      \"id\": \"m\",\n      \"role\": "
         "\"user\",\n      \"content\": \"hi \\\" \\\\ \\n \\u0001 \xC3\xA9\",\n      "
         "\"timestamp\": 3,\n      \"model\": null,\n      \"tool_calls\": [\n        {\n          "
         "\"tool_name\": \"t\",\n          \"server_name\": null,\n          \"args\": {\n         "
         "   \"a\": [\n              1,\n              2.5\n            ],\n            \"b\": "
         "{}\n          },\n          \"result\": null,\n          \"duration_ms\": null\n        "
         "}\n      ],\n      \"attachments\": null\n    }\n  ],\n  \"project_id\": \"p\",\n  "
         "\"distro\": null\n}\n",
         second_written, second_answer},
        {"{\"id\":\"other\",\"title\":\"T\",\"created_at\":1,\"updated_at\":2,\"messages\":[{"
         "\"id\":\"m\",\"role\":\"user\",\"content\":\"x\",\"timestamp\":3,\"extra\":[1]}],"
         "\"more\":{\"k\":1}}",
         "{\n  \"id\": \"c\",\n  \"title\": \"T\",\n  \"created_at\": 1,\n  \"updated_at\": T,\n  "
         "\"messages\": [\n    {\n      \"id\": \"m\",\n      \"role\": \"user\",\n      "
         "\"content\": \"x\",\n      \"timestamp\": 3,\n      \"model\": null,\n      "
         "\"tool_calls\": null,\n      \"attachments\": null\n    },\n    {\n      \"id\": "
         "\"n\",\n      \"role\": \"assistant\",\n      \"content\": \"caf\xC3\xA9 \\\"q\\\" \\\\ "
         "\\u0001\\n\xF0\x9F\x98\x80\",\n      \"timestamp\": 18446744073709551615,\n      "
         "\"model\": \"gpt\",\n      \"tool_calls\": [\n        {\n          \"tool_name\": "
         "\"t\",\n          \"server_name\": null,\n          \"args\": {\n            \"a\": "
         "{},\n            \"z\": [\n              0.1,\n              -0.0,\n              "
         "1e+300\n            ]\n          },\n          \"result\": \"r\",\n          "
         "\"duration_ms\": 5\n        }\n      ],\n      \"attachments\": []\n    }\n  ],\n  "
         "\"project_id\": null,\n  \"distro\": null\n}",
         "{\"id\":\"c\",\"title\":\"T\",\"created_at\":1,\"updated_at\":T,\"messages\":[{\"id\":"
         "\"m\",\"role\":\"user\",\"content\":\"x\",\"timestamp\":3,\"model\":null,\"tool_calls\":"
         "null,\"attachments\":null},{\"id\":\"n\",\"role\":\"assistant\",\"content\":"
         "\"caf\xC3\xA9 \\\"q\\\" \\\\ "
         "\\u0001\\n\xF0\x9F\x98\x80\",\"timestamp\":18446744073709551615,\"model\":\"gpt\",\"tool_"
         "calls\":[{\"tool_name\":\"t\",\"server_name\":null,\"args\":{\"a\":{},\"z\":[0.1,-0.0,1e+"
         "300]},\"result\":\"r\",\"duration_ms\":5}],\"attachments\":[]}],\"project_id\":null,"
         "\"distro\":null}"},
        {"[\"c\",\"New Conversation\",1,2,[[\"m\",\"user\",\"x\",3,null,null,null]],null,\"d\"]",
         "{\n  \"id\": \"c\",\n  \"title\": \"New Conversation\",\n  \"created_at\": 1,\n  "
         "\"updated_at\": T,\n  \"messages\": [\n    {\n      \"id\": \"m\",\n      \"role\": "
         "\"user\",\n      \"content\": \"x\",\n      \"timestamp\": 3,\n      \"model\": null,\n  "
         "    \"tool_calls\": null,\n      \"attachments\": null\n    },\n    {\n      \"id\": "
         "\"n\",\n      \"role\": \"assistant\",\n      \"content\": \"caf\xC3\xA9 \\\"q\\\" \\\\ "
         "\\u0001\\n\xF0\x9F\x98\x80\",\n      \"timestamp\": 18446744073709551615,\n      "
         "\"model\": \"gpt\",\n      \"tool_calls\": [\n        {\n          \"tool_name\": "
         "\"t\",\n          \"server_name\": null,\n          \"args\": {\n            \"a\": "
         "{},\n            \"z\": [\n              0.1,\n              -0.0,\n              "
         "1e+300\n            ]\n          },\n          \"result\": \"r\",\n          "
         "\"duration_ms\": 5\n        }\n      ],\n      \"attachments\": []\n    }\n  ],\n  "
         "\"project_id\": null,\n  \"distro\": \"d\"\n}",
         "{\"id\":\"c\",\"title\":\"New "
         "Conversation\",\"created_at\":1,\"updated_at\":T,\"messages\":[{\"id\":\"m\",\"role\":"
         "\"user\",\"content\":\"x\",\"timestamp\":3,\"model\":null,\"tool_calls\":null,"
         "\"attachments\":null},{\"id\":\"n\",\"role\":\"assistant\",\"content\":\"caf\xC3\xA9 "
         "\\\"q\\\" \\\\ "
         "\\u0001\\n\xF0\x9F\x98\x80\",\"timestamp\":18446744073709551615,\"model\":\"gpt\",\"tool_"
         "calls\":[{\"tool_name\":\"t\",\"server_name\":null,\"args\":{\"a\":{},\"z\":[0.1,-0.0,1e+"
         "300]},\"result\":\"r\",\"duration_ms\":5}],\"attachments\":[]}],\"project_id\":null,"
         "\"distro\":\"d\"}"},
        {"{\"id\":\"c\",\"title\":\"New "
         "Conversation\",\"created_at\":1,\"updated_at\":2,\"messages\":[]}",
         first_written, first_answer},
    };
    // Every case reuses the same c.json. The ofstream truncates it, so each case starts only from
    // its own file. Its own braces close and flush it before save_message reads the file; without
    // them the save could see a partial or empty file.
    for (const auto& c : cases) {
        { std::ofstream(folder() / "c.json", std::ios::binary) << c.file; }
        // A failed save stops the test here, since the checks below would otherwise compare
        // against the unsaved starting text.
        ASSERT_TRUE(history::save_message("c", added).has_value()) << c.file;
        // Binary mode keeps the bytes exact, so a trailing newline, or its absence, takes part in
        // the comparison.
        std::ifstream in(folder() / "c.json", std::ios::binary);
        // The istreambuf_iterator pair reads the whole file, including whitespace, into one
        // string.
        std::string file((std::istreambuf_iterator<char>(in)), {});
        // Only the actual text needs timeless; the expected texts already hold T.
        EXPECT_EQ(timeless(file), c.written) << c.file;
        // Loading goes back through history, so the answer checks that what was just written reads
        // back to the same values.
        auto loaded = history::load_conversation("c");
        ASSERT_TRUE(loaded.has_value()) << c.file;
        // value() throws if compact writing fails, and Google Test reports the exception as a
        // failure of this test.
        EXPECT_EQ(timeless(json::to_compact(*loaded).value()), c.answer) << c.file;
    }
}
