// The agent runtime's commands: its life cycle, agent messages, and the runtime-backed
// families, each one row naming its method, its parameters and the form of its answer.
#include <array>

#include "agent/agent.h"
#include "agent/forms.h"
#include "main/command_table.h"

namespace orvane_desktop {

namespace {

namespace form = agent::form;
using StringMap = std::map<std::string, std::string>;

// Sets the member through json::Value's string-keyed operator[], so a later put with the same key
// replaces an earlier one.
template <class T>
void put_param(json::Value& params, std::string_view key, const T& value) {
    params[std::string(key)] = value;
}

// An optional argument that was not given leaves its member out (or at its default).
template <class T>
void put_param(json::Value& params, std::string_view key, const std::optional<T>& value) {
    // When `value` is empty, `params` is left unchanged.
    if (value) put_param(params, key, *value);
}

// A runtime-backed command: its arguments become the request's parameters under their own
// keys, over the fixed members in `defaults`; the answer is shaped by `answer_form`.
// A read (`reads` true) answers from the runtime's last word while a chat turn holds it.
template <class Form, class... Params>
CommandRow exchange_row(std::string_view name, std::string_view method, Form answer_form,
                        json::Value defaults, bool reads, Params... params) {
    // Holds each parameter's key in declaration order, pairing each argument value with its key.
    std::array<std::string_view, sizeof...(Params)> keys{params.key...};
    // The lambda takes the state first and then the values, matching state_param followed by
    // `params...` in the row. Its parameter count therefore follows `params`.
    return row(
        name,
        [method, answer_form, defaults, reads, keys](AppState& state, auto... values) {
            // `defaults` is copied on each call so one request's members never carry into the
            // next. For add_mcp_server, "env" starts as null and an "env" argument replaces it.
            json::Value request = defaults;
            std::size_t index = 0;
            (put_param(request, keys[index++], values), ...);
            // A read goes through read_from_runtime, which answers from the runtime's last word
            // while a chat turn holds it. Any other call goes through call_runtime.
            if (reads)
                return agent::read_from_runtime(state, method, std::move(request), answer_form);
            return agent::call_runtime(state, method, std::move(request), answer_form);
        },
        state_param, params...);
}

template <class Form, class... Params>
CommandRow runtime_row(std::string_view name, std::string_view method, Form answer_form,
                       json::Value defaults, Params... params) {
    // Not a read: a call always goes to the runtime itself.
    return exchange_row(name, method, answer_form, std::move(defaults), false, params...);
}

template <class Form, class... Params>
CommandRow runtime_row(std::string_view name, std::string_view method, Form answer_form,
                       Params... params) {
    // With no defaults, the request starts as an empty object and holds only the given arguments.
    return runtime_row(name, method, answer_form, json::Value::object(), params...);
}

template <class Form, class... Params>
CommandRow read_row(std::string_view name, std::string_view method, Form answer_form,
                    Params... params) {
    // Reads never take fixed members. Their requests hold only their arguments.
    return exchange_row(name, method, answer_form, json::Value::object(), true, params...);
}

}  // namespace

std::vector<CommandRow> runtime_commands() {
    // Shorthand for a required string argument under `key`.
    auto text = [](std::string_view key) { return arg<std::string>(key); };
    return {
        row("start_agent", agent::start_agent, state_param, app_param),
        row("stop_agent", agent::stop_agent, state_param, app_param),
        row(
            "get_agent_status",
            [](AppState& state) -> std::expected<AgentStatus, std::string> {
                // The lambda's declared return type gives `row` an expected result whose
                // value_type `encode` can read.
                return agent::get_agent_status(state);
            },
            state_param),
        row("send_message", agent::send_message, text("message"),
            opt<std::string>("conversationId"), state_param),
        row("send_message_stream", agent::send_message_stream, text("message"),
            opt<std::string>("model"), opt<std::string>("conversationId"), state_param, app_param),

        // MCP servers, tools and extensions.
        read_row("list_mcp_servers", "mcp_servers",
                 form::List<MCPServerInfo>{"servers", "servers"}),
        read_row("list_mcp_tools", "mcp_tools", form::List<MCPToolInfo>{"tools", "tools"}),
        runtime_row("add_mcp_server", "mcp_add_server", form::Dropped{},
                    json::Value{{"builtIn", false}, {"env", nullptr}}, text("name"),
                    text("description"), text("command"), arg<std::vector<std::string>>("args"),
                    opt<StringMap>("env"), arg<bool>("enabled")),
        runtime_row("remove_mcp_server", "mcp_remove_server", form::Dropped{}, text("name")),
        runtime_row("toggle_mcp_server", "mcp_toggle_server", form::Dropped{}, text("name"),
                    arg<bool>("enabled")),
        runtime_row("update_mcp_server_config", "mcp_update_server", form::Dropped{}, text("name"),
                    opt<StringMap>("env")),
        read_row("list_extensions", "list_extensions",
                 form::List<ExtensionInfo>{"extensions", "extensions"}),
        runtime_row("activate_extension", "activate_extension", form::Dropped{}, text("name")),
        runtime_row("deactivate_extension", "deactivate_extension", form::Dropped{}, text("name")),

        // Marketplace suites and distributions.
        read_row("list_marketplace_suites", "marketplace_list", form::Suites{}),
        read_row("get_marketplace_suite", "marketplace_get", form::Member{"suite"},
                 text("suiteId")),
        runtime_row("install_suite", "marketplace_install", form::Dropped{}, text("suiteId")),
        runtime_row("uninstall_suite", "marketplace_uninstall", form::Dropped{}, text("suiteId")),
        read_row("get_installed_suites", "marketplace_installed",
                 form::List<std::string>{"installed", "installed suites"}),
        read_row("is_suite_installed", "marketplace_is_installed", form::IsTrue{"isInstalled"},
                 text("suiteId")),
        read_row("list_distros", "list_distros", form::List<DistroInfo>{"distros", "distros"}),
        runtime_row("apply_distro", "apply_distro", form::Dropped{}, text("name")),
        read_row("get_current_distro", "get_current_distro", form::Whole{}),

        // Recipes, skills and workflows.
        read_row("list_recipes", "recipe_list", form::List<json::Value>{"recipes", "recipes"}),
        read_row("get_recipe", "recipe_get", form::Member{"recipe"}, text("name")),
        runtime_row("save_recipe", "recipe_save", form::Dropped{}, arg<json::Value>("recipe")),
        runtime_row("delete_recipe", "recipe_delete", form::Dropped{}, text("name")),
        runtime_row("export_recipe", "recipe_export", form::Dropped{}, text("name"), text("path")),
        // The run's output: the agent's text at its last step.
        runtime_row("run_recipe", "recipe_run", form::Text{"output"}, text("name"),
                    arg<StringMap>("inputs")),
        runtime_row("create_recipe_from_history", "recipe_create_from_history",
                    form::Member{"recipe"}, text("name")),
        runtime_row("execute_skill", "skill_execute", form::Text{"result"}, text("skillId"),
                    arg<StringMap>("input")),
        runtime_row("run_workflow", "workflow_run", form::Member{"result"}, text("workflowId"),
                    opt<StringMap>("input")),
    };
}

}  // namespace orvane_desktop
