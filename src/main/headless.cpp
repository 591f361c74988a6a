// The back end without a window: loads the stored state as the application does, then
// answers one command call per line of standard input, {"id": N, "cmd": "...", "args": {...}},
// with one line per answer, {"id": N, "ok": <result>} or {"id": N, "err": "<text>"}.
// Events pushed to the page come out as {"event": "<name>", "payload": <json>}.
// With --gateway-tasks it also runs the window's gateway tasks: the auto-start at start-up
// and the stop at close once standard input has ended or SIGTERM, SIGINT or SIGHUP arrived.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "json/json.h"
#include "main/command_table.h"
#include "main/gateway_tasks.h"
#include "process/process.h"
#include "shell/shell.h"
#include "state/state.h"

using namespace orvane_desktop;

namespace {

class Output {
  public:
    // One line made of its pieces, written as they are (an answer may be megabytes long).
    void line(std::initializer_list<std::string_view> pieces) {
        std::lock_guard lock(mutex_);
        for (auto piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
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
    return json::to_value(*id).dump();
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

    auto state = state::load_app_state(chain_settings_from(argc, argv));
    // Whichever comes first ends the process; a second caller waits here until it has.
    std::once_flag closed;
    auto close_and_exit = [&] {
        std::call_once(closed, [&] {
            if (gateway_tasks) (void)stop_gateway_on_quit(*state);
            std::fflush(stdout);
            // Detached workers may still be idling; end without tearing down shared state under
            // them.
            std::_Exit(0);
        });
    };
    if (gateway_tasks) {
        std::thread([&] {
            int sig = 0;
            while (::sigwait(&ending, &sig) != 0) {
            }
            close_and_exit();
        }).detach();
        spawn_auto_start_gateway(*state);
    }
    Output out;
    HeadlessApp app(out);

    std::mutex mutex;
    std::condition_variable all_answered;
    std::size_t pending = 0;

    auto answer = [&](std::string id, Answer result) {
        if (result) {
            out.line({"{\"id\":", id, ",\"ok\":", *result, "}"});
        } else {
            out.line({"{\"id\":", id, ",\"err\":", json::Ordered(result.error()).dump(), "}"});
        }
    };

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto call = json::parse(line);
        const json::Node* cmd = call ? call->find("cmd") : nullptr;
        if (!call || call->kind != json::Node::Kind::Object || !cmd ||
            cmd->kind != json::Node::Kind::String) {
            answer("null", std::unexpected(std::string(
                               "Malformed call: expected {\"id\", \"cmd\", \"args\"}")));
            continue;
        }
        std::string id = id_text(call->find("id"));
        const json::Node* args = call->find("args");
        std::string args_json = args ? json::to_value(*args).dump() : "{}";
        {
            std::lock_guard lock(mutex);
            ++pending;
        }
        auto reply = [&, id](Answer result) {
            answer(id, std::move(result));
            std::lock_guard lock(mutex);
            if (--pending == 0) all_answered.notify_all();
        };
        if (!dispatch_command(cmd->text, args_json, *state, app, reply)) {
            reply(std::unexpected(shell::command_not_found(cmd->text)));
        }
    }
    std::unique_lock lock(mutex);
    all_answered.wait(lock, [&] { return pending == 0; });
    close_and_exit();
}
