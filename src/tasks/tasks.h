// The async run time: detached tasks on worker threads. Commands block on files, locks and
// child pipes, so a task never waits for a free worker: when every worker is busy the pool
// grows, and idle workers are reused.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <utility>

namespace orvane_desktop::tasks {

void spawn(std::function<void()> task);

void sleep_for(std::chrono::milliseconds duration);

// Runs a task on the pool and blocks the calling thread until it has ended.
template <class F>
auto block_on(F&& f) -> decltype(f()) {
    using R = decltype(f());
    std::packaged_task<R()> job(std::forward<F>(f));
    auto result = job.get_future();
    spawn([job = std::make_shared<std::packaged_task<R()>>(std::move(job))] { (*job)(); });
    return result.get();
}

}  // namespace orvane_desktop::tasks
