#include "process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

#include "files/files.h"

extern char** environ;

namespace orvane_desktop::process {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return raw;
}

std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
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

}  // namespace

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

std::expected<Child, std::string> Child::spawn(const Spec& spec) {
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    auto make_pipe = [&](Stdio mode, int fds[2]) -> bool {
        return mode != Stdio::Piped || ::pipe2(fds, O_CLOEXEC) == 0;
    };
    if (!make_pipe(spec.in, in_pipe) || !make_pipe(spec.out, out_pipe) || !make_pipe(spec.err, err_pipe)) {
        int err = errno;
        close_all();
        return std::unexpected(files::os_message(err));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto setup_stream = [&](Stdio mode, int fds[2], int target, bool child_reads) {
        switch (mode) {
            case Stdio::Null:
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
                break;
            case Stdio::Piped:
                posix_spawn_file_actions_adddup2(&actions, child_reads ? fds[0] : fds[1], target);
                break;
            case Stdio::Inherit: break;
        }
    };
    setup_stream(spec.in, in_pipe, 0, true);
    setup_stream(spec.out, out_pipe, 1, false);
    setup_stream(spec.err, err_pipe, 2, false);
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());
    // Descriptors that other threads opened without close-on-exec (sockets, pipes of other
    // children) must not leak into this child: a leaked pipe end keeps another child from
    // ever seeing the end of its input.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    posix_spawnattr_setsigmask(&attr, &empty_mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv_strings;
    argv_strings.push_back(spec.program);
    argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    auto env_strings = merged_environment(spec.env);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    bool search = spec.program.find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data())
                    : posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        close_all();
        return std::unexpected(files::os_message(rc));
    }

    Child child;
    child.pid_ = pid;
    if (spec.in == Stdio::Piped) {
        child.in_fd_ = in_pipe[1];
        in_pipe[1] = -1;
    }
    if (spec.out == Stdio::Piped) {
        child.out_fd_ = out_pipe[0];
        out_pipe[0] = -1;
    }
    if (spec.err == Stdio::Piped) {
        child.err_fd_ = err_pipe[0];
        err_pipe[0] = -1;
    }
    close_all();
    return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
        in_fd_ = std::exchange(other.in_fd_, -1);
        out_fd_ = std::exchange(other.out_fd_, -1);
        err_fd_ = std::exchange(other.err_fd_, -1);
        buffer_ = std::move(other.buffer_);
        out_eof_ = other.out_eof_;
    }
    return *this;
}

Child::~Child() { release(); }

void Child::release() {
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    if (pid_ > 0 && !status_) {
        if (!try_wait()) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    pid_ = -1;
}

std::optional<int> Child::try_wait() { return try_wait_checked().value_or(std::nullopt); }

std::expected<std::optional<int>, std::string> Child::try_wait_checked() {
    if (status_ || pid_ <= 0) return status_;
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r < 0) return std::unexpected(files::os_message(errno));
    if (r == pid_) status_ = decode_status(raw);
    return status_;
}

std::expected<std::optional<int>, std::string> Child::wait_for(std::chrono::milliseconds limit) {
    auto started = std::chrono::steady_clock::now();
    while (true) {
        auto exited = try_wait_checked();
        if (!exited || *exited || std::chrono::steady_clock::now() - started >= limit) return exited;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int Child::wait() {
    auto status = wait_checked();
    if (!status) status_ = -1;
    return status.value_or(-1);
}

std::expected<int, std::string> Child::wait_checked() {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(files::os_message(ECHILD));
    int raw = 0;
    while (true) {
        pid_t r = ::waitpid(pid_, &raw, 0);
        if (r == pid_) {
            status_ = decode_status(raw);
            return *status_;
        }
        if (r < 0 && errno != EINTR) return std::unexpected(files::os_message(errno));
    }
}

void Child::detach() {
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    buffer_.clear();
    if (pid_ > 0 && !try_wait()) {
        std::thread([pid = pid_] {
            int raw = 0;
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    pid_ = -1;
    status_.reset();
}

std::expected<void, std::string> Child::kill() {
    if (try_wait()) return {};
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(files::os_message(errno));
    return {};
}

std::expected<void, std::string> Child::write_all(std::string_view data) {
    if (in_fd_ < 0) return std::unexpected(files::os_message(EBADF));
    return files::write_all(in_fd_, data);
}

void Child::close_stdin() { close_fd(in_fd_); }

std::expected<std::optional<std::string>, std::string> Child::read_line() {
    if (out_fd_ < 0) return std::unexpected(files::os_message(EBADF));
    while (true) {
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (out_eof_) {
            if (buffer_.empty()) return std::optional<std::string>{};
            return std::optional<std::string>{std::exchange(buffer_, {})};
        }
        char chunk[8192];
        ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(files::os_message(errno));
        }
        if (n == 0) {
            out_eof_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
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
