/*
 * Tests process::Child and process::run, which start programs on Linux: argument and environment
 * passing, line reading and writing over pipes, exit statuses, signals, descriptor inheritance,
 * reaping, detaching and process groups. A child ended by a signal is reported as 128 plus the
 * signal number, and failures come back as texts of the form "reason (os error N)". Many checks
 * look at the child from outside through /proc: the descriptor count, whether a pid entry still
 * exists, signal masks and zombie state. The helpers build Specs whose streams default to the null
 * device and poll /proc against deadlines instead of sleeping a fixed time.
 */
#include "process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace orvane_desktop;
using process::Spec;
using process::Stdio;

namespace {

// Every entry in /proc/self/fd is an open descriptor; the iterator's own directory descriptor adds
// one to every count alike, so comparisons between counts still hold.
std::size_t open_descriptor_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// A zombie still has its /proc entry, so a gone entry means the child was reaped.
bool reaped_within(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checks every 20 ms and returns true as soon as the entry is gone.
        if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Finds the line that starts with the name and a colon and parses the hex mask after it:
// "SigIgn:\t0000000000001000" gives 0x1000. stoull skips the tab. With no matching line the result
// is 0, an empty mask.
std::uint64_t signal_mask_line(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind at position 0 returns 0 only when the line starts with the given text.
        if (line.rfind(name + ":", 0) == 0)
            return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    }
    return 0;
}

// Every stream defaults to the null device, so a test pipes only the streams it reads or writes.
Spec spec(std::string program, std::vector<std::string> args = {}, Stdio in = Stdio::Null,
          Stdio out = Stdio::Null, Stdio err = Stdio::Null) {
    Spec s;
    s.program = std::move(program);
    s.args = std::move(args);
    s.in = in;
    s.out = out;
    s.err = err;
    return s;
}

// /proc masks count signals from bit 0, so signal n is bit n-1; SIGPIPE, 13 on Linux, is bit 12,
// or 0x1000.
constexpr std::uint64_t SIGPIPE_BIT = 1ull << (SIGPIPE - 1);

}  // namespace

TEST(Process, runs_a_program_with_arguments_and_extra_environment_and_captures_its_output) {
    // The argument holds a semicolon and $(...) to show it reaches the child as one word that no
    // shell runs; the "sh" after the script becomes $0, so $1 is that argument.
    auto printing = spec("sh", {"-c", "printf '%s|%s' \"$1\" \"$ORVANE_TEST_VALUE\"; exit 7", "sh",
                                "two words; $(not run)"});
    printing.env = {{"ORVANE_TEST_VALUE", "from the parent"}};
    auto out = process::run(printing);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out, "two words; $(not run)|from the parent");
    // A nonzero exit is reported as a status, not as an error, and the output is still captured.
    EXPECT_EQ(out->status, 7);
}

TEST(Process, a_missing_program_is_an_error_text_not_a_child) {
    auto child = process::Child::spawn(spec("/nonexistent/orvane-no-such-program"));
    ASSERT_FALSE(child);
    // A failed start comes back as an error text right away, not as a child that fails later.
    EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
    // A bare name is looked up on the search path, and a miss gives the same text as a missing
    // absolute path.
    auto on_path = process::Child::spawn(spec("orvane-no-such-program-on-path"));
    ASSERT_FALSE(on_path);
    EXPECT_EQ(on_path.error(), "No such file or directory (os error 2)");
    auto plain_file = std::filesystem::temp_directory_path() /
                      ("orvane-not-a-program-" + std::to_string(::getpid()));
    { std::ofstream(plain_file) << "just text\n"; }
    // Owner read and write only, with no execute bit, so starting the file fails with permission
    // denied, errno 13.
    std::filesystem::permissions(
        plain_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto not_runnable = process::Child::spawn(spec(plain_file.string()));
    // The file is removed before the asserts, so a failed assertion leaves nothing behind.
    std::filesystem::remove(plain_file);
    ASSERT_FALSE(not_runnable);
    EXPECT_EQ(not_runnable.error(), "Permission denied (os error 13)");
}

TEST(Process, talks_to_a_child_line_by_line_through_its_pipes) {
    auto child = process::Child::spawn(spec("cat", {}, Stdio::Piped, Stdio::Piped));
    ASSERT_TRUE(child) << child.error();
    EXPECT_TRUE(child->has_stdin());
    EXPECT_TRUE(child->has_stdout());
    // "partial" has no line feed, so it can only come back as a line once stdin is closed and
    // cat's output ends.
    ASSERT_TRUE(child->write_all("one\ntwo\npartial"));
    // read_line gives an optional inside the result: a string for each line, nullopt once the
    // output has ended.
    EXPECT_EQ(child->read_line().value(), "one");
    EXPECT_EQ(child->read_line().value(), "two");
    child->close_stdin();
    EXPECT_FALSE(child->has_stdin());
    EXPECT_EQ(child->read_line().value(), "partial")
        << "a last line without a line feed still counts";
    EXPECT_EQ(child->read_line().value(), std::nullopt) << "then the output has ended";
    EXPECT_EQ(child->wait_checked().value(), 0);
}

TEST(Process, reads_lines_of_any_length_whole_however_they_arrive) {
    // Around and across the size of one read, lines of megabytes, and one long line written in
    // many small pieces.
    std::vector<std::size_t> lengths = {0,         1,       65535,           65536,  65537,
                                        3 * 65536, 1 << 20, (10 << 20) - 66, 9 << 20};
    // x writes n bytes from /dev/zero, turns them into 'x' with tr and ends them with a line feed,
    // so a length of 0 gives an empty line.
    std::string script = "x() { head -c \"$1\" /dev/zero | tr '\\0' x; echo; };";
    for (auto n : lengths) script += " x " + std::to_string(n) + ";";
    // 300 writes of ten y's and then "end" without a line feed make one last line of 3003 bytes
    // that arrives in many small pieces.
    script += " i=0; while [ $i -lt 300 ]; do printf 'yyyyyyyyyy'; i=$((i+1)); done; printf 'end'";
    auto child = process::Child::spawn(spec("sh", {"-c", script}, Stdio::Null, Stdio::Piped));
    ASSERT_TRUE(child) << child.error();
    for (auto n : lengths) EXPECT_EQ(child->read_line().value(), std::string(n, 'x')) << n;
    EXPECT_EQ(child->read_line().value(), std::string(3000, 'y') + "end");
    // nullopt comes only after the unterminated last line has been returned.
    EXPECT_EQ(child->read_line().value(), std::nullopt);
}

TEST(Process, streams_left_on_the_null_device_have_no_handles) {
    auto child = process::Child::spawn(spec("true"));
    ASSERT_TRUE(child) << child.error();
    EXPECT_FALSE(child->has_stdin());
    EXPECT_FALSE(child->has_stdout());
    // With no stdin pipe, write_all fails instead of writing anywhere.
    EXPECT_FALSE(child->write_all("x"));
    EXPECT_EQ(child->wait(), 0);
}

TEST(Process, checks_for_exit_without_blocking_and_kills_on_request) {
    auto child = process::Child::spawn(spec("sleep", {"30"}));
    ASSERT_TRUE(child) << child.error();
    EXPECT_GT(child->pid(), 0);
    // try_wait returns nullopt at once while the child still runs.
    EXPECT_EQ(child->try_wait(), std::nullopt);
    EXPECT_EQ(child->try_wait_checked().value(), std::nullopt);
    ASSERT_TRUE(child->kill());
    // SIGKILL is 9, so the reported status is 128 + 9 = 137.
    EXPECT_EQ(child->wait_checked().value(), 128 + SIGKILL);
    // Once the child is reaped, try_wait keeps reporting the same status.
    EXPECT_EQ(child->try_wait(), 128 + SIGKILL);
    EXPECT_TRUE(child->kill()) << "killing a child that has already ended is no error";
}

TEST(Process, a_signal_handle_reaches_its_child_from_elsewhere_and_only_while_it_lives) {
    auto child = process::Child::spawn(spec("sleep", {"30"}));
    ASSERT_TRUE(child) << child.error();
    auto handle = child->signal_handle();
    ASSERT_TRUE(handle);
    // The handle is used from another thread; SIGTERM, 15, shows up as 143 below.
    std::thread([&] { EXPECT_TRUE(handle.send(SIGTERM)); }).join();
    EXPECT_EQ(child->wait_checked().value(), 128 + SIGTERM);
    EXPECT_TRUE(handle.send(SIGKILL)) << "a child that has ended is no error";
}

TEST(Process, a_write_to_a_child_that_has_exited_fails_instead_of_ending_the_application) {
    // Unless SIGPIPE is ignored, writing into a pipe with no reader would end the test process.
    process::ignore_broken_pipe_signal();
    auto child = process::Child::spawn(spec("true", {}, Stdio::Piped));
    ASSERT_TRUE(child) << child.error();
    // The child has exited, so the 64 KiB write has no reader and fails with EPIPE, errno 32.
    child->wait();
    auto written = child->write_all(std::string(1 << 16, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
}

TEST(Process, children_start_with_the_default_broken_pipe_disposition) {
    process::ignore_broken_pipe_signal();
    // cat reads its own status, so SigIgn must lack SIGPIPE even though this process ignores it:
    // the ignored disposition is not passed on to children.
    auto self = process::run(spec("cat", {"/proc/self/status"}));
    ASSERT_TRUE(self) << self.error();
    EXPECT_EQ(signal_mask_line(self->out, "SigIgn") & SIGPIPE_BIT, 0u);
    auto mine = process::run(spec("sh", {"-c", "cat /proc/$PPID/status"}));
    ASSERT_TRUE(mine) << mine.error();
    // The shell's parent is this test process, which does ignore it.
    EXPECT_NE(signal_mask_line(mine->out, "SigIgn") & SIGPIPE_BIT, 0u);
}

TEST(Process, children_inherit_no_descriptor_beyond_their_standard_streams) {
    int plain = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(plain, 0);
    // F_DUPFD gives the lowest free descriptor at 60 or above, a second descriptor without
    // close-on-exec, far above the standard ones.
    int high = ::fcntl(plain, F_DUPFD, 60);
    ASSERT_GE(high, 60);
    auto listing = process::run(spec("ls", {"/proc/self/fd"}));
    ::close(plain);
    ::close(high);
    ASSERT_TRUE(listing) << listing.error();
    std::istringstream names(listing->out);
    std::string name;
    // ls lists 0, 1 and 2 plus the descriptor it opens to read the folder, normally 3; anything
    // higher was inherited.
    while (names >> name)
        EXPECT_LE(std::stoi(name), 3) << "descriptor " << name << " leaked into the child";
}

TEST(Process, leaves_no_descriptor_and_no_zombie_behind) {
    auto before = open_descriptor_count();
    std::vector<pid_t> pids;
    for (int i = 0; i < 10; ++i) {
        // All three streams are piped, so each child holds three pipe ends for this process to
        // close.
        auto child =
            process::Child::spawn(spec("sleep", {"30"}, Stdio::Piped, Stdio::Piped, Stdio::Piped));
        ASSERT_TRUE(child) << child.error();
        pids.push_back(child->pid());
        // The moved-to object is destroyed at the end of each round and must release everything:
        // the count below returns to where it started and every pid must be reaped.
        process::Child moved = std::move(*child);  // the moved-from object owns nothing
    }
    for (int i = 0; i < 5; ++i) {
        auto out = process::run(spec("echo", {"x"}));
        ASSERT_TRUE(out);
    }
    EXPECT_EQ(open_descriptor_count(), before);
    for (pid_t pid : pids) {
        int raw = 0;
        // waitpid on a pid that is no longer our child gives -1 with ECHILD, which tells an
        // already reaped child apart from a zombie still waiting.
        EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1) << "child " << pid << " was not reaped";
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST(Process, a_detached_child_runs_on_and_is_reaped_when_it_exits) {
    // The child blocks on read until its stdin closes and then sleeps for a second, so it is still
    // running when detached.
    auto child =
        process::Child::spawn(spec("sh", {"-c", "read line; sleep 1"}, Stdio::Piped, Stdio::Piped));
    ASSERT_TRUE(child) << child.error();
    pid_t pid = child->pid();
    // Counted after spawn, so only the descriptors that detach closes make the difference.
    auto before = open_descriptor_count();
    child->detach();
    EXPECT_EQ(open_descriptor_count(), before - 3)
        << "both pipe ends and the child's pidfd are closed";
    EXPECT_FALSE(child->has_stdin());
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)))
        << "the child is not killed";
    // Nothing here waits on the pid, so its entry disappearing shows that something reaps the
    // child after it exits.
    EXPECT_TRUE(reaped_within(pid, std::chrono::seconds(10)));
}

TEST(Process, a_child_started_from_a_thread_that_has_ended_runs_on) {
    // Pool workers end after an idle spell; a child must not end with the thread that asked for it.
    std::optional<process::Child> child;
    std::thread([&] {
        // value() throws if the start fails, which aborts the test instead of leaving child empty.
        child.emplace(process::Child::spawn(spec("sleep", {"30"})).value());
    }).join();
    // 200 ms gives a child tied to its starting thread time to die before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(child->try_wait(), std::nullopt) << "the child died with the thread that started it";
}

TEST(Process, a_signal_handle_tells_how_its_child_ended_and_reaps_it) {
    auto child = process::Child::spawn(spec("sleep", {"30"}));
    ASSERT_TRUE(child) << child.error();
    auto handle = child->signal_handle();
    EXPECT_FALSE(handle.ended()) << "still running";
    ::kill(child->pid(), SIGKILL);
    std::optional<process::SignalHandle::Ended> ended;
    // Up to 200 checks, 10 ms apart, wait about two seconds in all.
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = handle.ended();
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->signal, SIGKILL);
    // A signal end has no exit code, and an exit end below has no signal.
    EXPECT_EQ(ended->code, std::nullopt);
    // ended() reaps the child as well as reporting how it ended.
    EXPECT_TRUE(reaped_within(child->pid(), std::chrono::seconds(1)));
    EXPECT_EQ(child->try_wait(), 128 + SIGKILL) << "the child sees the same end";

    auto exits = process::Child::spawn(spec("sh", {"-c", "exit 7"}));
    ASSERT_TRUE(exits) << exits.error();
    // A handle taken after the child was reaped still reports its exit code.
    ASSERT_EQ(exits->wait_checked().value(), 7);
    auto code = exits->signal_handle().ended();
    ASSERT_TRUE(code);
    EXPECT_EQ(code->code, 7);
    EXPECT_EQ(code->signal, std::nullopt);
}

// The pid of the one grandchild the shell started in the background.
pid_t background_pid(process::Child& child) {
    // Gives -1 on a read error or at the end of output; stol throws if the line is not a number.
    auto line = child.read_line();
    if (!line || !*line) return -1;
    return static_cast<pid_t>(std::stol(**line));
}

TEST(Process, a_child_of_its_own_group_is_ended_with_everything_it_started) {
    struct Case {
        const char* name;
        bool stop_it;
    };
    for (Case c : {Case{"running", false}, Case{"stopped (SIGSTOP)", true}}) {
        SCOPED_TRACE(c.name);
        Spec s =
            spec("sh", {"-c", "trap '' TERM; sleep 30 & echo $!; wait"}, Stdio::Null, Stdio::Piped);
        s.own_group = true;
        auto child = process::Child::spawn(s);
        ASSERT_TRUE(child) << child.error();
        EXPECT_TRUE(child->own_group());
        EXPECT_EQ(::getpgid(child->pid()), child->pid()) << "it leads a group of its own";
        pid_t grandchild = background_pid(*child);
        ASSERT_GT(grandchild, 0);
        EXPECT_EQ(::getpgid(grandchild), child->pid()) << "what it starts stays in its group";
        // In the second case the leader is stopped, so ending the group must not depend on the
        // leader running.
        if (c.stop_it) ::kill(child->pid(), SIGSTOP);
        // wait_exit_for gives false when the child has not exited within the 300 ms.
        EXPECT_EQ(child->wait_exit_for(std::chrono::milliseconds(300)).value(), false);
        ASSERT_TRUE(child->kill_group_and_wait());
        EXPECT_TRUE(reaped_within(child->pid(), std::chrono::seconds(1)));
        // The grandchild is ours no more: only its end is looked for, whoever reaps it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // kill with signal 0 only checks that the pid exists; the loop also stops once the
        // grandchild is a zombie or the deadline passes.
        while (::kill(grandchild, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::string stat;
            std::getline(std::ifstream("/proc/" + std::to_string(grandchild) + "/stat"), stat);
            // In /proc stat the state letter comes right after the parenthesis closing the command
            // name, and Z marks a zombie.
            if (stat.find(") Z") != std::string::npos) break;  // ended, not yet reaped
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Reaching the deadline means the grandchild was still alive after five seconds.
        EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the grandchild runs on";
    }
}

TEST(Process, a_group_leader_that_ends_takes_what_is_left_of_its_group_with_it) {
    // The shell ignores SIGTERM, starts a background sleep, prints its pid and waits for one line
    // on stdin.
    Spec s = spec("sh", {"-c", "trap '' TERM; sleep 30 & echo $!; read line"}, Stdio::Piped,
                  Stdio::Piped);
    s.own_group = true;
    auto child = process::Child::spawn(s);
    ASSERT_TRUE(child) << child.error();
    pid_t grandchild = background_pid(*child);
    ASSERT_GT(grandchild, 0);
    // The line lets the leader exit normally with status 0 instead of being killed.
    ASSERT_TRUE(child->write_all("done\n"));
    ASSERT_EQ(child->wait_checked().value(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(grandchild) + "/stat"), stat);
    // An empty line means the /proc entry is gone, and a zombie has also ended; either way the
    // sleep died with its group's leader.
    EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos)
        << "the background sleep outlived its group's leader: " << stat;
}
