#include "tasks/tasks.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvane_desktop::tasks {

namespace {

// Idle workers wait this long for new work before they end.
constexpr auto IDLE_LIMIT = std::chrono::seconds(30);
// How long a worker called in to help waits between its looks at the queue.
constexpr auto HELP_DELAY = std::chrono::milliseconds(1);

// One rule keeps a task from waiting behind another that blocks or runs long: while tasks are
// queued, one worker is always free, that is awake and in no task, so it takes the next one. A
// task queued while no worker is free wakes an idle worker or starts one, up to MAX_WORKERS, and
// that worker takes it at once. A worker that takes a task and leaves others queued with none
// free calls in a helper the same way, which waits while the queue still moves: the workers
// already awake keep up with a burst of cheap tasks, and the helper finds the queue dry and goes
// back to sleep, while a queue that stands still behind blocked tasks is served a moment later.
// Taken at once, helpers ran cheap calls beside each other and all contended for the same
// locks: 6.0 µs of CPU per cheap call against 2.4 µs (bench/dispatcher, 8 cores).
class Pool {
  public:
    void submit(Task task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        if (free_ == 0) make_one_free(lock, Start::AtOnce);
    }

  private:
    enum class Start { AtOnce, AfterADelay };

    // Wakes an idle worker or starts one, which counts as free from here on. Called with the
    // lock held; it releases it.
    void make_one_free(std::unique_lock<std::mutex>& lock, Start start) {
        if (idle_ > 0) {
            --idle_;
            ++free_;
            ++(start == Start::AtOnce ? wake_ups_ : helper_wake_ups_);
            lock.unlock();
            woken_.notify_one();
            return;
        }
        if (workers_ == MAX_WORKERS) return lock.unlock();
        ++workers_;
        ++free_;
        lock.unlock();
        try {
            std::thread([this, start] { work(start); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the queued tasks wait for a worker that is there.
            lock.lock();
            --workers_;
            --free_;
            lock.unlock();
        }
    }

    // A helper waits while the queue still moves: the workers awake keep up with it.
    void wait_if_helper(std::unique_lock<std::mutex>& lock, Start start) {
        if (start == Start::AtOnce) return;
        std::uint64_t seen;
        do {
            seen = taken_;
            lock.unlock();
            std::this_thread::sleep_for(HELP_DELAY);
            lock.lock();
        } while (!queue_.empty() && taken_ != seen);
    }

    void work(Start start) {
        std::unique_lock lock(mutex_);
        wait_if_helper(lock, start);
        while (true) {
            if (queue_.empty()) {
                --free_;
                ++idle_;
                if (!woken_.wait_for(lock, IDLE_LIMIT,
                                     [&] { return wake_ups_ > 0 || helper_wake_ups_ > 0; })) {
                    --idle_;
                    break;
                }
                // The waker counted this worker free.
                if (wake_ups_ > 0) {
                    --wake_ups_;
                } else {
                    --helper_wake_ups_;
                    wait_if_helper(lock, Start::AfterADelay);
                }
                continue;
            }
            Task task = std::move(queue_.front());
            queue_.pop_front();
            ++taken_;
            --free_;
            if (!queue_.empty() && free_ == 0)
                make_one_free(lock, Start::AfterADelay);
            else
                lock.unlock();
            try {
                task();
            } catch (...) {
                // A task that throws ends alone; the worker and the process go on.
            }
            task = nullptr;  // what it held is freed before the lock is taken again
            lock.lock();
            ++free_;
        }
        --workers_;
    }

    std::mutex mutex_;
    std::condition_variable woken_;
    std::deque<Task> queue_;
    std::size_t workers_ = 0;  // started and not ended
    std::size_t free_ = 0;     // awake (or woken) and in no task
    std::size_t idle_ = 0;     // waiting to be woken
    // Wake-ups given to idle workers and not yet taken up: to take a task at once, or to help.
    std::size_t wake_ups_ = 0;
    std::size_t helper_wake_ups_ = 0;
    std::uint64_t taken_ = 0;  // tasks taken from the queue so far
};

Pool& pool() {
    // Lives for the whole process; never destroyed, so detached workers never outlive it.
    static Pool* instance = new Pool();
    return *instance;
}

}  // namespace

std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max<std::size_t>(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void spawn(Task task) { pool().submit(std::move(task)); }

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace orvane_desktop::tasks
