// The web-view shell: the window, the stored page and its security policy, the command
// bridge, events to the page, the folder picker and the close road. This header is the
// platform-neutral side: the application's description of itself (the context), the rules
// every platform's shell applies the same way (serving the stored page, the permission check,
// the page scripts), and the entry into the platform's event loop. Each platform implements
// `run` in its own folder (`shell/gtk/`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace orvane_desktop::shell {

// ---- The stored page ----------------------------------------------------------------------

// One file of the page as built into the program: its URL path with the leading "/" and
// its bytes compressed with brotli.
struct PageFile {
    std::string_view path;
    std::span<const unsigned char> compressed;
};

struct StoredPage {
    std::span<const PageFile> files;
    // Hash sources added to "script-src" of every HTML answer: "'sha256-<base64>'".
    std::span<const std::string_view> script_hashes;
};

// The page built into this program (generated at build time from the page's folder).
const StoredPage& stored_page();

// What the shell answers for one request of its own address scheme.
struct ServedFile {
    std::string key;           // the table entry served, "/index.html" for a router path
    std::string body;          // decoded bytes
    std::string content_type;  // "text/html", "text/javascript", ...
    std::optional<std::string> content_security_policy;  // on HTML answers only
};

// Where the page's policy lets it load from besides its own origin.
struct PolicySources {
    std::string font_stylesheet_origin;  // the web-font service's stylesheet host
    std::string font_file_origin;        // its font-file host
    std::string chain_provider_domain;   // every https subdomain of it may be reached
};

PolicySources default_policy_sources();

// The six directives of the page's policy as configured, before the shell's additions.
struct PolicyDirective {
    std::string name;
    std::vector<std::string> sources;
};
std::vector<PolicyDirective> configured_policy(const PolicySources& sources);

// The header value: the configured directives with the script hashes added to "script-src"
// ("'self'" first in a directive that receives an addition), "; " between directives.
std::string content_security_policy(const std::vector<PolicyDirective>& directives,
                                    std::span<const std::string_view> script_hashes);

// Percent-escapes decoded; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

// The content type of a served file, from its extension and, failing that, its content.
std::string content_type_for(std::string_view key, std::string_view body);

// Decodes a whole brotli stream; none when it is not one.
std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed);

// Finds and decodes the file for a request path: one trailing "/" dropped, percent-escapes
// decoded, then the path itself, with ".html", with "/index.html", and finally
// "index.html". Decoded on every request. None only when not even "/index.html" decodes.
std::optional<ServedFile> serve_page_file(const StoredPage& page,
                                          const std::vector<PolicyDirective>& policy,
                                          std::string_view request_path);

// ---- The command bridge --------------------------------------------------------------------

// The permission check before a call reaches the application: the page is granted no command
// of the shell's own modules or plug-ins ("plugin:<name>|<command>"). Answers the refusal
// text, or none when the call may go on to the application's commands.
std::optional<std::string> refuse_by_acl(std::string_view command);

// The text of a command name nobody answers.
std::string command_not_found(std::string_view command);

// The answer of one call as the page script reads it: {"ok": <result>} or {"err": "<text>"}.
std::string bridge_answer(const Answer& answer);

// One call of the page as its bridge posts it: the command's name and its JSON arguments.
struct CommandCall {
    std::string name;
    std::string args_json;
};

// Reads the body the page's bridge posts, the JSON object {"cmd": "<name>", "args": <value>}
// ("args" absent: an empty object). Fails with the text the page is answered with.
std::expected<CommandCall, std::string> read_command_call(std::string_view body);

// The script injected into the page at document start. It defines
// `window.__orvane.invoke(cmd, args)`, which posts {cmd, args} as JSON to `endpoint`, an
// address on the page's own origin, and settles its promise with the answer: the parsed
// result, or a rejection with the plain error text.
std::string bridge_init_script(std::string_view endpoint);

// The script that delivers one event to the page as
// `CustomEvent('orvane-event', {detail: {name, payload}})` on `window`. Fails when the payload
// is not JSON (it is never spliced into the script as code).
std::expected<std::string, std::string> event_script(std::string_view name,
                                                     const std::string& payload_json);

// The payload of the "file-drop" event.
std::string file_drop_payload(const std::vector<std::string>& paths, double x, double y);

// ---- Links opened outside the window -------------------------------------------------------

// Whether a link that asks for a new window goes to the system's default handler: web, mail
// and telephone addresses only.
bool opens_in_system_handler(std::string_view uri);

// ---- The application context ---------------------------------------------------------------

struct WindowConfig {
    std::string label;
    std::string title;
    std::string page;  // relative to the stored page files
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool centered = true;
    bool resizable = true;
    bool takes_file_drops = true;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::vector<WindowConfig> windows;
    const StoredPage* page = nullptr;
    std::vector<PolicyDirective> policy;
    std::string icon_path;  // the stored file drawn as the window's icon
};

// The fixed description of the application: its name, version, the window "main", the page
// and its policy.
AppContext build_app_context(const StoredPage& page);

// ---- Start-up and the event loop ------------------------------------------------------------

// Every fatal start-up failure: one line on standard error, exit status 101.
[[noreturn]] void fatal_exit(std::string_view message);

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it. A thread that
// cannot be started, or a build that throws, ends the process through `fatal_exit`.
AppContext build_context_on_thread(const std::function<AppContext()>& build);

enum class WindowEvent { CloseRequested, Other };

// Takes a call of the page (on the main thread) and answers whether a command of that name
// exists; `app` is the running shell, and `reply` carries the answer to the page's thread.
using CommandHandler =
    std::function<bool(std::string_view name, std::string args_json, App& app, Reply reply)>;

// What the setup hook may ask of the running shell.
class RunningShell : public App {
  public:
    // Registers a listener called on the main thread with each event of the labelled window.
    virtual bool on_window_event(std::string_view label,
                                 std::function<void(WindowEvent)> listener) = 0;
    // Brings the labelled window to the front with the focus; may be called from any thread.
    virtual void present(std::string_view label) = 0;
};

using SetupHook = std::function<std::expected<void, std::string>(RunningShell&)>;

struct RunOptions {
    CommandHandler command_handler;
    SetupHook setup;
    // Lets WebKit's automation (WebDriver) drive the window; only a test build sets it.
    bool automation = false;
};

// Opens the configured windows, calls the setup hook and runs the event loop on the calling
// thread until the last window has closed. A failure to start is fatal (exit status 101).
// Returns the process's exit status.
int run(const AppContext& context, RunOptions options);

}  // namespace orvane_desktop::shell
