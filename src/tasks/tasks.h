// The async run time: detached tasks on a shared pool of worker threads, as many as the cores
// this process may use. Commands block on files, locks and child pipes, so tasks never wait
// behind blocked ones: while tasks wait and every worker is blocked, the pool adds workers, up
// to a hard bound. Idle workers end after a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

namespace orvane_desktop::tasks {

// However many tasks are blocked, the pool never holds more workers than this; further tasks
// wait until a worker is free.
inline constexpr std::size_t MAX_WORKERS = 256;

void spawn(std::function<void()> task);

// While a Hold lives on a thread, the tasks that thread spawns are kept back; when the thread's
// last Hold ends, they are queued in their order under one lock and the pool is woken once for
// all of them. A caller that starts a burst of tasks at once (a batch of calls read in one
// piece) so costs the pool one hand-over and one wake-up instead of one per task, and does not
// contend with the workers for the queue while it reads. Tasks started through block_on are
// never held.
class Hold {
  public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

// Takes the mutex of `lock`, one that every holder keeps only for a few instructions (a queue,
// an output buffer): it tries for a moment before it sleeps in the kernel, since a sleep and a
// wake-up on another core cost far more than such a wait.
void lock_briefly(std::unique_lock<std::mutex>& lock);
std::unique_lock<std::mutex> lock_briefly(std::mutex& mutex);

namespace detail {
// Starts a task at once, held or not.
void spawn_now(std::function<void()> task);
}  // namespace detail

void sleep_for(std::chrono::milliseconds duration);

// Runs a task on the pool and blocks the calling thread until it has ended.
template <class F>
auto block_on(F&& f) -> decltype(f()) {
    using R = decltype(f());
    std::packaged_task<R()> job(std::forward<F>(f));
    auto result = job.get_future();
    detail::spawn_now(
        [job = std::make_shared<std::packaged_task<R()>>(std::move(job))] { (*job)(); });
    return result.get();
}

}  // namespace orvane_desktop::tasks
