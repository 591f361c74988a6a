#include "tasks/tasks.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane_desktop::tasks {

namespace {

using Clock = std::chrono::steady_clock;

// Idle workers wait this long for new work before they end.
constexpr auto IDLE_LIMIT = std::chrono::seconds(30);
// While tasks wait and no worker is free, the watcher looks this often for blocked workers.
constexpr auto WATCH_TICK = std::chrono::microseconds(500);
constexpr auto WATCH_TICK_MAX = std::chrono::microseconds(16000);
// A task that has run at least this long without its thread running counts as blocked.
constexpr auto BLOCKED_AFTER = std::chrono::milliseconds(1);

// The cores this process may run on.
std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::size_t(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Whether the kernel has the thread waiting (on a lock, a pipe, a sleep, the disk) rather
// than running or ready to run. A thread whose state cannot be read counts as waiting: without
// the kernel's word the pool grows past long tasks rather than leave calls behind them.
bool thread_waits(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char text[512];
    ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0) return true;
    // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    std::string_view stat(text, static_cast<std::size_t>(n));
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string_view::npos || close_paren + 2 >= stat.size()) return true;
    char state = stat[close_paren + 2];
    return state != 'R';
}

struct Worker {
    pid_t tid = 0;
    bool busy = false;  // in a task since task_began
    Clock::time_point task_began;
};

// A small set of workers sized to the machine serves the queue. Commands block on files, locks
// and child pipes, so when every worker is taken and tasks wait, a watcher looks at what the
// workers are doing and adds workers for those that are blocked, up to MAX_WORKERS. Only one
// wake-up is in flight at a time. A worker that takes a task and sees more waiting while others
// sleep leaves them to the watcher, which wakes one only when the queue has not moved for a
// look: a burst of cheap calls is served by as few threads as keep up with it, and a task
// queued behind one that blocks still starts within a look.
class Pool {
  public:
    Pool() : base_(std::clamp<std::size_t>(usable_cores(), 2, MAX_WORKERS)) {
        std::thread([this] { watch(); }).detach();
    }

    // Queues the task; unless `wake` is false, sees to it that a worker will take it.
    void submit(std::function<void()> task, bool wake) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        if (!wake) return;
        auto started = serve_queue();
        lock.unlock();
        run_workers(started);
    }

    // Sees to it that the queued tasks will be taken.
    void wake() {
        std::unique_lock lock(mutex_);
        if (queue_.empty()) return;
        auto started = serve_queue();
        lock.unlock();
        run_workers(started);
    }

  private:
    using Workers = std::vector<std::list<Worker>::iterator>;

    // Sees to it that a queued task will be taken: a free worker is woken, or a worker is
    // added below the base size, or the watcher looks for blocked workers. Call with the lock
    // held; start the workers it answers with run_workers once the lock is released.
    Workers serve_queue() {
        Workers started;
        if (idle_ > 0) {
            // One wake-up in flight at a time: the woken worker passes it on if more wait.
            if (waking_ == 0) {
                ++waking_;
                work_.notify_one();
            }
        } else if (workers_.size() < base_) {
            started.push_back(add_worker());
        } else if (!watching_) {
            watching_ = true;
            watch_.notify_one();
        }
        return started;
    }

    // Call with the lock held.
    std::list<Worker>::iterator add_worker() { return workers_.insert(workers_.end(), Worker{}); }

    void run_workers(const Workers& started) {
        for (auto self : started) std::thread([this, self] { work(self); }).detach();
    }

    void work(std::list<Worker>::iterator self) {
        std::unique_lock lock(mutex_);
        self->tid = static_cast<pid_t>(::syscall(SYS_gettid));
        auto deadline = Clock::now() + IDLE_LIMIT;
        while (true) {
            if (queue_.empty()) {
                ++idle_;
                auto status = work_.wait_until(lock, deadline);
                --idle_;
                // Every wake-up counts against the one in flight; an extra one is harmless.
                if (waking_ > 0) --waking_;
                if (queue_.empty()) {
                    if (status == std::cv_status::timeout) break;
                    continue;
                }
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            ++taken_;
            Workers started;
            if (!queue_.empty()) started = pass_on();
            self->busy = true;
            self->task_began = Clock::now();
            lock.unlock();
            run_workers(started);
            // A task that throws ends alone; the worker and the process go on.
            try {
                task();
            } catch (...) {
            }
            task = nullptr;
            lock.lock();
            self->busy = false;
            deadline = Clock::now() + IDLE_LIMIT;
        }
        workers_.erase(self);
    }

    // More tasks wait after a worker took one. With the lock held; start what it answers.
    Workers pass_on() {
        if (idle_ == 0 || waking_ > 0) return serve_queue();
        if (!watching_) {
            watching_ = true;
            watch_.notify_one();
        }
        return {};
    }

    // Tasks wait and no worker is free to take them.
    bool starved() const { return !queue_.empty() && idle_ == 0; }

    // Tasks wait while free workers sleep and none is being woken.
    bool lagging() const { return !queue_.empty() && idle_ > 0 && waking_ == 0; }

    void watch() {
        std::unique_lock lock(mutex_);
        auto tick = WATCH_TICK;
        std::uint64_t seen_taken = taken_;
        while (true) {
            if (!starved() && !lagging()) {
                watching_ = false;
                watch_.wait(lock, [&] { return watching_; });
                tick = WATCH_TICK;
                seen_taken = taken_;
                continue;
            }
            watch_.wait_for(lock, tick);
            if (lagging()) {
                // The workers that are awake keep up while the queue moves; once it has not
                // moved for a look, one more is woken.
                if (taken_ == seen_taken) {
                    ++waking_;
                    work_.notify_one();
                }
                seen_taken = taken_;
                tick = WATCH_TICK;
                continue;
            }
            if (!starved()) continue;
            // A worker that is not in a task is about to take one. Whether a worker in a task
            // waits is asked of the kernel, without the lock, so that the dispatcher never waits
            // behind the look. A task that began only just counts as running, unless every older
            // one waits: then the young ones are likely waiting behind the same thing.
            auto now = Clock::now();
            std::size_t running = 0;
            std::vector<pid_t> older;
            std::vector<pid_t> young;
            for (const auto& w : workers_) {
                if (!w.busy)
                    ++running;
                else
                    (now - w.task_began < BLOCKED_AFTER ? young : older).push_back(w.tid);
            }
            lock.unlock();
            auto count_running = [](const std::vector<pid_t>& tids) {
                return std::size_t(std::count_if(tids.begin(), tids.end(),
                                                 [](pid_t tid) { return !thread_waits(tid); }));
            };
            std::size_t older_running = count_running(older);
            running += older_running;
            running += !older.empty() && older_running == 0 ? count_running(young) : young.size();
            lock.lock();
            std::size_t room = MAX_WORKERS - std::min(MAX_WORKERS, workers_.size());
            // Enough workers for `base_` to run; when not one runs, the pool doubles, so that a
            // long queue behind blocked tasks is reached in a few looks.
            std::size_t want = running == 0      ? std::max(base_, workers_.size())
                               : running < base_ ? base_ - running
                                                 : 0;
            std::size_t add = starved() ? std::min({want, queue_.size(), room}) : 0;
            // Looks grow rarer while the workers are busy for real or the bound is reached.
            tick = add > 0 ? WATCH_TICK : std::min(tick * 2, WATCH_TICK_MAX);
            if (add == 0) continue;
            Workers started;
            for (std::size_t i = 0; i < add; ++i) started.push_back(add_worker());
            lock.unlock();
            run_workers(started);
            lock.lock();
        }
    }

    const std::size_t base_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable watch_;
    std::deque<std::function<void()>> queue_;
    std::list<Worker> workers_;
    std::size_t idle_ = 0;
    std::size_t waking_ = 0;
    std::uint64_t taken_ = 0;  // tasks taken from the queue so far
    bool watching_ = false;
};

Pool& pool() {
    // Lives for the whole process; never destroyed, so detached workers never outlive it.
    static Pool* instance = new Pool();
    return *instance;
}

// How many Holds live on this thread.
thread_local int holds = 0;

}  // namespace

void spawn(std::function<void()> task) { pool().submit(std::move(task), holds == 0); }

void detail::spawn_now(std::function<void()> task) { pool().submit(std::move(task), true); }

Hold::Hold() { ++holds; }

Hold::~Hold() {
    if (--holds == 0) pool().wake();
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace orvane_desktop::tasks
