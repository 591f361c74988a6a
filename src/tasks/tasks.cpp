#include "tasks/tasks.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvane_desktop::tasks {

namespace {

// Idle workers wait this long for new work before they end.
constexpr auto IDLE_LIMIT = std::chrono::seconds(30);

// One queue under one lock, and one rule that keeps a task from waiting behind another that
// blocks or runs long: while tasks are queued, one worker is free, that is awake and in no task,
// so it takes the next one. A task queued while no worker is free wakes an idle one or starts
// one, up to MAX_WORKERS; so does a worker that takes a task and leaves others queued with none
// free.
class Pool {
  public:
    void submit(Task task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        if (free_ == 0) make_one_free(lock);
    }

  private:
    // Wakes an idle worker or starts one, which counts as free from here on. Called with the
    // lock held; it releases it.
    void make_one_free(std::unique_lock<std::mutex>& lock) {
        if (idle_ > 0) {
            --idle_;
            ++free_;
            ++wake_ups_;
            lock.unlock();
            woken_.notify_one();
            return;
        }
        if (workers_ == MAX_WORKERS) return lock.unlock();
        ++workers_;
        ++free_;
        lock.unlock();
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the queued tasks wait for a worker that is there.
            lock.lock();
            --workers_;
            --free_;
            lock.unlock();
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            if (queue_.empty()) {
                --free_;
                ++idle_;
                if (!woken_.wait_for(lock, IDLE_LIMIT, [&] { return wake_ups_ > 0; })) {
                    --idle_;
                    break;
                }
                --wake_ups_;  // the waker counted this worker free
                continue;
            }
            Task task = std::move(queue_.front());
            queue_.pop_front();
            --free_;
            if (!queue_.empty() && free_ == 0)
                make_one_free(lock);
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
    std::size_t workers_ = 0;   // started and not ended
    std::size_t free_ = 0;      // awake (or woken) and in no task
    std::size_t idle_ = 0;      // waiting to be woken
    std::size_t wake_ups_ = 0;  // given to idle workers and not yet taken up
};

Pool& pool() {
    // Lives for the whole process; never destroyed, so detached workers never outlive it.
    static Pool* instance = new Pool();
    return *instance;
}

}  // namespace

void spawn(Task task) { pool().submit(std::move(task)); }

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace orvane_desktop::tasks
