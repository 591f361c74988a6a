/*
 * Exercises the shell's command bridge between the page script and native code. It covers the
 * permission check on command names, the JSON wrapping of results and errors, the init script that
 * installs the bridge, and the parsing of posted calls. It also covers the scripts that send
 * events into the page, file-drop payloads, and which links are handed to the system. Each test
 * feeds fixed inputs to one free function and compares exact text or parses the output back as
 * JSON.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

using namespace orvane_desktop::shell;

// Every name starting with the exact prefix "plugin:" is refused, even the bare prefix, and the
// refusal text echoes the name.
TEST(CommandPermissions, refuses_every_command_of_the_shells_own_modules_and_plug_ins) {
    for (const char* name : {"plugin:shell|open", "plugin:event|listen", "plugin:dialog|message",
                             "plugin:dialog|confirm", "plugin:window|close", "plugin:"}) {
        auto refused = refuse_by_acl(name);
        ASSERT_TRUE(refused) << name;
        EXPECT_EQ(*refused, "Command " + std::string(name) + " not allowed by ACL");
    }
}

TEST(CommandPermissions, lets_application_commands_through_unchecked) {
    // The prefix check is exact and case-sensitive, so "plugins|x" and "Plugin:x" pass. So does a
    // name no handler knows, which is left to command_not_found.
    for (const char* name : {"get_agent_config", "pick_workspace_folder", "no_such_command",
                             "plugins|x", "Plugin:x"}) {
        EXPECT_FALSE(refuse_by_acl(name)) << name;
    }
    EXPECT_EQ(command_not_found("no_such_command"), "Command no_such_command not found");
}

TEST(CommandBridge, wraps_results_and_error_texts_for_the_page_script) {
    // Successful results are inserted as raw JSON text under "ok", so "null" stays a JSON null.
    EXPECT_EQ(bridge_answer(std::string("{\"a\":1}")), "{\"ok\":{\"a\":1}}");
    EXPECT_EQ(bridge_answer(std::string("null")), "{\"ok\":null}");
    // Error texts go under "err" as an escaped JSON string; parsing the answer back must give the
    // original quotes, line feed and backslash.
    auto err =
        nlohmann::json::parse(bridge_answer(std::unexpected(std::string("Failed: \"x\"\n\\"))));
    EXPECT_EQ(err["err"], "Failed: \"x\"\n\\");
    // Bytes that are not UTF-8 never make the answer unreadable.
    EXPECT_TRUE(
        nlohmann::json::accept(bridge_answer(std::unexpected(std::string("bad \xff byte")))));
}

TEST(CommandBridge, the_init_script_defines_the_bridge_once_posting_to_the_endpoint) {
    // The endpoint is embedded in the script as a double-quoted string literal.
    std::string script = bridge_init_script("orvane://localhost/__orvane/call");
    EXPECT_NE(script.find("const endpoint = \"orvane://localhost/__orvane/call\";"),
              std::string::npos);
    EXPECT_NE(script.find("method: 'POST'"), std::string::npos);
    EXPECT_NE(script.find("Object.defineProperty(window, '__orvane'"), std::string::npos);
    // The guard returns early when window.__orvane already exists, so running the script twice
    // keeps the first bridge.
    EXPECT_NE(script.find("if (window.__orvane) return;"), std::string::npos);
}

TEST(CommandBridge, reads_the_name_and_the_arguments_as_the_page_posted_them) {
    struct Case {
        const char* body;
        const char* name;
        const char* args;
    };
    // The name is decoded, escapes included, while args comes back as the exact source text of its
    // value, with spacing and key order kept. A repeated key takes its last value, a missing args
    // becomes "{}", and a null args stays "null".
    for (const Case& c : {
             Case{R"({"cmd":"get_model","args":{}})", "get_model", "{}"},
             Case{R"({"cmd":"x","args":{"path":"/tmp/\u00fc \"q\"","n":[1,2.5,null]}})", "x",
                  R"({"path":"/tmp/\u00fc \"q\"","n":[1,2.5,null]})"},
             Case{R"( { "cmd" : "spaced" , "args" : { "a" : [ 1 ] } } )", "spaced",
                  R"({ "a" : [ 1 ] })"},
             Case{R"({"cmd":"first","args":1,"cmd":"last","args":{"k":2}})", "last", R"({"k":2})"},
             Case{R"({"cmd":"esc\u0061ped"})", "escaped", "{}"},
             Case{R"({"args":{"b":1,"a":2},"cmd":"ordered"})", "ordered", R"({"b":1,"a":2})"},
             Case{R"({"cmd":"no_args"})", "no_args", "{}"},
             Case{R"({"cmd":"plugin:\u00fc|x","args":null})", "plugin:\u00fc|x", "null"},
         }) {
        auto call = read_command_call(c.body);
        ASSERT_TRUE(call) << c.body;
        EXPECT_EQ(call->name, c.name) << c.body;
        EXPECT_EQ(call->args_json, c.args) << c.body;
    }
}

TEST(CommandBridge, refuses_a_body_that_is_no_call_with_the_malformed_text) {
    // Each body fails a different way: empty or not JSON, not an object, cmd missing or not a
    // string, unclosed, a byte that is not UTF-8, a trailing comma, text after the object, a lone
    // surrogate, or a number with a leading zero. args is validated even though its text is passed
    // on raw, and every failure gives the same message.
    for (const char* body :
         {"", "x", "[]", "null", R"("get_model")", R"({"cmd":1})", R"({"args":{}})",
          R"({"cmd":"x","args":{})", "{\"cmd\":\"\xff\"}", R"({"cmd":"x","args":[1,]})",
          R"({"cmd":"x"} x)", R"({"cmd":"x","args":"\ud800"})", R"({"cmd":"x","args":01})"}) {
        auto call = read_command_call(body);
        ASSERT_FALSE(call) << body;
        EXPECT_EQ(call.error(), "Malformed command call: expected {cmd, args}") << body;
    }
}

TEST(PageEvents, carries_the_payload_as_a_string_the_page_parses) {
    // The payload is re-encoded as a JSON string literal handed to JSON.parse, so its quotes and
    // backslashes are escaped once more and "</script>" ends up inside that string.
    auto script = event_script("file-drop", R"({"paths":["/a\"b</script>"],"x":1,"y":2})");
    ASSERT_TRUE(script);
    EXPECT_EQ(*script,
              "window.dispatchEvent(new CustomEvent('orvane-event', {detail: {name: \"file-drop\", "
              "payload: "
              "JSON.parse(\"{\\\"paths\\\":[\\\"/a\\\\\\\"b</"
              "script>\\\"],\\\"x\\\":1,\\\"y\\\":2}\")}}));");
    // A payload that is not exactly one JSON value yields no script.
    EXPECT_FALSE(event_script("x", "alert(1)"));
    EXPECT_FALSE(event_script("x", "{\"a\":1} + alert(1)"));
}

TEST(PageEvents, a_file_drop_names_absolute_paths_and_the_drop_point) {
    auto payload =
        nlohmann::json::parse(file_drop_payload({"/home/u/a.txt", "/tmp/b c.png"}, 120, 48.5));
    EXPECT_EQ(payload, nlohmann::json::parse(
                           R"({"paths":["/home/u/a.txt","/tmp/b c.png"],"x":120,"y":48.5})"));
    // A path byte that is not UTF-8 must still give a parseable payload. In the next check, E2 82
    // starts a three-byte sequence that "x" cuts short, so the pair becomes one replacement
    // character, EF BF BD, followed by "x".
    EXPECT_TRUE(nlohmann::json::accept(file_drop_payload({"/tmp/\xff.txt"}, 0, 0)));
    // Each ill-formed sequence of a path's bytes becomes one replacement character.
    EXPECT_EQ(nlohmann::json::parse(file_drop_payload({"/tmp/a\xE2\x82x"}, 0, 0))["paths"][0],
              "/tmp/a\xEF\xBF\xBDx");
}

TEST(ExternalLinks, only_web_mail_and_telephone_addresses_leave_the_window) {
    // The scheme is matched regardless of case; http, https, mailto and tel are let out.
    for (const char* uri :
         {"https://console.anthropic.com", "http://x", "HTTPS://X", "mailto:a@b", "tel:+1"}) {
        EXPECT_TRUE(opens_in_system_handler(uri)) << uri;
    }
    // Files, scripts, the app's own scheme and other schemes stay inside, and so do an empty
    // string and a bare "https" with no colon.
    for (const char* uri : {"file:///etc/passwd", "javascript:alert(1)", "orvane://localhost/",
                            "ftp://x", "", "https"}) {
        EXPECT_FALSE(opens_in_system_handler(uri)) << uri;
    }
}
