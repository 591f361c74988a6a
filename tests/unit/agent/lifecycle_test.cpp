// Stopping the runtime and the checks before it is started.
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime_test_support.h"

using namespace orvane_desktop;
using namespace orvane_desktop::testing;
using json::Value;
using Clock = std::chrono::steady_clock;

namespace {

// Gives the error text of a failed answer, or "answered " plus the value of one that succeeded, so
// a comparison with an expected error also shows what came back when the call did not fail.
std::string err(const shell::Answer& answer) {
    return answer ? "answered " + *answer : answer.error();
}

// Looks for the pid's /proc entry. An ended but unreaped child still has one, so this turns true
// only once the process has ended and been reaped, which is what the "reaped" checks rely on.
bool process_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace

// Adds a start that also records the runtime as running in agent_status, since status, stop and
// the end watch all read that record rather than the process slot alone.
class RuntimeLifecycle : public RuntimeCommands {
  protected:
    // Takes the signal handle from the child that start_fake left in agent_process and records it
    // with the pid as running. The lambda dereferences the slot, so start_fake must have filled it
    // first.
    pid_t start_recorded() {
        pid_t pid = start_fake();
        auto handle = state_->agent_process.with(
            [](std::optional<process::Child>& slot) { return slot->signal_handle(); });
        state_->agent_status.set(AgentStatus{true, static_cast<std::uint32_t>(pid), handle});
        return pid;
    }
};

// Expects a runtime that exits on shutdown to be noticed long before the five-second grace ends.
// It also expects the stop to leave no runtime behind, so later commands answer "Agent not
// running".
TEST_F(RuntimeLifecycle, stop_sends_shutdown_and_notices_a_runtime_that_exits_at_once) {
    pid_t pid = start_recorded();
    ASSERT_EQ(call("get_agent_status").value(),
              R"({"running":true,"pid":)" + std::to_string(pid) + "}");
    // Make sure the runtime reads its input before the stop begins.
    ASSERT_EQ(call("get_current_distro").value(), R"({"method":"get_current_distro","params":{}})");
    // Snapshot of the id counter. Shutdown is sent with id 0, so the counter must be unchanged
    // after the stop.
    auto counter = MSG_COUNTER.load();
    auto started = Clock::now();
    // Under three seconds shows the stop returned as soon as the runtime exited, not after the
    // full wait.
    EXPECT_EQ(call("stop_agent").value(), "null");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3))
        << "it was not given the full five seconds";
    EXPECT_EQ(MSG_COUNTER.load(), counter) << "shutdown carries id 0";
    EXPECT_EQ(runtime_.requests().back(), R"({"id":0,"method":"shutdown","params":{}})");
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(call("get_agent_status").value(), R"({"running":false,"pid":null})");
    // After a stop, both a second stop and a runtime command find nothing recorded and give the
    // not-running error.
    EXPECT_EQ(err(call("stop_agent")), "Agent not running");
    EXPECT_EQ(err(call("list_mcp_servers")), "Agent not running");
}

// The "ignore" script keeps the runtime alive through shutdown, so the stop must wait at least
// five seconds and then kill and reap it. The twenty-second bound only catches a stop that hangs.
TEST_F(RuntimeLifecycle, stop_kills_a_runtime_that_ignores_shutdown_after_five_seconds) {
    runtime_.set_script(Value{{"shutdown", "ignore"}});
    pid_t pid = start_recorded();
    ASSERT_TRUE(call("get_current_distro"));
    auto started = Clock::now();
    EXPECT_EQ(call("stop_agent").value(), "null");
    auto waited = Clock::now() - started;
    EXPECT_GE(waited, std::chrono::seconds(5));
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_TRUE(process_gone(pid)) << "killed and reaped";
    EXPECT_EQ(call("get_agent_status").value(), R"({"running":false,"pid":null})");
}

// The "exit" script ends the runtime right after it answers apply_distro. The next status call
// reports the exit status, and commands answer "the agent has stopped" rather than the not-running
// error. A stop still succeeds and clears the record, so the exit status is dropped from later
// status answers.
TEST_F(RuntimeLifecycle, a_runtime_that_exited_on_its_own_is_reported_stopped_with_its_status) {
    pid_t pid = start_recorded();
    runtime_.answer("apply_distro", Value{{"result", Value::object()}, {"then", "exit"}});
    ASSERT_EQ(call("apply_distro", R"({"name":"x"})").value(), "null");
    ASSERT_TRUE(wait_until_exited(pid));
    EXPECT_EQ(call("get_agent_status").value(), R"({"running":false,"pid":null,"exit_status":0})");
    EXPECT_TRUE(process_gone(pid)) << "reaped once noticed";
    EXPECT_EQ(err(call("send_message", R"({"message":"hi"})")), "the agent has stopped");
    EXPECT_EQ(err(call("list_recipes")), "the agent has stopped");
    EXPECT_EQ(call("stop_agent").value(), "null");
    EXPECT_EQ(call("get_agent_status").value(), R"({"running":false,"pid":null})");
}

// A runtime killed from outside is reported by signal number, here 9 for SIGKILL, instead of by
// exit status.
TEST_F(RuntimeLifecycle, a_request_to_a_runtime_that_was_killed_answers_that_it_has_stopped) {
    pid_t pid = start_recorded();
    ASSERT_TRUE(call("get_current_distro"));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(wait_until_exited(pid));
    EXPECT_EQ(err(call("get_current_distro")), "the agent has stopped");
    EXPECT_EQ(call("get_agent_status").value(), R"({"running":false,"pid":null,"signal":9})");
}

// The page learns of the end from the event alone, as `get_agent_status` would answer it, and
// once. A stop tells it also when the watch on the runtime is late (here: not there at all).
TEST_F(RuntimeLifecycle, the_page_is_told_at_once_when_the_runtime_ends_however_it_ends) {
    // Each ending holds the status text the single event must carry, whether a watch on the
    // runtime is installed, and how the runtime is made to end.
    struct Ending {
        std::string told;
        bool watched;
        std::function<void(pid_t)> end;
    };
    auto stop = [this](pid_t) { ASSERT_EQ(call("stop_agent").value(), "null"); };
    const std::vector<Ending> endings = {
        {R"({"running":false,"pid":null,"signal":9})", true,
         [](pid_t pid) { ::kill(pid, SIGKILL); }},
        {R"({"running":false,"pid":null,"exit_status":0})", true, stop},
        {R"({"running":false,"pid":null,"exit_status":0})", false, stop},
    };
    // Each case starts a fresh recorded runtime after clearing the events, so seen() holds only
    // what this ending produced.
    for (const auto& [told, watched, end] : endings) {
        SCOPED_TRACE(told + (watched ? " watched" : " not watched"));
        app_.events.clear();
        pid_t pid = start_recorded();
        if (watched)
            agent::watch_runtime_end(*state_, app_, state_->agent_status.get().process,
                                     static_cast<std::uint32_t>(pid));
        end(pid);
        // Waits up to ten seconds for the first event. The shorter sleep after it leaves room for
        // a duplicate from the watch to show up before the count is checked.
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (app_.seen().empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A second telling would come from the watch, a moment after the first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(app_.seen(), (std::vector<std::pair<std::string, std::string>>{
                                   {std::string(agent::AGENT_STATUS_EVENT), told}}));
        // Only the prefix is compared, because the rest names either an exit status or a signal
        // depending on the case.
        EXPECT_TRUE(call("get_agent_status").value().starts_with(R"({"running":false,"pid":null)"));
        EXPECT_TRUE(process_gone(pid)) << "reaped once noticed";
    }
}

// A watch must stay silent when the recorded status no longer names its runtime. Here it was
// replaced by a record with pid old+1 and no handle. The record must stay running, and the test
// clears it by hand at the end.
TEST_F(RuntimeLifecycle, the_end_of_a_runtime_replaced_since_is_not_told) {
    pid_t old_pid = start_recorded();
    auto old_handle = state_->agent_status.get().process;
    agent::watch_runtime_end(*state_, app_, old_handle, static_cast<std::uint32_t>(old_pid));
    // Another runtime recorded meanwhile, as a restart records it.
    state_->agent_status.set(AgentStatus{true, static_cast<std::uint32_t>(old_pid) + 1, {}});
    ::kill(old_pid, SIGKILL);
    // Reaped by the watch itself, which then looks at the status.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // Waits for the watch to reap the killed process, then gives it 200 ms to emit anything before
    // checking that nothing was told.
    while (!process_gone(old_pid) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(app_.seen(), (std::vector<std::pair<std::string, std::string>>{}));
    EXPECT_TRUE(state_->agent_status.get().running);
    state_->agent_status.set(AgentStatus{});
}

// Start checks for a configuration before the wallet, and failing either check records no status
// and leaves the process slot empty.
TEST_F(RuntimeLifecycle, start_needs_an_agent_configuration_then_a_loaded_wallet) {
    EXPECT_EQ(err(call("start_agent")), "Agent not configured");
    state_->agent_config.set(state::AgentConfig{"n", "anthropic/m", "sk-test", std::nullopt});
    EXPECT_EQ(err(call("start_agent")), "Wallet not loaded");
    EXPECT_EQ(call("get_agent_status").value(), R"({"running":false,"pid":null})");
    EXPECT_FALSE(state_->agent_process.with([](auto& slot) { return slot.has_value(); }));
}
