#include "tasks/tasks.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orvane_desktop::tasks {

namespace {

// Idle workers wait this long for new work before they end.
constexpr auto IDLE_LIMIT = std::chrono::seconds(30);

class Pool {
  public:
    void submit(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        if (idle_ > queue_.size() - 1) {
            wake_.notify_one();
            return;
        }
        std::thread([this] { work(); }).detach();
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            if (queue_.empty()) {
                ++idle_;
                bool woke = wake_.wait_for(lock, IDLE_LIMIT, [&] { return !queue_.empty(); });
                --idle_;
                if (!woke) return;
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            // A task that throws ends alone; the worker and the process go on.
            try {
                task();
            } catch (...) {
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
};

Pool& pool() {
    // Lives for the whole process; never destroyed, so detached workers never outlive it.
    static Pool* instance = new Pool();
    return *instance;
}

}  // namespace

void spawn(std::function<void()> task) { pool().submit(std::move(task)); }

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace orvane_desktop::tasks
