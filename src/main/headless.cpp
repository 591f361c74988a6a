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
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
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

// Answers and events leave as whole lines, in the order they were given. A line given while
// another thread writes is gathered and written by that thread with the others that came
// meanwhile, so a burst of answers costs a few writes instead of one write and flush each.
class Output {
  public:
    // One line made of its pieces; while nothing else is being written, the pieces go out as
    // they are (an answer may be megabytes long).
    void line(std::initializer_list<std::string_view> pieces) {
        std::unique_lock lock(mutex_);
        if (writing_ || held_) {
            for (auto piece : pieces) gathered_.append(piece);
            gathered_ += '\n';
            return;
        }
        writing_ = true;
        lock.unlock();
        ::flockfile(stdout);
        for (auto piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        ::funlockfile(stdout);
        lock.lock();
        write_gathered(lock);
    }

    // While held, lines are only gathered; the release writes them, so that the answers to a
    // batch of calls read in one piece leave in a few writes rather than one each.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }

    void release() {
        std::unique_lock lock(mutex_);
        held_ = false;
        if (writing_) return;
        if (gathered_.empty()) return written_.notify_all();
        writing_ = true;
        write_gathered(lock);
    }

    // Waits until every line given so far has been written.
    void drain() {
        std::unique_lock lock(mutex_);
        written_.wait(lock, [&] { return !writing_ && !held_; });
    }

  private:
    // With the lock held and `writing_` set: writes what is gathered until nothing is left.
    void write_gathered(std::unique_lock<std::mutex>& lock) {
        while (!gathered_.empty()) {
            std::swap(gathered_, batch_);
            lock.unlock();
            std::fwrite(batch_.data(), 1, batch_.size(), stdout);
            std::fflush(stdout);
            // A long burst's buffer is not kept for good.
            if (batch_.capacity() > KEEP_BYTES)
                batch_ = std::string();
            else
                batch_.clear();
            lock.lock();
        }
        writing_ = false;
        written_.notify_all();
    }

    static constexpr std::size_t KEEP_BYTES = 1 << 20;
    std::mutex mutex_;
    std::condition_variable written_;
    bool held_ = false;
    bool writing_ = false;
    std::string gathered_;
    std::string batch_;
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

// The value of an id that is a plain integer written as its digits alone, which its value
// gives back as written (JSON allows no leading zeros); none for any other id.
std::optional<std::uint64_t> plain_id(const json::Node* id) {
    if (!id || id->kind != json::Node::Kind::Number ||
        id->number_kind != json::Node::NumberKind::Unsigned)
        return std::nullopt;
    std::uint64_t value = 0;
    const char* end = id->text.data() + id->text.size();
    auto [at, error] = std::from_chars(id->text.data(), end, value);
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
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
// without one counts too. Reads in large pieces: a burst of calls is split in memory, the
// lines of each piece inside one call of `piece` (given a function that handles them).
template <class F, class P>
void for_each_line(F&& each, P&& piece) {
    constexpr std::size_t CHUNK = 1 << 16;
    std::string data;
    std::size_t scanned = 0;
    while (true) {
        std::size_t filled = data.size();
        data.resize(filled + CHUNK);
        ssize_t n = ::read(STDIN_FILENO, data.data() + filled, CHUNK);
        if (n < 0 && errno == EINTR) {
            data.resize(filled);
            continue;
        }
        data.resize(filled + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n <= 0) break;
        std::size_t start = 0;
        piece([&] {
            for (std::size_t end; (end = data.find('\n', scanned)) != std::string::npos;) {
                each(std::string_view(data).substr(start, end - start));
                start = scanned = end + 1;
            }
        });
        data.erase(0, start);
        scanned = data.size();
    }
    if (!data.empty()) each(std::string_view(data));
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
            out.drain();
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
            close_and_exit({});
        }).detach();
        sidecar::spawn_auto_start_gateway(*state);
    }

    // The reader alone counts the calls it starts and the replies alone count the answers, so
    // that no counter passes between the reader's core and a worker's with every call; once every
    // line is read, the reader says how many answers to wait for.
    std::mutex mutex;
    std::condition_variable all_answered;
    std::size_t started = 0;
    std::atomic<std::size_t> answered{0};
    std::atomic<std::size_t> expected{SIZE_MAX};

    auto answer = [&](std::string_view id, shell::Answer result) {
        if (result) {
            out.line({"{\"id\":", id, ",\"ok\":", *result, "}"});
        } else {
            out.line({"{\"id\":", id, ",\"err\":", json::Ordered(result.error()).dump(), "}"});
        }
    };

    auto counted = [&](std::string_view id, shell::Answer result) {
        answer(id, std::move(result));
        if (answered.fetch_add(1) + 1 == expected.load()) {
            std::lock_guard lock(mutex);
            all_answered.notify_all();
        }
    };

    for_each_line(
        [&](std::string_view line) {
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
            ++started;
            // A reply small enough for the function wrapper to keep in place, as it is for the
            // plain integer ids callers use: one made on the reader's heap and freed on a
            // worker's would cost every call the allocator's slow path.
            shell::Reply reply;
            if (auto number = plain_id(id_node))
                reply = [&counted, number = *number](shell::Answer result) {
                    char digits[24];
                    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
                    counted(std::string_view(digits, std::size_t(end - digits)), std::move(result));
                };
            else
                reply = [&counted, id = id_text(id_node)](shell::Answer result) {
                    counted(id, std::move(result));
                };
            std::string args(call->find("args").value_or("{}"));
            if (!dispatch_command(name, std::move(args), *state, app, reply))
                reply(std::unexpected(shell::command_not_found(name)));
        },
        [&](auto&& lines) {
            // The answers to the calls of one piece that are ready by the piece's end leave
            // together.
            struct Held {
                Output& out;
                explicit Held(Output& o) : out(o) { out.hold(); }
                ~Held() { out.release(); }
            } held(out);
            lines();
        });
    expected.store(started);
    close_and_exit([&] {
        std::unique_lock lock(mutex);
        all_answered.wait(lock, [&] { return answered.load() == started; });
    });
}
