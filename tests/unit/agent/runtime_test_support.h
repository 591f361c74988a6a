// A scripted runtime (tests/support/fake_runtime.mjs run by Node.js) held in a test AppState,
// and the runtime commands called through their rows of the command table.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "main/command_table.h"
#include "state/state.h"

namespace orvane_desktop::testing {

namespace fs = std::filesystem;

// True once the whole child process has exited (not yet reaped: its owner still does that);
// waits up to 5 s.
inline bool wait_until_exited(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class RecordingApp : public shell::App {
  public:
    std::expected<void, std::string> emit(std::string_view event,
                                          const std::string& payload_json) override {
        std::lock_guard lock(mutex_);
        if (refuse_from && events.size() >= *refuse_from)
            return std::unexpected(std::string("window is gone"));
        events.emplace_back(std::string(event), payload_json);
        return {};
    }
    bool has_main_window() const override { return true; }
    void pick_folder(const std::string&,
                     std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }

    // The events so far, for a test that waits for one emitted from another thread.
    std::vector<std::pair<std::string, std::string>> seen() {
        std::lock_guard lock(mutex_);
        return events;
    }

    std::vector<std::pair<std::string, std::string>> events;
    std::optional<std::size_t> refuse_from;

  private:
    std::mutex mutex_;
};

class FakeRuntime {
  public:
    FakeRuntime() {
        char pattern[] = "/tmp/orvane-agent-test-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        script_ = dir_ / "script.json";
        log_ = dir_ / "runtime.log";
        set_script(json::Value::object());
    }
    ~FakeRuntime() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void set_script(const json::Value& script) { std::ofstream(script_) << script.dump(); }

    // A reply for one method, the rest echoed.
    void answer(const std::string& method, const json::Value& reply) {
        set_script(json::Value{{"methods", {{method, reply}}}});
    }

    process::Child spawn() const {
        auto child = process::Child::spawn(process::Spec{
            .program = "node",
            .args = {std::string(ORVANE_TEST_FIXTURES) + "/../support/fake_runtime.mjs"},
            .env = {{"FAKE_RUNTIME_SCRIPT", script_.string()}, {"FAKE_RUNTIME_LOG", log_.string()}},
            .in = process::Stdio::Piped,
            .out = process::Stdio::Piped,
            .err = process::Stdio::Inherit,
            .cwd = std::nullopt,
        });
        if (!child) throw std::runtime_error("cannot start node: " + child.error());
        return std::move(*child);
    }

    std::vector<json::Value> log() const {
        std::vector<json::Value> entries;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) entries.push_back(json::Value::parse(line));
        return entries;
    }

    // The request lines exactly as the runtime read them (without their line feed).
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& entry : log()) {
            if (entry.contains("request")) out.push_back(entry["request"].get<std::string>());
        }
        return out;
    }

    std::string last_params() const {
        auto all = requests();
        if (all.empty()) return "";
        const std::string& line = all.back();
        auto at = line.find(",\"params\":");
        return line.substr(at + 10, line.size() - at - 11);
    }

    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
    fs::path script_;
    fs::path log_;
};

class RuntimeCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        process::ignore_broken_pipe_signal();
        state_ =
            std::make_unique<AppState>(std::vector<Project>{}, state::built_in_chain_settings());
    }

    pid_t start_fake() {
        auto child = runtime_.spawn();
        pid_t pid = child.pid();
        state_->agent_process.with(
            [&](std::optional<process::Child>& slot) { slot = std::move(child); });
        return pid;
    }

    // Runs one command through its row, as the dispatcher's task would.
    shell::Answer call(std::string_view name, std::string_view args = "{}") {
        for (const auto& row : command_table()) {
            if (row.name != name) continue;
            auto node = json::parse(args);
            if (!node) return std::unexpected("bad test arguments: " + node.error());
            return row.run(CallContext{row.name, *node, *state_, app_});
        }
        return std::unexpected("Command " + std::string(name) + " not found");
    }

    std::unique_ptr<AppState> state_;
    RecordingApp app_;
    FakeRuntime runtime_;
};

}  // namespace orvane_desktop::testing
