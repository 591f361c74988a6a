#include "tasks/tasks.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane_desktop::tasks {

namespace {

// Idle workers wait this long for new work before they end.
constexpr auto IDLE_LIMIT = std::chrono::seconds(30);
// While tasks wait and no worker is free, the watcher looks this often for blocked workers.
constexpr auto WATCH_TICK = std::chrono::microseconds(500);
constexpr auto WATCH_TICK_MAX = std::chrono::microseconds(16000);
// While the queue moves but has not once run dry for this many looks in a row, the workers
// that are awake do not keep up and one more joins them.
constexpr int CROWDED_LOOKS = 4;

// How often lock_briefly tries the lock before it sleeps: about as long as a sleep and a
// wake-up would take.
constexpr int BRIEF_TRIES = 100;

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

// A task that the watcher finds in the same worker as at its previous look, without its thread
// running, counts as blocked. Tasks are told apart by the order they were taken in, so that a
// cheap task costs no reading of the clock.
// The queued tasks, in their order: a ring that grows as needed, so that queuing and taking a
// task allocate nothing (a queue of blocks would have the workers free, a block at a time, what
// the thread that queues allocated).
class TaskRing {
  public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    void push_back(Task task) {
        if (count_ == size_) grow();
        slots_[(head_ + count_) % size_] = std::move(task);
        ++count_;
    }

    Task pop_front() {
        auto task = std::move(slots_[head_]);
        slots_[head_] = nullptr;
        head_ = (head_ + 1) % size_;
        --count_;
        return task;
    }

  private:
    void grow() {
        // Default-initialised, not value-initialised: an empty slot is only its null operations,
        // and the bytes of its storage are not cleared first.
        std::size_t size = std::max<std::size_t>(64, size_ * 2);
        std::unique_ptr<Task[]> larger(new Task[size]);
        for (std::size_t i = 0; i < count_; ++i) larger[i] = std::move(slots_[(head_ + i) % size_]);
        slots_ = std::move(larger);
        size_ = size;
        head_ = 0;
    }

    std::unique_ptr<Task[]> slots_;
    std::size_t size_ = 0;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// How long the kernel has had the thread on a core, in nanoseconds; none when it cannot say.
std::optional<std::uint64_t> thread_cpu_ns(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(tid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[128];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::uint64_t ns = 0;
    auto [end, error] = std::from_chars(text, text + n, ns);
    if (error != std::errc()) return std::nullopt;
    return ns;
}

struct Worker {
    pid_t tid = 0;
    bool busy = false;         // in the task numbered `task`
    std::uint64_t task = 0;    // the number of the last task taken
    std::uint64_t looked = 0;  // the task it was in at the watcher's previous look
};

// A small set of workers sized to the machine serves the queue. Commands block on files, locks
// and child pipes, so when every worker is taken and tasks wait, a watcher looks at what the
// workers are doing and adds workers for those that are blocked, up to MAX_WORKERS. Only one
// wake-up is in flight at a time. A worker that takes a task and sees more waiting leaves them
// to the watcher rather than waking or starting another worker at once: while the queue moves
// and now and then runs dry, the workers awake keep up; when it has not moved for a look, or
// has moved without running dry for a few looks, one more worker is woken or started. A burst
// of cheap calls is so served by as few threads as keep up with it (each further thread on
// another core costs every call its hand-over between the cores), and a task queued behind
// one that blocks still starts within a look.
class Pool {
  public:
    Pool() : base_(std::clamp<std::size_t>(usable_cores(), 2, MAX_WORKERS)) {
        std::thread([this] { watch(); }).detach();
    }

    // Queues the task and sees to it that a worker will take it.
    void submit(Task task) {
        auto lock = lock_briefly(mutex_);
        queue_.push_back(std::move(task));
        auto started = serve_queue();
        lock.unlock();
        run_workers(started);
    }

    // Queues the tasks in their order, under one lock, and sees to it that they will be taken.
    void submit_all(std::vector<Task>& tasks) {
        auto lock = lock_briefly(mutex_);
        for (auto& task : tasks) queue_.push_back(std::move(task));
        auto started = serve_queue();
        lock.unlock();
        tasks.clear();
        run_workers(started);
    }

  private:
    using Workers = std::vector<std::list<Worker>::iterator>;

    // Sees to it that a queued task will be taken: a free worker is woken, or the first worker
    // is started, or the watcher looks whether the workers keep up. Call with the lock held;
    // start the workers it answers with run_workers once the lock is released.
    Workers serve_queue() {
        Workers started;
        if (idle_ > 0) {
            // One wake-up in flight at a time: if more wait, the woken worker has the watcher
            // look whether a further one is needed.
            if (waking_ == 0) {
                ++waking_;
                work_.notify_one();
            }
        } else if (workers_.empty()) {
            started.push_back(add_worker());
        } else {
            // Every worker is in a task or about to take one.
            look();
        }
        return started;
    }

    // Has the watcher look at the queue. With the lock held.
    void look() {
        if (watching_.load(std::memory_order_relaxed) || watching_.exchange(true)) return;
        std::lock_guard watch_lock(watch_mutex_);
        watch_.notify_one();
    }

    // Call with the lock held.
    std::list<Worker>::iterator add_worker() { return workers_.insert(workers_.end(), Worker{}); }

    void run_workers(const Workers& started) {
        for (auto self : started) std::thread([this, self] { work(self); }).detach();
    }

    void work(std::list<Worker>::iterator self) {
        std::unique_lock lock(mutex_);
        self->tid = static_cast<pid_t>(::syscall(SYS_gettid));
        while (true) {
            if (queue_.empty()) {
                ++idle_;
                auto status = work_.wait_for(lock, IDLE_LIMIT);
                --idle_;
                // Every wake-up counts against the one in flight; an extra one is harmless.
                if (waking_ > 0) --waking_;
                if (queue_.empty()) {
                    if (status == std::cv_status::timeout) break;
                    continue;
                }
            }
            auto task = queue_.pop_front();
            self->task = taken_.fetch_add(1, std::memory_order_relaxed) + 1;
            if (queue_.empty())
                emptied_.fetch_add(1, std::memory_order_relaxed);
            else
                look();
            self->busy = true;
            lock.unlock();
            // A task that throws ends alone; the worker and the process go on.
            try {
                task();
            } catch (...) {
            }
            task = nullptr;
            lock_briefly(lock);
            self->busy = false;
        }
        workers_.erase(self);
    }

    // Tasks wait and no worker is free to take them.
    bool starved() const { return !queue_.empty() && idle_ == 0; }

    // Tasks wait while free workers sleep and none is being woken.
    bool lagging() const { return !queue_.empty() && idle_ > 0 && waking_ == 0; }

    void watch() {
        std::unique_lock lock(mutex_);
        auto tick = WATCH_TICK;
        std::uint64_t seen_taken = taken_;
        std::uint64_t seen_emptied = emptied_;
        int crowded = 0;  // looks in a row at a queue that moved without running dry
        auto looked_at = std::chrono::steady_clock::now();
        // The time on a core of each worker in a task at the previous look.
        std::vector<std::pair<pid_t, std::uint64_t>> cpu_seen;
        while (true) {
            if (!starved() && !lagging()) {
                watching_ = false;
                lock.unlock();
                {
                    std::unique_lock watch_lock(watch_mutex_);
                    watch_.wait(watch_lock, [&] { return watching_.load(); });
                }
                lock.lock();
                tick = WATCH_TICK;
                seen_taken = taken_;
                seen_emptied = emptied_;
                crowded = 0;
                continue;
            }
            // The workers that are awake keep up while the queue moves and runs dry now and then.
            // Looks at a queue that moves are made without the pool's lock, so that the watcher
            // does not contend with the workers while they keep up.
            lock.unlock();
            bool moved = false;
            bool dry = false;
            do {
                {
                    std::unique_lock watch_lock(watch_mutex_);
                    watch_.wait_for(watch_lock, tick);
                }
                std::uint64_t taken = taken_.load(std::memory_order_relaxed);
                std::uint64_t emptied = emptied_.load(std::memory_order_relaxed);
                moved = taken != seen_taken;
                dry = emptied != seen_emptied;
                crowded = !moved || dry ? 0 : crowded + 1;
                seen_taken = taken;
                seen_emptied = emptied;
                if (moved) tick = WATCH_TICK;
            } while (moved && !dry && crowded < CROWDED_LOOKS);
            lock.lock();
            // Run dry: the look above decides whether the watcher may rest.
            if (moved && crowded < CROWDED_LOOKS) continue;
            crowded = 0;
            if (lagging()) {
                ++waking_;
                work_.notify_one();
                tick = WATCH_TICK;
                continue;
            }
            if (!starved()) continue;
            // A worker that is not in a task is about to take one. Whether a worker in a task
            // waits is asked of the kernel, without the lock, so that the dispatcher never waits
            // behind the look. A task taken since the previous look counts as running, unless every
            // older one waits: then the young ones are likely waiting behind the same thing.
            std::size_t running = 0;
            std::vector<pid_t> older;
            std::vector<pid_t> young;
            for (auto& w : workers_) {
                if (!w.busy)
                    ++running;
                else
                    (w.task == w.looked ? older : young).push_back(w.tid);
                w.looked = w.task;
            }
            lock.unlock();
            // A worker that has been in the same task since the previous look and had a core for
            // most of the time since then runs a long task; one that did not waited for a core,
            // as on a machine with every core taken, where a further worker would only wait too.
            auto now = std::chrono::steady_clock::now();
            auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - looked_at);
            looked_at = now;
            std::vector<std::pair<pid_t, std::uint64_t>> cpu;
            bool long_task = false;
            for (pid_t tid : older) {
                auto ns = thread_cpu_ns(tid);
                if (!ns) {
                    long_task = true;
                    continue;
                }
                cpu.emplace_back(tid, *ns);
                auto before = std::find_if(cpu_seen.begin(), cpu_seen.end(),
                                           [&](const auto& seen) { return seen.first == tid; });
                if (before == cpu_seen.end() ||
                    *ns - before->second >= std::uint64_t(since.count()) / 2)
                    long_task = true;
            }
            for (pid_t tid : young)
                if (auto ns = thread_cpu_ns(tid)) cpu.emplace_back(tid, *ns);
            cpu_seen = std::move(cpu);
            auto count_running = [](const std::vector<pid_t>& tids) {
                return std::size_t(std::count_if(tids.begin(), tids.end(),
                                                 [](pid_t tid) { return !thread_waits(tid); }));
            };
            std::size_t older_running = count_running(older);
            std::size_t young_running =
                !older.empty() && older_running == 0 ? count_running(young) : young.size();
            running += older_running + young_running;
            std::size_t blocked = older.size() + young.size() - older_running - young_running;
            lock.lock();
            std::size_t room = MAX_WORKERS - std::min(MAX_WORKERS, workers_.size());
            // A worker for each blocked one, while fewer than `base_` run; one a look while all
            // run and one of them runs a long task, or once the queue has stood still through
            // the longest looks whatever the kernel says; when not one runs, the pool doubles, so
            // that a long queue behind blocked tasks is reached in a few looks.
            std::size_t want = running == 0       ? std::max(base_, workers_.size())
                               : running >= base_ ? 0
                               : blocked > 0      ? std::min(base_ - running, blocked)
                               : long_task || tick >= WATCH_TICK_MAX ? 1
                                                                     : 0;
            // A queue that moves gets one more worker at a time, and none past the cores the
            // running workers already use.
            if (moved) want = std::min<std::size_t>(want, 1);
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
    std::mutex watch_mutex_;  // only for the watcher's sleep; taken after `mutex_`, never before
    std::condition_variable watch_;
    TaskRing queue_;
    std::list<Worker> workers_;
    std::size_t idle_ = 0;
    std::size_t waking_ = 0;
    // Changed with `mutex_` held; the watcher reads them without it.
    std::atomic<std::uint64_t> taken_ = 0;    // tasks taken from the queue so far
    std::atomic<std::uint64_t> emptied_ = 0;  // times a worker took the last queued task
    std::atomic<bool> watching_ = false;
};

Pool& pool() {
    // Lives for the whole process; never destroyed, so detached workers never outlive it.
    static Pool* instance = new Pool();
    return *instance;
}

// How many Holds live on this thread, and the tasks it spawned under them, in their order.
thread_local int holds = 0;
thread_local std::vector<Task> held;

}  // namespace

std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max<std::size_t>(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void spawn(Task task) {
    if (holds > 0)
        held.push_back(std::move(task));
    else
        pool().submit(std::move(task));
}

void detail::spawn_now(Task task) { pool().submit(std::move(task)); }

Hold::Hold() { ++holds; }

Hold::~Hold() {
    if (--holds == 0 && !held.empty()) pool().submit_all(held);
}

void lock_briefly(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < BRIEF_TRIES; ++i) {
        if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    lock.lock();
}

std::unique_lock<std::mutex> lock_briefly(std::mutex& mutex) {
    std::unique_lock lock(mutex, std::defer_lock);
    lock_briefly(lock);
    return lock;
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace orvane_desktop::tasks
