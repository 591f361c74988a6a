// The page's side of the command bridge, its permission rule and the events pushed to it.
#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

#include "json/raw_object.h"
#include "shell/shell.h"
#include "text/utf8.h"

namespace orvane_desktop::shell {

namespace {

// JSON text of a string, invalid UTF-8 replaced rather than refused.
std::string json_string(std::string_view text) {
    return nlohmann::json(text::lossy_utf8(text)).dump();
}

}  // namespace

std::optional<std::string> refuse_by_acl(std::string_view command) {
    // Commands of the shell's own modules and plug-ins; the page is granted none of them.
    if (command.starts_with("plugin:"))
        return "Command " + std::string(command) + " not allowed by ACL";
    return std::nullopt;
}

std::string command_not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

std::string bridge_answer(const Answer& answer) {
    if (answer) return "{\"ok\":" + *answer + "}";
    return "{\"err\":" + json_string(answer.error()) + "}";
}

std::expected<CommandCall, std::string> read_command_call(std::string_view body) {
    auto malformed = [] {
        return std::unexpected(std::string("Malformed command call: expected {cmd, args}"));
    };
    // The main thread reads only the name: the arguments, which may be large, are checked here
    // but read by the command's own task.
    auto call = json::read_raw_object(body);
    auto cmd = call ? call->find("cmd") : std::nullopt;
    std::string name;
    if (!cmd || !json::Reader(*cmd, false).string(name)) return malformed();
    // The arguments go on as the page wrote them; a call without any has an empty object.
    return CommandCall{std::move(name), std::string(call->find("args").value_or("{}"))};
}

std::string bridge_init_script(std::string_view endpoint) {
    // Every promise settles: a call that cannot be posted, a refusal, an unknown command and
    // a failed command all reject with a plain string. The call is a POST of {cmd, args} to
    // the page's own origin, answered with the text `bridge_answer` writes; `fetch` is taken
    // before any script of the page runs, so the page cannot wrap the road its calls take.
    return R"JS((() => {
  if (window.__orvane) return;
  const endpoint = )JS" +
           json_string(endpoint) + R"JS(;
  const post = typeof window.fetch === 'function' ? window.fetch.bind(window) : undefined;
  const text = (error) => (error && typeof error.message === 'string') ? error.message : String(error);
  let firstCall = true;
  const invoke = (cmd, args) => {
    if (firstCall) {
      firstCall = false;
      try { performance.mark('orvane-first-invoke'); } catch (_) {}
    }
    if (!post) return Promise.reject('Command bridge not available');
    let posted;
    try {
      const body = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
      posted = post(endpoint, { method: 'POST', body, cache: 'no-store' });
    } catch (error) {
      return Promise.reject(text(error));
    }
    return posted
      .then((response) => response.text())
      .then((reply) => {
        const answer = JSON.parse(reply);
        if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
        return answer.ok;
      })
      .catch((error) => { throw text(error); });
  };
  Object.defineProperty(window, '__orvane', {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";
}

std::expected<std::string, std::string> event_script(std::string_view name,
                                                     const std::string& payload_json) {
    if (!nlohmann::json::accept(payload_json))
        return std::unexpected(std::string("Event payload is not JSON"));
    // The payload travels as a string literal and is parsed in the page, so no byte of it is
    // ever read as script.
    return "window.dispatchEvent(new CustomEvent('orvane-event', {detail: {name: " +
           json_string(name) + ", payload: JSON.parse(" + json_string(payload_json) + ")}}));";
}

std::string file_drop_payload(const std::vector<std::string>& paths, double x, double y) {
    nlohmann::ordered_json payload;
    auto& texts = payload["paths"] = nlohmann::ordered_json::array();
    for (const auto& path : paths) texts.push_back(text::lossy_utf8(path));
    payload["x"] = x;
    payload["y"] = y;
    return payload.dump();
}

bool opens_in_system_handler(std::string_view uri) {
    static constexpr std::array<std::string_view, 4> SCHEMES{"http://", "https://",
                                                             "mailto:", "tel:"};
    std::string lowered(uri.substr(0, 8));
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return std::any_of(SCHEMES.begin(), SCHEMES.end(),
                       [&](std::string_view s) { return lowered.starts_with(s); });
}

}  // namespace orvane_desktop::shell
