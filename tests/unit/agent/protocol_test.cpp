// The runtime's line protocol and the runtime-backed commands, against a scripted runtime.
#include <future>
#include <set>
#include <thread>

#include "runtime_test_support.h"

using namespace orvane_desktop;
using namespace orvane_desktop::testing;
using json::Value;

namespace {

// Every command that is answered by the runtime. The not-running test walks this list so that each
// of them is checked before any runtime exists.
const std::vector<std::string> RUNTIME_COMMANDS = {
    "send_message",
    "send_message_stream",
    "list_mcp_servers",
    "list_mcp_tools",
    "add_mcp_server",
    "remove_mcp_server",
    "toggle_mcp_server",
    "update_mcp_server_config",
    "list_extensions",
    "activate_extension",
    "deactivate_extension",
    "list_marketplace_suites",
    "get_marketplace_suite",
    "install_suite",
    "uninstall_suite",
    "get_installed_suites",
    "is_suite_installed",
    "list_distros",
    "apply_distro",
    "get_current_distro",
    "list_recipes",
    "get_recipe",
    "save_recipe",
    "delete_recipe",
    "export_recipe",
    "run_recipe",
    "create_recipe_from_history",
    "execute_skill",
    "run_workflow",
};

// Arguments that every runtime command accepts.
const char* SOME_ARGS =
    R"({"message":"m","name":"n","description":"d","command":"c","args":[],"enabled":true,"suiteId":"s",)"
    R"("recipe":{},"path":"p","inputs":{},"skillId":"k","input":{},"workflowId":"w"})";

// Gives the answer's value, or "error: " plus the message, so a call that fails unexpectedly shows
// its error in the failed comparison.
std::string ok(const shell::Answer& answer) {
    return answer ? *answer : "error: " + answer.error();
}
// Gives the error text, or "answered " plus the value when the call unexpectedly succeeded.
std::string err(const shell::Answer& answer) {
    return answer ? "answered " + *answer : answer.error();
}

}  // namespace

// No runtime is started. An unchanged counter shows each command is refused before a message id is
// drawn.
TEST_F(RuntimeCommands, every_runtime_command_answers_agent_not_running_without_drawing_an_id) {
    auto before = MSG_COUNTER.load();
    for (const auto& name : RUNTIME_COMMANDS)
        EXPECT_EQ(err(call(name, SOME_ARGS)), "Agent not running") << name;
    EXPECT_EQ(MSG_COUNTER.load(), before);
}

// Each request is one compact JSON line with keys id, method, params, and ids count up by one
// across different commands starting from the counter's current value. For example, if the counter
// reads 5, the three calls carry ids 5, 6 and 7. The name " x " is passed through untrimmed.
TEST_F(RuntimeCommands, writes_one_compact_request_line_with_ids_counting_up_across_commands) {
    start_fake();
    auto first = MSG_COUNTER.load();
    ASSERT_EQ(ok(call("send_message", R"({"message":"hello"})")), R"("")");
    ASSERT_EQ(ok(call("list_mcp_servers")), "[]");
    ASSERT_EQ(ok(call("remove_mcp_server", R"({"name":" x "})")), "null");
    auto requests = runtime_.requests();
    // A message goes alone: nothing the user did not ask for is sent with it.
    ASSERT_EQ(requests.size(), 3u) << "no blank line follows a request";
    EXPECT_EQ(requests[0],
              R"({"id":)" + std::to_string(first) +
                  R"(,"method":"send","params":{"text":"hello","user":{"id":"desktop-user"}}})");
    EXPECT_EQ(requests[1],
              R"({"id":)" + std::to_string(first + 1) + R"(,"method":"mcp_servers","params":{}})");
    EXPECT_EQ(requests[2], R"({"id":)" + std::to_string(first + 2) +
                               R"(,"method":"mcp_remove_server","params":{"name":" x "}})");
}

// Maps a shell command and its arguments to the runtime method and the params text the runtime
// should receive.
struct ParamsCase {
    const char* command;
    const char* args;
    const char* method;
    const char* params;
};

// Params arrive with their keys sorted at every depth, so env {"B":"2","A":"1"} is sent as
// {"A":"1","B":"2"}. Absent keys are handled per command. A missing env on add_mcp_server is sent
// as null beside builtIn false. On update_mcp_server_config and run_workflow, a null or absent env
// or input is left out, while an empty map is kept. A model is sent only when one is given.
TEST_F(RuntimeCommands, sends_each_command_s_parameters_under_sorted_keys) {
    const ParamsCase cases[] = {
        {"add_mcp_server",
         R"({"name":"fs","description":"","command":"npx","args":["-y","pkg"],"enabled":true})",
         "mcp_add_server",
         R"({"args":["-y","pkg"],"builtIn":false,"command":"npx","description":"","enabled":true,"env":null,"name":"fs"})"},
        {"add_mcp_server",
         R"({"name":"fs","description":"d","command":"c","args":[],"env":{"B":"2","A":"1"},"enabled":false})",
         "mcp_add_server",
         R"({"args":[],"builtIn":false,"command":"c","description":"d","enabled":false,"env":{"A":"1","B":"2"},"name":"fs"})"},
        {"add_mcp_server",
         R"({"name":"x","description":"d","command":"c","args":[],"env":{},"enabled":true})",
         "mcp_add_server",
         R"({"args":[],"builtIn":false,"command":"c","description":"d","enabled":true,"env":{},"name":"x"})"},
        {"toggle_mcp_server", R"({"name":"fs","enabled":false})", "mcp_toggle_server",
         R"({"enabled":false,"name":"fs"})"},
        {"update_mcp_server_config", R"({"name":"fs"})", "mcp_update_server", R"({"name":"fs"})"},
        {"update_mcp_server_config", R"({"name":"fs","env":null})", "mcp_update_server",
         R"({"name":"fs"})"},
        {"update_mcp_server_config", R"({"name":"fs","env":{}})", "mcp_update_server",
         R"({"env":{},"name":"fs"})"},
        {"activate_extension", R"({"name":"e"})", "activate_extension", R"({"name":"e"})"},
        {"deactivate_extension", R"({"name":"e"})", "deactivate_extension", R"({"name":"e"})"},
        {"list_extensions", "{}", "list_extensions", "{}"},
        {"list_mcp_tools", "{}", "mcp_tools", "{}"},
        {"list_marketplace_suites", "{}", "marketplace_list", "{}"},
        {"get_marketplace_suite", R"({"suiteId":""})", "marketplace_get", R"({"suiteId":""})"},
        {"install_suite", R"({"suiteId":"s1"})", "marketplace_install", R"({"suiteId":"s1"})"},
        {"uninstall_suite", R"({"suiteId":"s1"})", "marketplace_uninstall", R"({"suiteId":"s1"})"},
        {"get_installed_suites", "{}", "marketplace_installed", "{}"},
        {"is_suite_installed", R"({"suiteId":"s1"})", "marketplace_is_installed",
         R"({"suiteId":"s1"})"},
        {"list_distros", "{}", "list_distros", "{}"},
        {"apply_distro", R"({"name":"dev"})", "apply_distro", R"({"name":"dev"})"},
        {"get_current_distro", "{}", "get_current_distro", "{}"},
        {"list_recipes", "{}", "recipe_list", "{}"},
        {"get_recipe", R"({"name":"r"})", "recipe_get", R"({"name":"r"})"},
        {"save_recipe", R"({"recipe":null})", "recipe_save", R"({"recipe":null})"},
        {"save_recipe", R"({"recipe":{"z":1,"a":[true]}})", "recipe_save",
         R"({"recipe":{"a":[true],"z":1}})"},
        {"delete_recipe", R"({"name":"r"})", "recipe_delete", R"({"name":"r"})"},
        {"export_recipe", R"({"name":"r","path":"r.json"})", "recipe_export",
         R"({"name":"r","path":"r.json"})"},
        {"run_recipe", R"({"name":"r","inputs":{"b":"2","a":"1"}})", "recipe_run",
         R"({"inputs":{"a":"1","b":"2"},"name":"r"})"},
        {"create_recipe_from_history", R"({"name":"r"})", "recipe_create_from_history",
         R"({"name":"r"})"},
        {"execute_skill", R"({"skillId":"k","input":{"q":"v"}})", "skill_execute",
         R"({"input":{"q":"v"},"skillId":"k"})"},
        {"run_workflow", R"({"workflowId":"w"})", "workflow_run", R"({"workflowId":"w"})"},
        {"run_workflow", R"({"workflowId":"w","input":null})", "workflow_run",
         R"({"workflowId":"w"})"},
        {"run_workflow", R"({"workflowId":"w","input":{}})", "workflow_run",
         R"({"input":{},"workflowId":"w"})"},
        {"send_message_stream", R"({"message":"hi"})", "send_stream",
         R"({"text":"hi","user":{"id":"desktop-user"}})"},
        {"send_message_stream", R"({"message":"hi","model":"m1"})", "send_stream",
         R"({"model":"m1","text":"hi","user":{"id":"desktop-user"}})"},
    };
    // One runtime serves every case; each iteration inspects only the latest request and params.
    start_fake();
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_TRUE(answer) << c.command << ": " << answer.error();
        auto requests = runtime_.requests();
        ASSERT_FALSE(requests.empty());
        // The match includes the surrounding comma and quotes, so a method whose name is a prefix
        // of another cannot pass for it.
        EXPECT_NE(requests.back().find(std::string(R"(,"method":")") + c.method + "\","),
                  std::string::npos)
            << requests.back();
        EXPECT_EQ(runtime_.last_params(), c.params) << c.command << " " << c.args;
    }
}

// Argument types are checked before anything is sent. inputs must map to strings, and save_recipe
// needs the recipe key, though a null recipe was accepted above. Neither failure draws an id or
// writes a line.
TEST_F(RuntimeCommands, the_shell_refuses_mistyped_map_arguments_before_anything_is_sent) {
    start_fake();
    auto before = MSG_COUNTER.load();
    EXPECT_EQ(err(call("run_recipe", R"({"name":"r","inputs":{"n":3}})")),
              "invalid args `inputs` for command `run_recipe`: invalid type: integer `3`, expected "
              "a string");
    EXPECT_EQ(err(call("save_recipe", "{}")),
              "invalid args `recipe` for command `save_recipe`: command save_recipe missing "
              "required key recipe");
    EXPECT_EQ(MSG_COUNTER.load(), before);
    EXPECT_TRUE(runtime_.requests().empty());
}

// Pairs a command with the reply its runtime method is scripted to give and the JSON the shell
// should answer with.
struct FormCase {
    const char* command;
    const char* args;
    const char* method;
    const char* reply;  // the script's reply for that method
    const char* answer;
};

// Each case scripts one reply and checks the shaped answer. Server and distro records come either
// as objects, with unknown keys dropped and a missing error or model set to null, or as positional
// arrays. A result that is not an object, or lacks the list key, answers []. Suites default each
// field: a numeric id 7 becomes "", tags keep only strings, and counts are array lengths, so
// agents [1,"x",{}] gives 3 and skills {} gives 0. Only a boolean true counts as installed, and
// non-string texts become "".
TEST_F(RuntimeCommands, shapes_each_result_as_its_command_answers_it) {
    const FormCase cases[] = {
        // Lists of records, in the runtime's order, with unknown keys dropped.
        {"list_mcp_servers", "{}", "mcp_servers",
         R"({"result":{"servers":[{"name":"a","description":"d","status":"connected","tool_count":3,"enabled":true,"built_in":false,"extra":1},)"
         R"(["b","","error",0,false,true,"boom"],)"
         R"({"name":"c","description":"","status":"error","tool_count":0,"enabled":true,"built_in":false,"error":"spawn c ENOENT","command":"c","args":[]}]}})",
         R"([{"name":"a","description":"d","status":"connected","tool_count":3,"enabled":true,"built_in":false,"error":null},)"
         R"({"name":"b","description":"","status":"error","tool_count":0,"enabled":false,"built_in":true,"error":"boom"},)"
         R"({"name":"c","description":"","status":"error","tool_count":0,"enabled":true,"built_in":false,"error":"spawn c ENOENT"}])"},
        // A runtime that never sends how a server starts answers in the shorter array form.
        {"list_mcp_servers", "{}", "mcp_servers",
         R"({"result":{"servers":[["b","","error",0,false,true,"boom"]]}})",
         R"([{"name":"b","description":"","status":"error","tool_count":0,"enabled":false,"built_in":true,"error":"boom"}])"},
        {"list_mcp_servers", "{}", "mcp_servers", R"({"result":{"other":1}})", "[]"},
        {"list_mcp_servers", "{}", "mcp_servers", R"({"result":[1,2]})", "[]"},
        {"list_mcp_servers", "{}", "mcp_servers", R"({"result":"text"})", "[]"},
        {"list_mcp_servers", "{}", "mcp_servers", "{}", "[]"},
        {"list_mcp_tools", "{}", "mcp_tools",
         R"({"result":{"tools":[{"name":"read","server_name":"fs"}]}})",
         R"([{"name":"read","description":null,"server_name":"fs"}])"},
        {"list_extensions", "{}", "list_extensions",
         R"({"result":{"extensions":[{"name":"e","version":"1","description":"","active":true,"mcp_servers":[],"required_env":["K"]}]}})",
         R"([{"name":"e","version":"1","description":"","active":true,"mcp_servers":[],"required_env":["K"]}])"},
        {"list_distros", "{}", "list_distros",
         R"({"result":{"distros":[{"name":"n","display_name":"N","description":"d","icon":null,"built_in":true,"x":0},)"
         R"(["m","M","e","i",false,"gpt"]]}})",
         R"([{"name":"n","display_name":"N","description":"d","icon":null,"built_in":true,"recommended_model":null},)"
         R"({"name":"m","display_name":"M","description":"e","icon":"i","built_in":false,"recommended_model":"gpt"}])"},
        {"get_installed_suites", "{}", "marketplace_installed",
         R"({"result":{"installed":["a","a","b"]}})", R"(["a","a","b"])"},
        {"get_installed_suites", "{}", "marketplace_installed", R"({"result":{"installed":[]}})",
         "[]"},
        {"list_recipes", "{}", "recipe_list", R"({"result":{"recipes":["t",4,{"b":1,"a":2}]}})",
         R"(["t",4,{"a":2,"b":1}])"},
        {"list_recipes", "{}", "recipe_list", R"({"result":null})", "[]"},
        // Suites are built leniently, one record per element.
        {"list_marketplace_suites", "{}", "marketplace_list",
         R"({"result":{"suites":["just text",{"id":7,"name":"N","department":"Eng","description":"D","icon":"I",)"
         R"("tags":["a",1,null,"b"],"estimatedSetupTime":"5 min","requiredApiKeys":[],"agents":[1,"x",{}],)"
         R"("skills":{},"workflows":[[]]}]}})",
         R"([{"id":"","name":"","department":"","description":"","icon":"📦","tags":[],"estimated_setup_time":"Unknown",)"
         R"("required_api_keys":null,"agent_count":0,"skill_count":0,"workflow_count":0},)"
         R"({"id":"","name":"N","department":"Eng","description":"D","icon":"I","tags":["a","b"],)"
         R"("estimated_setup_time":"5 min","required_api_keys":[],"agent_count":3,"skill_count":0,"workflow_count":1}])"},
        {"list_marketplace_suites", "{}", "marketplace_list",
         R"({"result":{"suites":[{"tags":"a","requiredApiKeys":"K"}]}})",
         R"([{"id":"","name":"","department":"","description":"","icon":"📦","tags":[],"estimated_setup_time":"Unknown",)"
         R"("required_api_keys":null,"agent_count":0,"skill_count":0,"workflow_count":0}])"},
        {"list_marketplace_suites", "{}", "marketplace_list", "{}", "[]"},
        // Members, whole results, truth values and texts.
        {"get_marketplace_suite", R"({"suiteId":"s"})", "marketplace_get",
         R"({"result":{"suite":{"id":"s"}}})", R"({"id":"s"})"},
        {"get_marketplace_suite", R"({"suiteId":"s"})", "marketplace_get", "{}", "null"},
        {"get_recipe", R"({"name":"r"})", "recipe_get", R"({"result":{"recipe":[1]}})", "[1]"},
        {"create_recipe_from_history", R"({"name":"r"})", "recipe_create_from_history",
         R"({"result":null})", "null"},
        {"get_current_distro", "{}", "get_current_distro", R"({"result":{"name":"dev","z":[]}})",
         R"({"name":"dev","z":[]})"},
        {"get_current_distro", "{}", "get_current_distro", "{}", "{}"},
        {"is_suite_installed", R"({"suiteId":"s"})", "marketplace_is_installed",
         R"({"result":{"isInstalled":true}})", "true"},
        {"is_suite_installed", R"({"suiteId":"s"})", "marketplace_is_installed",
         R"({"result":{"isInstalled":"true"}})", "false"},
        {"is_suite_installed", R"({"suiteId":"s"})", "marketplace_is_installed",
         R"({"result":{"isInstalled":1}})", "false"},
        {"is_suite_installed", R"({"suiteId":"s"})", "marketplace_is_installed", "{}", "false"},
        {"execute_skill", R"({"skillId":"k","input":{}})", "skill_execute",
         R"({"result":{"result":"done"}})", R"("done")"},
        {"execute_skill", R"({"skillId":"k","input":{}})", "skill_execute",
         R"({"result":{"result":42}})", R"("")"},
        {"execute_skill", R"({"skillId":"k","input":{}})", "skill_execute",
         R"({"result":{"result":{}}})", R"("")"},
        {"run_workflow", R"({"workflowId":"w"})", "workflow_run",
         R"({"result":{"result":{"k":[1]}}})", R"({"k":[1]})"},
        {"run_workflow", R"({"workflowId":"w"})", "workflow_run", R"({"result":{"result":7}})",
         "7"},
        {"run_workflow", R"({"workflowId":"w"})", "workflow_run", R"({"result":{"result":null}})",
         "null"},
        // Dropped results answer null whatever they hold.
        {"install_suite", R"({"suiteId":"s"})", "marketplace_install",
         R"({"result":{"ok":false,"why":"x"}})", "null"},
        // A recipe run answers its output text.
        {"run_recipe", R"({"name":"r","inputs":{}})", "recipe_run",
         R"({"result":{"output":"the plan","steps":[]}})", R"("the plan")"},
        {"run_recipe", R"({"name":"r","inputs":{}})", "recipe_run", R"({"result":"output"})",
         R"("")"},
        {"add_mcp_server",
         R"({"name":"a","description":"","command":"c","args":[],"enabled":true})",
         "mcp_add_server", R"({"result":{"servers":[]}})", "null"},
    };
    // Scripts accumulate on one runtime; each case overwrites the reply for its method before
    // calling.
    start_fake();
    for (const auto& c : cases) {
        runtime_.answer(c.method, Value::parse(c.reply));
        EXPECT_EQ(ok(call(c.command, c.args)), c.answer) << c.command << " with " << c.reply;
    }
}

// A present but misshapen list fails with "Failed to parse" plus the list's name. servers null
// fails here, whereas a result with no servers key answered [] above. The positional server form
// takes exactly seven elements: six is too short and eight too long.
TEST_F(RuntimeCommands, a_list_member_of_the_wrong_shape_gives_the_command_s_parse_error) {
    const FormCase cases[] = {
        {"list_mcp_servers", "{}", "mcp_servers", R"({"result":{"servers":null}})",
         "Failed to parse servers: invalid type: null, expected a sequence"},
        {"list_mcp_servers", "{}", "mcp_servers",
         R"({"result":{"servers":[{"name":"a","description":"d","status":"s","tool_count":1,"enabled":true,"built_in":true},)"
         R"({"name":"b","description":"d","tool_count":1,"enabled":true,"built_in":true}]}})",
         "Failed to parse servers: missing field `status`"},
        {"list_mcp_servers", "{}", "mcp_servers",
         R"({"result":{"servers":[["a","d","s",1,true,true]]}})",
         "Failed to parse servers: invalid length 6, expected struct MCPServerInfo with 7 "
         "elements"},
        {"list_mcp_servers", "{}", "mcp_servers",
         R"({"result":{"servers":[["a","d","s",1,true,true,null,1]]}})",
         "Failed to parse servers: invalid length 8, expected fewer elements in array"},
        {"list_mcp_servers", "{}", "mcp_servers", R"({"result":{"servers":["a"]}})",
         "Failed to parse servers: invalid type: string \"a\", expected struct MCPServerInfo"},
        {"list_mcp_servers", "{}", "mcp_servers",
         R"({"result":{"servers":[{"name":"a","description":"d","status":"s","tool_count":2.5,"enabled":true,"built_in":true}]}})",
         "Failed to parse servers: invalid type: floating point `2.5`, expected u64"},
        {"list_mcp_servers", "{}", "mcp_servers",
         R"({"result":{"servers":[{"name":"a","description":"d","status":"s","tool_count":-1,"enabled":true,"built_in":true}]}})",
         "Failed to parse servers: invalid value: integer `-1`, expected u64"},
        {"list_mcp_servers", "{}", "mcp_servers",
         R"({"result":{"servers":[{"name":"a","description":"d","status":"s","tool_count":"3","enabled":true,"built_in":true}]}})",
         "Failed to parse servers: invalid type: string \"3\", expected u64"},
        {"list_mcp_tools", "{}", "mcp_tools", R"({"result":{"tools":[{"name":"t"}]}})",
         "Failed to parse tools: missing field `server_name`"},
        {"list_extensions", "{}", "list_extensions",
         R"({"result":{"extensions":[{"name":"e","version":"1","description":"","active":true,"mcp_servers":[]}]}})",
         "Failed to parse extensions: missing field `required_env`"},
        {"list_distros", "{}", "list_distros",
         R"({"result":{"distros":[{"name":"n","display_name":"N","description":"d"}]}})",
         "Failed to parse distros: missing field `built_in`"},
        {"list_distros", "{}", "list_distros",
         R"({"result":{"distros":[["n","N","d",null,true]]}})",
         "Failed to parse distros: invalid length 5, expected struct DistroInfo with 6 elements"},
        {"get_installed_suites", "{}", "marketplace_installed",
         R"({"result":{"installed":["a",3]}})",
         "Failed to parse installed suites: invalid type: integer `3`, expected a string"},
        {"list_marketplace_suites", "{}", "marketplace_list", R"({"result":{"suites":null}})",
         "Failed to parse suites: invalid type: null, expected a sequence"},
        {"list_recipes", "{}", "recipe_list", R"({"result":{"recipes":null}})",
         "Failed to parse recipes: invalid type: null, expected a sequence"},
        {"list_recipes", "{}", "recipe_list", R"({"result":{"recipes":{"a":1}}})",
         "Failed to parse recipes: invalid type: map, expected a sequence"},
    };
    start_fake();
    for (const auto& c : cases) {
        runtime_.answer(c.method, Value::parse(c.reply));
        EXPECT_EQ(err(call(c.command, c.args)), c.answer) << c.command << " with " << c.reply;
    }
    // A parse failure of the result is the command's error alone; the runtime stays recorded.
    EXPECT_TRUE(state_->agent_process.with([](auto& slot) { return slot.has_value(); }))
        << "the runtime stays recorded";
}

// The reader skips blank and whitespace-only lines, id 0 lines and lines with other ids, even ones
// carrying an error. It tolerates spaces around the answering line and ignores its unknown keys. A
// null result answers {} for get_current_distro.
TEST_F(RuntimeCommands, skips_blank_lines_own_lines_and_answers_to_other_ids) {
    start_fake();
    runtime_.answer("get_current_distro",
                    Value{{"lines",
                           {"", "   ", R"({"id":0,"result":{"event":"x"},"error":"ignored"})",
                            R"({"id":99999999,"error":"not mine"})",
                            R"(  {"id":__ID__,"result":null,"extra":[1]}  )"}}});
    EXPECT_EQ(ok(call("get_current_distro")), "{}");
    runtime_.answer("get_current_distro",
                    Value{{"lines", {R"({"id":__ID__,"result":{"a":1},"error":"refused"})"}}});
    EXPECT_EQ(err(call("get_current_distro")), "refused") << "an error wins over a result";
    // The script keyed by the shell command's own name is not consulted. The error comes from the
    // entry for marketplace_install, the method the request carries.
    runtime_.answer("install_suite", Value::object());
    runtime_.answer("marketplace_install", Value{{"error", "Suite not found"}});
    EXPECT_EQ(err(call("install_suite", R"({"suiteId":"s"})")), "Suite not found");
}

// Any line that fails to parse ends the call with a parse error, even one whose id would have been
// skipped. The message keeps the parser's line and column. For the last two cases, only the
// message prefix is checked.
TEST_F(RuntimeCommands, every_malformed_line_fails_the_exchange_even_one_that_would_be_skipped) {
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"[runtime] starting up",
         "Failed to parse runtime response: expected value at line 1 column 2"},
        {R"({"result":{}})",
         "Failed to parse runtime response: missing field `id` at line 1 column 13"},
        {R"({"id":"1"})",
         "Failed to parse runtime response: invalid type: string \"1\", expected u64 at line 1 "
         "column 9"},
        {R"({"id":-2})",
         "Failed to parse runtime response: invalid value: integer `-2`, expected u64 at line 1 "
         "column 8"},
        {R"({"id":1.5})",
         "Failed to parse runtime response: invalid type: floating point `1.5`, expected u64 at "
         "line 1 column 9"},
        {R"({"id":0,"error":5})",
         "Failed to parse runtime response: invalid type: integer `5`, expected a string at line 1 "
         "column 17"},
        {R"({"id":__ID__,"error":{"message":"x"}})", nullptr},
        {R"({"id":__ID__)", nullptr},
    };
    start_fake();
    for (const auto& c : cases) {
        // The bad line comes before a proper answer. The call fails on the first line and leaves
        // the answer unread in the pipe.
        runtime_.answer("list_distros", Value{{"lines", {c.line, R"({"id":__ID__,"result":{}})"}}});
        auto answer = err(call("list_distros"));
        if (c.error) {
            EXPECT_EQ(answer, c.error) << c.line;
        } else {
            EXPECT_EQ(answer.rfind("Failed to parse runtime response: ", 0), 0u)
                << c.line << " gave " << answer;
        }
    }
    // The lines left in the pipe belong to earlier ids and are skipped.
    runtime_.answer("list_distros", Value{{"result", {{"distros", Value::array()}}}});
    // The unread answers from the failed calls carry earlier ids, so this call skips them and gets
    // its own.
    EXPECT_EQ(ok(call("list_distros")), "[]");
}

// send_message answers result.text only when it is a string. Any other shape, including a missing
// result, gives "". A preceding line with another id and a blank line are skipped, and a scripted
// error is returned as the call's error.
TEST_F(RuntimeCommands, send_takes_only_the_line_with_its_own_id) {
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"id":__ID__,"result":{"text":"hi there"}})", R"("hi there")"},
        {R"({"id":__ID__,"result":{}})", R"("")"},
        {R"({"id":__ID__,"result":{"other":"x"}})", R"("")"},
        {R"({"id":__ID__,"result":{"text":5}})", R"("")"},
        {R"({"id":__ID__,"result":"text"})", R"("")"},
        {R"({"id":__ID__})", R"("")"},
    };
    start_fake();
    for (const auto& c : cases) {
        runtime_.answer(
            "send",
            Value{{"lines", {R"({"id":12345,"result":{"text":"another's"}})", "", c.line}}});
        EXPECT_EQ(ok(call("send_message", R"({"message":"x"})")), c.answer) << c.line;
    }
    runtime_.answer("send", Value{{"error", "Rate limited"}});
    EXPECT_EQ(err(call("send_message", R"({"message":"x"})")), "Rate limited");
}

// While waiting for its answer, the call collects id 0 lines whose result has a string event. A
// missing data becomes null. Lines without a string event or without a result, and lines for other
// ids, are dropped. The answer is always "Streaming complete", whatever the result holds, and the
// events are emitted in arrival order only after it.
TEST_F(RuntimeCommands, collects_stream_lines_and_emits_them_in_order_after_the_answer) {
    start_fake();
    runtime_.answer(
        "send_stream",
        Value{{"lines",
               {R"({"id":0,"result":{"event":"delta","data":{"text":"He"}}})",
                R"({"id":0,"result":{"event":"tool","data":null}})",
                R"({"id":0,"result":{"data":"no event"}})", R"({"id":0,"result":{"event":3}})",
                R"({"id":0})", R"({"id":77,"result":{"event":"other request"}})",
                R"({"id":0,"result":{"event":"done"}})",
                R"({"id":__ID__,"result":{"ignored":true}})"}}});
    EXPECT_EQ(ok(call("send_message_stream", R"({"message":"go"})")), R"("Streaming complete")");
    std::vector<std::pair<std::string, std::string>> expected = {
        {"agent-stream", R"({"event":"delta","data":{"text":"He"}})"},
        {"agent-stream", R"({"event":"tool","data":null})"},
        {"agent-stream", R"({"event":"done","data":null})"},
    };
    EXPECT_EQ(app_.events, expected);
}

// An error answer discards the collected events, so nothing is emitted. With refuse_from at 1,
// only the first event lands. The next emission fails, the call reports that failure, and the
// third event is never tried.
TEST_F(RuntimeCommands, a_failed_stream_emits_nothing_and_a_failed_emission_stops_the_rest) {
    start_fake();
    runtime_.answer(
        "send_stream",
        Value{{"lines",
               {R"({"id":0,"result":{"event":"delta"}})", R"({"id":__ID__,"error":"no model"})"}}});
    EXPECT_EQ(err(call("send_message_stream", R"({"message":"go"})")), "no model");
    EXPECT_TRUE(app_.events.empty());

    runtime_.answer(
        "send_stream",
        Value{{"lines",
               {R"({"id":0,"result":{"event":"a"}})", R"({"id":0,"result":{"event":"b"}})",
                R"({"id":0,"result":{"event":"c"}})", R"({"id":__ID__})"}}});
    app_.refuse_from = 1;
    EXPECT_EQ(err(call("send_message_stream", R"({"message":"go"})")),
              "Failed to emit stream event: window is gone");
    ASSERT_EQ(app_.events.size(), 1u);
    EXPECT_EQ(app_.events[0].second, R"({"event":"a","data":null})");
}

// The "crash" script kills the runtime after one stream line. The call reports that the agent has
// stopped and the process is reaped. Later calls give the same answer without writing to the ended
// runtime, yet the process slot stays filled.
TEST_F(RuntimeCommands, a_runtime_that_dies_mid_exchange_ends_the_call_saying_it_has_stopped) {
    pid_t pid = start_fake();
    runtime_.answer("recipe_list", Value{{"lines", {R"({"id":0,"result":{"event":"working"}})"}},
                                         {"then", "crash"}});
    EXPECT_EQ(err(call("list_recipes")), "the agent has stopped");
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "it was reaped";
    EXPECT_EQ(err(call("list_recipes")), "the agent has stopped")
        << "not a broken pipe: nothing is written to a runtime that has ended";
    EXPECT_EQ(err(call("send_message", R"({"message":"x"})")), "the agent has stopped");
    EXPECT_TRUE(state_->agent_process.with([](auto& slot) { return slot.has_value(); }))
        << "the ended runtime stays held until it is stopped or replaced";
}

// When the runtime closes its output before the answering line, the collected event is not
// emitted. Every later exchange fails with the same error.
TEST_F(RuntimeCommands, a_runtime_that_closes_its_output_ends_the_exchange_with_an_error) {
    start_fake();
    runtime_.answer("send_stream",
                    Value{{"lines", {R"({"id":0,"result":{"event":"a"}})"}}, {"then", "close"}});
    EXPECT_EQ(err(call("send_message_stream", R"({"message":"go"})")),
              "Runtime closed its output before answering");
    EXPECT_TRUE(app_.events.empty());
    EXPECT_EQ(err(call("get_current_distro")), "Runtime closed its output before answering");
}

// The first send is held for 400 ms by the script, and the second is issued only once the first
// request is seen. The runtime's log must show the second request arriving after the first was
// answered.
TEST_F(RuntimeCommands, concurrent_requests_are_served_one_at_a_time) {
    start_fake();
    runtime_.answer("send", Value{{"delayMs", 400}, {"result", {{"text", "slow"}}}});
    auto first = std::async(std::launch::async,
                            [&] { return call("send_message", R"({"message":"one"})"); });
    // Wait until the runtime has the first message, then send the second.
    for (int i = 0; i < 500 && runtime_.requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly one request must be in before the second call starts, or the ordering check below
    // proves nothing.
    ASSERT_EQ(runtime_.requests().size(), 1u);
    auto second = std::async(std::launch::async,
                             [&] { return call("send_message", R"({"message":"two"})"); });
    EXPECT_EQ(ok(first.get()), R"("slow")");
    EXPECT_EQ(ok(second.get()), R"("slow")");
    std::vector<std::string> order;
    std::set<std::uint64_t> messages;
    // Builds a timeline from the runtime's log. Send requests record their text and id, and an
    // answered entry counts only when its id belongs to one of those sends.
    for (const auto& entry : runtime_.log()) {
        if (entry.contains("request")) {
            auto request = Value::parse(entry["request"].get<std::string>());
            if (request["method"] != "send") continue;
            messages.insert(request["id"].get<std::uint64_t>());
            order.push_back("arrived " + request["params"]["text"].get<std::string>());
        }
        if (entry.contains("answered") && messages.contains(entry["answered"].get<std::uint64_t>()))
            order.push_back("answered");
    }
    std::vector<std::string> expected = {"arrived one", "answered", "arrived two", "answered"};
    EXPECT_EQ(order, expected)
        << "the second request was written only after the first was answered";
}
