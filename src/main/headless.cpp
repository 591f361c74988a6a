// The back end without a window: loads the stored state as the application does, then
// answers one command call per line of standard input, {"id": N, "cmd": "...", "args": {...}},
// with one line per answer, {"id": N, "ok": <result>} or {"id": N, "err": "<text>"}.
// Events pushed to the page come out as {"event": "<name>", "payload": <json>}.
// With --gateway-tasks it also runs the window's gateway tasks: the auto-start at start-up
// and the stop at close once standard input has ended or SIGTERM, SIGINT or SIGHUP arrived.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "json/json.h"
#include "json/raw_object.h"
#include "main/command_table.h"
#include "process/process.h"
#include "shell/shell.h"
#include "sidecar/control.h"
#include "state/state.h"

using namespace orvane_desktop;

namespace {

// Answers and events leave as whole lines, each written and flushed as it is given.
class Output {
  public:
    void line(std::initializer_list<std::string_view> pieces) {
        std::lock_guard lock(mutex_);
        for (auto piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    // Ends the process once the line being written, if any, is out. Detached workers may still
    // be idling; it ends without tearing down shared state under them.
    [[noreturn]] void end() {
        mutex_.lock();
        std::fflush(stdout);
        std::_Exit(0);
    }

  private:
    std::mutex mutex_;
};

class HeadlessApp : public shell::App {
  public:
    explicit HeadlessApp(Output& out) : out_(out) {}

    std::expected<void, std::string> emit(std::string_view event,
                                          const std::string& payload_json) override {
        out_.line({"{\"event\":", json::Ordered(std::string(event)).dump(),
                   ",\"payload\":", payload_json, "}"});
        return {};
    }
    bool has_main_window() const override { return false; }
    void pick_folder(const std::string&,
                     std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }

  private:
    Output& out_;
};

std::string id_text(const json::Node* id) {
    if (!id) return "null";
    // A plain integer is written as it came (JSON allows no leading zeros).
    if (id->kind == json::Node::Kind::Number && id->number_kind == json::Node::NumberKind::Unsigned)
        return id->text;
    return json::to_value(*id).dump();
}

// The id of a call line that does not parse whole (a byte that is not UTF-8, a lone surrogate
// escape, a cut line), when its object gives the member "id" whole: the other members are
// stepped over by their quotes and brackets alone, and only the id's own value is parsed.
std::string id_of_unreadable(std::string_view line) {
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < line.size() &&
               std::string_view(" \t\r\n").find(line[i]) != std::string_view::npos)
            ++i;
    };
    // From the opening quote to just after the closing one; false when the line ends first.
    auto skip_string = [&] {
        for (++i; i < line.size(); ++i) {
            if (line[i] == '\\') {
                ++i;
            } else if (line[i] == '"') {
                ++i;
                return true;
            }
        }
        return false;
    };
    skip_space();
    if (i >= line.size() || line[i] != '{') return "null";
    ++i;
    while (true) {
        skip_space();
        if (i >= line.size() || line[i] != '"') return "null";
        std::size_t key_start = i;
        if (!skip_string()) return "null";
        auto key = json::parse(line.substr(key_start, i - key_start));
        skip_space();
        if (i >= line.size() || line[i] != ':') return "null";
        std::size_t value_start = ++i;
        for (int depth = 0; i < line.size();) {
            char c = line[i];
            if (c == '"') {
                if (!skip_string()) return "null";
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
            ++i;
        }
        if (key && key->kind == json::Node::Kind::String && key->text == "id") {
            auto id = json::parse(line.substr(value_start, i - value_start));
            return id ? id_text(&*id) : "null";
        }
        if (i >= line.size() || line[i] != ',') return "null";
        ++i;
    }
}

// The call's id as its node; none when the call has none.
std::optional<json::Node> call_id(const json::RawObject& call) {
    auto text = call.find("id");
    if (!text) return std::nullopt;
    auto id = json::parse(*text);
    if (!id) return std::nullopt;
    return std::move(*id);
}

// Calls `each` with every line of standard input, without its line break; a last line
// without one counts too.
template <class F>
void for_each_line(F&& each) {
    char* line = nullptr;
    std::size_t room = 0;
    for (ssize_t n; (n = ::getline(&line, &room, stdin)) > 0;) {
        std::size_t length = static_cast<std::size_t>(n);
        if (line[length - 1] == '\n') --length;
        each(std::string_view(line, length));
    }
    std::free(line);
}

// A test may point the chain commands at a local node:
//   --chain-rpc-url URL --chain-registry ADDR --chain-reputation ADDR --chain-staking ADDR
ChainSettings chain_settings_from(int argc, char** argv) {
    ChainSettings chain = state::built_in_chain_settings();
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view option = argv[i];
        std::string* target = option == "--chain-rpc-url"      ? &chain.rpc_url
                              : option == "--chain-registry"   ? &chain.registry_address
                              : option == "--chain-reputation" ? &chain.reputation_address
                              : option == "--chain-staking"    ? &chain.staking_address
                                                               : nullptr;
        if (target) *target = argv[++i];
    }
    return chain;
}

}  // namespace

int main(int argc, char** argv) {
    process::ignore_broken_pipe_signal();
    bool gateway_tasks =
        std::find(argv + 1, argv + argc, std::string_view("--gateway-tasks")) != argv + argc;
    // With the window's gateway tasks, SIGTERM, SIGINT and SIGHUP take the close road as the
    // end of standard input does. They are blocked before any thread starts, so that only the
    // watcher below takes them.
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
    if (gateway_tasks) ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    auto claim = state::claim_data_folder();
    if (!claim) {
        std::fprintf(stderr, "%s\n", claim.error().text.c_str());
        return 1;
    }
    auto state = state::load_app_state(chain_settings_from(argc, argv));
    Output out;
    HeadlessApp app(out);
    // Whichever comes first ends the process; a second caller waits here until it has. As the
    // window's close does, the stop comes first, so that calls still under way (a gateway
    // start among them) never hold it back; `then` runs after it.
    std::once_flag closed;
    auto close_and_exit = [&](const std::function<void()>& then) {
        std::call_once(closed, [&] {
            if (gateway_tasks) (void)sidecar::stop_gateway_on_quit(*state);
            if (then) then();
            out.end();
        });
    };
    if (gateway_tasks) {
        std::thread([&] {
            int sig = 0;
            while (::sigwait(&ending, &sig) != 0) {
            }
            close_and_exit({});
        }).detach();
        sidecar::spawn_auto_start_gateway(*state);
    }

    // Once every line is read, the reader waits for the answers to the calls it started.
    std::mutex mutex;
    std::condition_variable all_answered;
    std::size_t started = 0;
    std::size_t answered = 0;

    auto answer = [&](std::string_view id, shell::Answer result) {
        if (result) {
            out.line({"{\"id\":", id, ",\"ok\":", *result, "}"});
        } else {
            out.line({"{\"id\":", id, ",\"err\":", json::Ordered(result.error()).dump(), "}"});
        }
    };

    auto counted = [&](std::string_view id, shell::Answer result) {
        answer(id, std::move(result));
        std::lock_guard lock(mutex);
        ++answered;
        all_answered.notify_all();
    };

    for_each_line([&](std::string_view line) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) return;
        // Only the id and the name are read here; the arguments' text is read by the
        // command's own task.
        auto call = json::read_raw_object(line);
        auto id = call ? call_id(*call) : std::nullopt;
        const json::Node* id_node = id ? &*id : nullptr;
        auto cmd = call ? call->find("cmd") : std::nullopt;
        std::string name;
        if (!cmd || !json::Reader(*cmd, false).string(name)) {
            // Under the call's own id where it can be read, so that the caller can match it.
            answer(call ? id_text(id_node) : id_of_unreadable(line),
                   std::unexpected(
                       std::string("Malformed call: expected {\"id\", \"cmd\", \"args\"}")));
            return;
        }
        {
            std::lock_guard lock(mutex);
            ++started;
        }
        shell::Reply reply = [&counted, id = id_text(id_node)](shell::Answer result) {
            counted(id, std::move(result));
        };
        std::string args(call->find("args").value_or("{}"));
        if (!dispatch_command(name, std::move(args), *state, app, reply))
            reply(std::unexpected(shell::command_not_found(name)));
    });
    close_and_exit([&] {
        std::unique_lock lock(mutex);
        all_answered.wait(lock, [&] { return answered == started; });
    });
}
