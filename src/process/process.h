// Child processes: start with an argument list (never a shell line), extra environment,
// and each standard stream piped, inherited or on the null device. Every child dies with
// this process, however this process ends: it is given a parent-death signal before it runs
// its program.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_desktop::process {

enum class Stdio { Null, Piped, Inherit };

struct Spec {
    std::string program;  // a path, or a bare name looked up on the search path
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // added to this process's environment
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Null;
    std::optional<std::filesystem::path> cwd;
    // Sent to the child when this process ends. A child with work of its own to end (its own
    // children) wants one it can catch.
    int parent_death_signal = SIGKILL;
    // The child leads a process group of its own, and everything it starts stays in it. The
    // group is ended with the child (SIGKILL), and a guard process ends it when this process
    // ends, however it ends: SIGTERM and SIGCONT to the group, SIGKILL after `group_grace`.
    bool own_group = false;
    std::chrono::milliseconds group_grace{5000};
};

// Ignores SIGPIPE for this process, so a write to a dead child fails instead of killing us.
// Children start with the default disposition again.
void ignore_broken_pipe_signal();

struct Exit;

// Signals one child from any thread, without its Child and so without whatever lock guards
// it. It reaches that very process only (through a pidfd), never another one that was given
// the same id after the child had been reaped. Empty when the system gave no pidfd.
class SignalHandle {
  public:
    SignalHandle() = default;
    explicit operator bool() const { return exit_ != nullptr; }
    // A child that has already exited is no error.
    std::expected<void, std::string> send(int signal) const;
    // How the child ended, once it has; never blocks. It reaps the child, so the Child sees
    // the same end and no defunct process is left.
    struct Ended {
        std::optional<int> code;    // its exit status
        std::optional<int> signal;  // or the signal that ended it
    };
    std::optional<Ended> ended() const;
    // Calls `done` once the child has ended, with how it ended, on a thread of its own that
    // sleeps in the kernel until then (it waits on the pidfd, and nothing polls). Nothing is
    // called when the system gave no pidfd or no thread could be started.
    void on_end(std::move_only_function<void(Ended)> done) const;

  private:
    friend class Child;
    std::shared_ptr<Exit> exit_;
};

// Owns a running child and its pipes. Destroying a child that is still running kills and
// reaps it, so no zombie is left behind.
class Child {
  public:
    static std::expected<Child, std::string> spawn(const Spec& spec);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // Whether the child leads a process group of its own (Spec::own_group).
    bool own_group() const;
    SignalHandle signal_handle() const { return signal_; }

    // Exit status (or 128 + signal) when the child has exited; never blocks.
    std::optional<int> try_wait();
    // As try_wait, but a failed check is an error text instead of "still running".
    std::expected<std::optional<int>, std::string> try_wait_checked();
    // Checks every 100 ms, for up to `limit`, whether the child has exited; nothing when it
    // still runs at the end; a failed check is an error text.
    std::expected<std::optional<int>, std::string> wait_for(std::chrono::milliseconds limit);
    // Blocks until the child has exited.
    int wait();
    // As wait, but a failed wait is an error text instead of -1.
    std::expected<int, std::string> wait_checked();
    // Sends SIGKILL; a child that has already exited is left alone.
    std::expected<void, std::string> kill();
    // Checks every 100 ms, for up to `limit`, whether the child has exited, without reaping
    // it: its process group (Spec::own_group) can still be reached by its id afterwards.
    std::expected<bool, std::string> wait_exit_for(std::chrono::milliseconds limit);
    // Ends the child and its whole process group with SIGKILL (only the child when it leads
    // none), then reaps the child.
    std::expected<int, std::string> kill_group_and_wait();

    // Our end of its standard error, when piped; the caller owns it afterwards.
    int take_stderr_fd() { return std::exchange(err_fd_, -1); }

    // Standard input, when piped.
    std::expected<void, std::string> write_all(std::string_view data);
    void close_stdin();
    bool has_stdin() const { return in_fd_ >= 0; }
    bool has_stdout() const { return out_fd_ >= 0; }

    // Closes our ends of the pipes and lets the child run on by itself; a background thread
    // reaps it whenever it exits, so no zombie is left. The object is empty afterwards.
    void detach();

    // One line of standard output without its line feed; none at the end of the output.
    std::expected<std::optional<std::string>, std::string> read_line();

    int stdout_fd() const { return out_fd_; }

  private:
    Child() = default;
    void release();

    void release_guard();

    pid_t pid_ = -1;
    SignalHandle signal_;
    // Our end of the pipe to the group's guard process (Spec::own_group).
    int guard_fd_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    // Standard output read ahead: bytes before `head_` are handed out, bytes before
    // `scanned_` hold no line feed.
    std::string buffer_;
    std::size_t head_ = 0;
    std::size_t scanned_ = 0;
    bool out_eof_ = false;
};

struct Output {
    int status = 0;
    std::string out;
};

// Runs a program to completion and captures its standard output.
std::expected<Output, std::string> run(Spec spec);

}  // namespace orvane_desktop::process
