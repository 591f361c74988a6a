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

// One queue under one lock. A task queued while no worker waits for work starts a worker for
// it, up to MAX_WORKERS, so that no task waits behind another that blocks or runs long.
class Pool {
  public:
    void submit(Task task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        if (called_ < idle_) {
            // An idle worker takes it.
            ++called_;
            lock.unlock();
            woken_.notify_one();
            return;
        }
        if (workers_ == MAX_WORKERS) return;
        ++workers_;
        lock.unlock();
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the task waits for a worker that is there.
            lock.lock();
            --workers_;
        }
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            if (!queue_.empty()) {
                Task task = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                try {
                    task();
                } catch (...) {
                    // A task that throws ends alone; the worker and the process go on.
                }
                task = nullptr;  // what it held is freed before the lock is taken again
                lock.lock();
                continue;
            }
            ++idle_;
            bool called = woken_.wait_for(lock, IDLE_LIMIT, [&] { return called_ > 0; });
            --idle_;
            if (!called) break;
            --called_;
        }
        --workers_;
    }

    std::mutex mutex_;
    std::condition_variable woken_;
    std::deque<Task> queue_;
    std::size_t workers_ = 0;  // started and not ended
    std::size_t idle_ = 0;     // waiting for work
    std::size_t called_ = 0;   // idle workers called to a queued task, not yet woken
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
