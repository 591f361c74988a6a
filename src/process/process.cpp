#include "process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "files/files.h"

extern char** environ;

namespace orvane_desktop::process {

namespace {

// As much as a pipe holds by default.
constexpr std::size_t READ_CHUNK = 64 * 1024;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return raw;
}

std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        auto key = entry.substr(0, eq);
        if (vars.emplace(key, entry.substr(eq + 1)).second) order.push_back(key);
    }
    for (const auto& [k, v] : extra) {
        if (vars.insert_or_assign(k, v).second) order.push_back(k);
    }
    std::vector<std::string> out;
    out.reserve(order.size());
    for (const auto& k : order) out.push_back(k + "=" + vars[k]);
    return out;
}

// Everything the child needs, made before the fork: between the fork and the exec the child
// may make only async-signal-safe calls (no allocation, no locks another thread may hold).
struct Launch {
    pid_t parent = -1;
    int death_signal = SIGKILL;
    bool own_group = false;
    std::vector<std::string> candidates;
    std::vector<const char*> candidate_ptrs;
    std::vector<std::string> arg_strings;
    std::vector<char*> argv;
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    const char* cwd = nullptr;
    int streams[3] = {-1, -1, -1};  // the sources of standard input, output and error; -1 inherits
    int report_fd = -1;
    int max_fd = 1024;
};

// The paths to try in turn: the program itself when it names a path, otherwise the program in
// each folder of this process's search path, as posix_spawnp searches it.
std::vector<std::string> program_candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/bin:/usr/bin";
    std::vector<std::string> out;
    while (true) {
        auto colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        out.push_back((folder.empty() ? std::string(".") : std::string(folder)) + "/" + program);
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return out;
}

bool search_goes_on(int error) {
    return error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV ||
           error == ETIMEDOUT;
}

[[noreturn]] void fail_in_child(const Launch& launch, int error) {
    (void)!::write(launch.report_fd, &error, sizeof error);
    ::_exit(127);
}

void close_descriptors_from_3_except(int keep, int max_fd) {
    bool closed =
        (keep <= 3 || ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) == 0) &&
        ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0;
    if (closed) return;
    for (int fd = 3; fd < max_fd; ++fd) {
        if (fd != keep) ::close(fd);
    }
}

// Runs in the new process, with every signal blocked (the spawner thread blocks them all).
[[noreturn]] void run_child(const Launch& launch) {
    // Dies with the thread that forked it, which lives as long as the process. A parent that
    // ended before the signal was set would never send it.
    if (::prctl(PR_SET_PDEATHSIG, launch.death_signal) != 0 || ::getppid() != launch.parent)
        ::_exit(127);
    if (launch.own_group && ::setpgid(0, 0) != 0) fail_in_child(launch, errno);

    // Moved above the standard streams first, so that no source is overwritten by another.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        moved[i] = launch.streams[i] < 0 ? -1 : ::fcntl(launch.streams[i], F_DUPFD_CLOEXEC, 3);
        if (launch.streams[i] >= 0 && moved[i] < 0) fail_in_child(launch, errno);
    }
    for (int i = 0; i < 3; ++i) {
        if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) fail_in_child(launch, errno);
    }
    if (launch.cwd && ::chdir(launch.cwd) != 0) fail_in_child(launch, errno);
    // Descriptors that other threads opened without close-on-exec (sockets, pipes of other
    // children) must not leak into this child: a leaked pipe end keeps another child from
    // ever seeing the end of its input.
    close_descriptors_from_3_except(launch.report_fd, launch.max_fd);

    // Our handlers must not run in the child before the exec; SIGPIPE, which we ignore, is
    // the child's to decide again.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if (sig == SIGPIPE || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)) {
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            sigemptyset(&fallback.sa_mask);
            ::sigaction(sig, &fallback, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // As posix_spawnp searches: a folder without the program, or one we may not run it from,
    // sends the search on; "permission denied" wins over "not found" at the end.
    int error = ENOENT;
    bool denied = false;
    for (const char* candidate : launch.candidate_ptrs) {
        ::execve(candidate, launch.argv.data(), launch.envp.data());
        if (errno == EACCES) {
            denied = true;
            continue;
        }
        error = errno;
        if (!search_goes_on(error)) break;
    }
    fail_in_child(launch, denied && search_goes_on(error) ? EACCES : error);
}

// Children are forked on this one thread, which lives as long as the process: Linux sends a
// child its parent-death signal when the thread that forked it ends, and the pool's workers
// end after an idle spell.
class Spawner {
  public:
    struct Forked {
        pid_t pid = -1;
        int error = 0;
    };

    // Forks on the spawner thread; `in_child` runs in the new process and never returns.
    Forked fork_child(const std::function<void()>& in_child) {
        std::lock_guard one_at_a_time(calls_);
        std::unique_lock lock(mutex_);
        job_ = &in_child;
        done_ = false;
        wake_.notify_all();
        wake_.wait(lock, [&] { return done_; });
        return result_;
    }

    static Spawner& instance() {
        // Lives for the whole process, like its thread.
        static Spawner* spawner = new Spawner();
        return *spawner;
    }

  private:
    Spawner() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        // Signals are for the other threads; the child unblocks them just before its exec.
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return job_ != nullptr; });
            pid_t pid = ::fork();
            if (pid == 0) {
                (*job_)();
                ::_exit(127);
            }
            result_ = Forked{pid, pid < 0 ? errno : 0};
            job_ = nullptr;
            done_ = true;
            wake_.notify_all();
        }
    }

    std::mutex calls_;
    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<void()>* job_ = nullptr;
    bool done_ = false;
    Forked result_;
};

Spawner& spawner() { return Spawner::instance(); }

// Runs in the guard process (forked, never exec'd: only async-signal-safe calls). It waits for
// the end of its pipe: a byte means the owner has ended the group itself; the end of the pipe
// without one means the owner is gone, and the group is ended here.
[[noreturn]] void guard_group(pid_t group, int pipe_fd, int null_fd,
                              std::chrono::milliseconds grace, int max_fd) {
    // The owner's standard streams (a test's pipes, a terminal) are not held open by the guard.
    for (int i = 0; i < 3; ++i) ::dup2(null_fd, i);
    close_descriptors_from_3_except(pipe_fd, max_fd);
    char byte = 0;
    ssize_t n;
    do {
        n = ::read(pipe_fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) ::_exit(0);
    // A stopped member would keep a SIGTERM pending for ever: it is continued to take it.
    ::kill(-group, SIGTERM);
    ::kill(-group, SIGCONT);
    timespec step{0, 100 * 1000 * 1000};
    for (auto left = grace.count(); left > 0; left -= 100) {
        if (::kill(-group, 0) != 0) ::_exit(0);
        ::nanosleep(&step, nullptr);
    }
    ::kill(-group, SIGKILL);
    ::_exit(0);
}

}  // namespace

// How a child ended, shared by its Child and its SignalHandles. The child is reaped under the
// lock, so whoever notices the exit first records it for all, and no signal sent under the lock
// can reach a process that was given the id after the child had been reaped.
struct Exit {
    pid_t pid = -1;
    int pidfd = -1;
    bool own_group = false;
    std::mutex mutex;
    std::optional<int> status;  // as decode_status gives it
    int raw = 0;                // as waitpid gave it

    Exit() = default;
    Exit(const Exit&) = delete;
    Exit& operator=(const Exit&) = delete;
    ~Exit() {
        if (pidfd >= 0) ::close(pidfd);
    }

    // Whether the child has exited, leaving it unreaped; with `block`, waits until it has.
    std::expected<bool, std::string> exited_locked(bool block) {
        if (status) return true;
        while (true) {
            siginfo_t info{};
            int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) == 0) return info.si_pid != 0;
            if (errno != EINTR) return std::unexpected(files::os_message(errno));
        }
    }

    // Reaps an exited child. What is left of its group is ended first, while the group's id
    // is still the child's and cannot have been given to anyone else: nothing would end it
    // once its leader is gone.
    std::expected<std::optional<int>, std::string> reap_locked(bool block) {
        if (status) return status;
        auto exited = exited_locked(block);
        if (!exited) return std::unexpected(exited.error());
        if (!*exited) return std::optional<int>{};
        if (own_group) ::kill(-pid, SIGKILL);
        int raw = 0;
        while (true) {
            pid_t r = ::waitpid(pid, &raw, 0);
            if (r == pid) break;
            if (r < 0 && errno != EINTR) return std::unexpected(files::os_message(errno));
        }
        this->raw = raw;
        status = decode_status(raw);
        return status;
    }

    // Signals the child (or its whole group) unless it has been reaped.
    std::expected<void, std::string> send_locked(int signal, bool group) {
        if (status) return {};
        int sent =
            group && own_group ? ::kill(-pid, signal)
            : pidfd >= 0
                ? static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u))
                : ::kill(pid, signal);
        if (sent != 0 && errno != ESRCH) return std::unexpected(files::os_message(errno));
        return {};
    }
};

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

std::expected<Child, std::string> Child::spawn(const Spec& spec) {
    Launch launch;
    launch.parent = ::getpid();
    launch.death_signal = spec.parent_death_signal;
    launch.own_group = spec.own_group;
    launch.candidates = program_candidates(spec.program);
    for (const auto& candidate : launch.candidates)
        launch.candidate_ptrs.push_back(candidate.c_str());
    launch.arg_strings.push_back(spec.program);
    launch.arg_strings.insert(launch.arg_strings.end(), spec.args.begin(), spec.args.end());
    for (auto& arg : launch.arg_strings) launch.argv.push_back(arg.data());
    launch.argv.push_back(nullptr);
    launch.env_strings = merged_environment(spec.env);
    for (auto& var : launch.env_strings) launch.envp.push_back(var.data());
    launch.envp.push_back(nullptr);
    if (spec.cwd) launch.cwd = spec.cwd->c_str();
    long open_max = ::sysconf(_SC_OPEN_MAX);
    launch.max_fd = open_max > 0 && open_max < (1 << 20) ? static_cast<int>(open_max) : 1 << 20;

    // Our ends of the pipes and the child's sources for its three streams.
    int ours[3] = {-1, -1, -1};
    int theirs[3] = {-1, -1, -1};
    int report[2] = {-1, -1};
    auto close_all = [&] {
        for (int i = 0; i < 3; ++i) {
            close_fd(ours[i]);
            close_fd(theirs[i]);
        }
        close_fd(report[0]);
        close_fd(report[1]);
    };
    const Stdio modes[3] = {spec.in, spec.out, spec.err};
    for (int i = 0; i < 3; ++i) {
        bool child_reads = i == 0;
        if (modes[i] == Stdio::Null) {
            theirs[i] = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (theirs[i] < 0) {
                int err = errno;
                close_all();
                return std::unexpected(files::os_message(err));
            }
        } else if (modes[i] == Stdio::Piped) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                int err = errno;
                close_all();
                return std::unexpected(files::os_message(err));
            }
            theirs[i] = child_reads ? fds[0] : fds[1];
            ours[i] = child_reads ? fds[1] : fds[0];
        }
    }
    // The child writes its errno here when it cannot run the program; a successful exec closes
    // it, so the parent reads nothing.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        int err = errno;
        close_all();
        return std::unexpected(files::os_message(err));
    }
    std::copy(std::begin(theirs), std::end(theirs), std::begin(launch.streams));
    launch.report_fd = report[1];

    auto forked = spawner().fork_child([&launch] { run_child(launch); });
    for (int& fd : theirs) close_fd(fd);
    close_fd(report[1]);
    if (forked.pid < 0) {
        close_all();
        return std::unexpected(files::os_message(forked.error));
    }
    int child_error = 0;
    std::size_t got = 0;
    while (got < sizeof child_error) {
        ssize_t n = ::read(report[0], reinterpret_cast<char*>(&child_error) + got,
                           sizeof child_error - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close_fd(report[0]);
    if (got == sizeof child_error) {
        int raw = 0;
        while (::waitpid(forked.pid, &raw, 0) < 0 && errno == EINTR) {
        }
        close_all();
        return std::unexpected(files::os_message(child_error));
    }

    Child child;
    child.pid_ = forked.pid;
    auto exit = std::make_shared<Exit>();
    exit->pid = forked.pid;
    exit->own_group = spec.own_group;
    // Opened before anything can reap the child, so it names this child and no other.
    exit->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, forked.pid, 0u));
    child.signal_.exit_ = std::move(exit);
    child.in_fd_ = std::exchange(ours[0], -1);
    child.out_fd_ = std::exchange(ours[1], -1);
    child.err_fd_ = std::exchange(ours[2], -1);
    if (spec.own_group) {
        // Without its guard the group could outlive us: the child is not kept then.
        int guard[2] = {-1, -1};
        int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        Spawner::Forked forked_guard{};
        if (null_fd >= 0 && ::pipe2(guard, O_CLOEXEC) == 0) {
            pid_t group = forked.pid;
            int read_end = guard[0];
            auto grace = spec.group_grace;
            int max_fd = launch.max_fd;
            // The guard is forked twice, so that it is nobody's child here: it lives on its own
            // (in a session of its own, out of reach of signals to our group) and is never
            // counted among the processes this one leaves behind.
            forked_guard = spawner().fork_child([=] {
                pid_t guard = ::fork();
                if (guard != 0) ::_exit(guard < 0 ? 1 : 0);
                ::setsid();
                guard_group(group, read_end, null_fd, grace, max_fd);
            });
            if (forked_guard.pid > 0) {
                int raw = 0;
                while (::waitpid(forked_guard.pid, &raw, 0) < 0 && errno == EINTR) {
                }
                if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
                    forked_guard.pid = -1;
                    forked_guard.error = EAGAIN;
                }
            }
        } else {
            forked_guard.pid = -1;
            forked_guard.error = errno;
        }
        int error = forked_guard.error;
        if (null_fd >= 0) ::close(null_fd);
        close_fd(guard[0]);
        if (forked_guard.pid < 0) {
            close_fd(guard[1]);
            return std::unexpected(files::os_message(error));
        }
        child.guard_fd_ = guard[1];
    }
    return child;
}

bool Child::own_group() const { return signal_.exit_ && signal_.exit_->own_group; }

std::expected<void, std::string> SignalHandle::send(int signal) const {
    if (!exit_ || exit_->pidfd < 0) return std::unexpected(files::os_message(ENOSYS));
    std::lock_guard lock(exit_->mutex);
    return exit_->send_locked(signal, false);
}

std::optional<SignalHandle::Ended> SignalHandle::ended() const {
    if (!exit_) return std::nullopt;
    std::lock_guard lock(exit_->mutex);
    auto status = exit_->reap_locked(false);
    if (!status || !*status) return std::nullopt;
    if (WIFSIGNALED(exit_->raw)) return Ended{std::nullopt, WTERMSIG(exit_->raw)};
    return Ended{**status, std::nullopt};
}

void SignalHandle::on_end(std::move_only_function<void(Ended)> done) const {
    if (!exit_) return;
    // A descriptor of its own: the child's may be closed (Child::detach) while this one waits.
    int watched = -1;
    {
        std::lock_guard lock(exit_->mutex);
        if (exit_->pidfd >= 0) watched = ::fcntl(exit_->pidfd, F_DUPFD_CLOEXEC, 0);
    }
    if (watched < 0) return;
    try {
        std::thread([handle = *this, watched, done = std::move(done)]() mutable {
            pollfd readable{watched, POLLIN, 0};
            while (::poll(&readable, 1, -1) < 0 && errno == EINTR) {
            }
            ::close(watched);
            if (auto ended = handle.ended()) done(*ended);
        }).detach();
    } catch (const std::system_error&) {
        ::close(watched);
    }
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        signal_ = std::exchange(other.signal_, {});
        guard_fd_ = std::exchange(other.guard_fd_, -1);
        in_fd_ = std::exchange(other.in_fd_, -1);
        out_fd_ = std::exchange(other.out_fd_, -1);
        err_fd_ = std::exchange(other.err_fd_, -1);
        buffer_ = std::move(other.buffer_);
        head_ = std::exchange(other.head_, 0);
        scanned_ = std::exchange(other.scanned_, 0);
        out_eof_ = other.out_eof_;
    }
    return *this;
}

Child::~Child() { release(); }

void Child::release() {
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    if (pid_ > 0) (void)kill_group_and_wait();
    release_guard();
    pid_ = -1;
    signal_ = {};
}

// Tells the guard that the group has been ended here; it exits at once.
void Child::release_guard() {
    if (guard_fd_ < 0) return;
    (void)!::write(guard_fd_, "x", 1);
    close_fd(guard_fd_);
}

std::optional<int> Child::try_wait() { return try_wait_checked().value_or(std::nullopt); }

std::expected<std::optional<int>, std::string> Child::try_wait_checked() {
    if (pid_ <= 0 || !signal_.exit_) return std::optional<int>{};
    std::lock_guard lock(signal_.exit_->mutex);
    return signal_.exit_->reap_locked(false);
}

std::expected<std::optional<int>, std::string> Child::wait_for(std::chrono::milliseconds limit) {
    auto started = std::chrono::steady_clock::now();
    while (true) {
        auto exited = try_wait_checked();
        if (!exited || *exited || std::chrono::steady_clock::now() - started >= limit)
            return exited;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::expected<bool, std::string> Child::wait_exit_for(std::chrono::milliseconds limit) {
    if (pid_ <= 0 || !signal_.exit_) return std::unexpected(files::os_message(ECHILD));
    auto started = std::chrono::steady_clock::now();
    while (true) {
        auto exited = [&] {
            std::lock_guard lock(signal_.exit_->mutex);
            return signal_.exit_->exited_locked(false);
        }();
        if (!exited || *exited || std::chrono::steady_clock::now() - started >= limit)
            return exited;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int Child::wait() { return wait_checked().value_or(-1); }

std::expected<int, std::string> Child::wait_checked() {
    if (pid_ <= 0 || !signal_.exit_) return std::unexpected(files::os_message(ECHILD));
    std::lock_guard lock(signal_.exit_->mutex);
    auto status = signal_.exit_->reap_locked(true);
    if (!status) {
        // Not to be waited for again: the next wait would fail the same way.
        signal_.exit_->status = -1;
        return std::unexpected(status.error());
    }
    return status->value_or(-1);
}

std::expected<int, std::string> Child::kill_group_and_wait() {
    if (pid_ <= 0 || !signal_.exit_) return std::unexpected(files::os_message(ECHILD));
    std::lock_guard lock(signal_.exit_->mutex);
    if (auto sent = signal_.exit_->send_locked(SIGKILL, true); !sent)
        return std::unexpected(sent.error());
    auto status = signal_.exit_->reap_locked(true);
    if (!status) {
        signal_.exit_->status = -1;
        return std::unexpected(status.error());
    }
    return status->value_or(-1);
}

void Child::detach() {
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    buffer_.clear();
    head_ = scanned_ = 0;
    if (pid_ > 0 && signal_.exit_) {
        {
            // Signals still reach it by its id, which cannot be given away before it is reaped
            // under the same lock.
            std::lock_guard lock(signal_.exit_->mutex);
            if (signal_.exit_->pidfd >= 0) ::close(std::exchange(signal_.exit_->pidfd, -1));
        }
        // Waits for the exit without the lock (nothing else reaps it meanwhile: the one other
        // reaper, a SignalHandle, reaps under the lock, as this thread does), then reaps.
        std::thread([exit = signal_.exit_, guard_fd = guard_fd_] {
            {
                siginfo_t info{};
                while (::waitid(P_PID, static_cast<id_t>(exit->pid), &info, WEXITED | WNOWAIT) !=
                           0 &&
                       errno == EINTR) {
                }
            }
            {
                std::lock_guard lock(exit->mutex);
                (void)exit->reap_locked(true);
            }
            if (guard_fd >= 0) {
                (void)!::write(guard_fd, "x", 1);
                ::close(guard_fd);
            }
        }).detach();
    } else {
        release_guard();
    }
    guard_fd_ = -1;
    pid_ = -1;
    signal_ = {};
}

std::expected<void, std::string> Child::kill() {
    if (pid_ <= 0 || !signal_.exit_) return {};
    std::lock_guard lock(signal_.exit_->mutex);
    if (auto reaped = signal_.exit_->reap_locked(false); reaped && *reaped) return {};
    return signal_.exit_->send_locked(SIGKILL, false);
}

std::expected<void, std::string> Child::write_all(std::string_view data) {
    if (in_fd_ < 0) return std::unexpected(files::os_message(EBADF));
    return files::write_all(in_fd_, data);
}

void Child::close_stdin() { close_fd(in_fd_); }

std::expected<std::optional<std::string>, std::string> Child::read_line() {
    if (out_fd_ < 0) return std::unexpected(files::os_message(EBADF));
    while (true) {
        // Only bytes not searched before: a long line that arrives in many reads is searched
        // once, so reading it takes time in proportion to its length.
        if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
            if (head_ == 0 && nl + 1 == buffer_.size()) {
                // The whole buffer is one line (the usual end of a long one): no copy.
                buffer_.pop_back();
                std::string line = std::exchange(buffer_, {});
                head_ = scanned_ = 0;
                return line;
            }
            std::string line = buffer_.substr(head_, nl - head_);
            head_ = scanned_ = nl + 1;
            return line;
        }
        if (out_eof_) {
            std::string rest = buffer_.substr(head_);
            buffer_.clear();
            head_ = scanned_ = 0;
            if (rest.empty()) return std::optional<std::string>{};
            return std::optional<std::string>{std::move(rest)};
        }
        // Only a part of one line is left: drop what was handed out before reading more.
        buffer_.erase(0, head_);
        head_ = 0;
        scanned_ = buffer_.size();
        // Read straight into the buffer's free room, which grows by doubling: a long line is
        // not copied once more on its way in.
        std::size_t had = buffer_.size();
        if (buffer_.capacity() - had < READ_CHUNK)
            buffer_.reserve(std::max(2 * buffer_.capacity(), had + READ_CHUNK));
        ssize_t n = 0;
        int error = 0;
        buffer_.resize_and_overwrite(buffer_.capacity(), [&](char* bytes, std::size_t room) {
            n = ::read(out_fd_, bytes + had, room - had);
            if (n < 0) error = errno;
            return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n < 0) {
            if (error == EINTR) continue;
            return std::unexpected(files::os_message(error));
        }
        if (n == 0) out_eof_ = true;
    }
}

std::expected<Output, std::string> run(Spec spec) {
    spec.out = Stdio::Piped;
    auto child = Child::spawn(spec);
    if (!child) return std::unexpected(child.error());
    Output output;
    char chunk[8192];
    while (true) {
        ssize_t n = ::read(child->stdout_fd(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.out.append(chunk, static_cast<std::size_t>(n));
    }
    output.status = child->wait();
    return output;
}

}  // namespace orvane_desktop::process
