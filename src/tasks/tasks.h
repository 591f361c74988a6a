// The async run time: detached tasks on a shared pool of worker threads. Commands block on
// files, locks and child pipes, so a task queued while no worker is idle starts one, up to a
// hard bound. Idle workers end after a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <utility>

namespace orvane_desktop::tasks {

// However many tasks are blocked, the pool never holds more workers than this; further tasks
// wait until a worker is free.
inline constexpr std::size_t MAX_WORKERS = 256;

using Task = std::move_only_function<void()>;

// Runs the task on a worker. A task that throws ends alone; the process goes on.
void spawn(Task task);

void sleep_for(std::chrono::milliseconds duration);

// Runs a task on the pool and blocks the calling thread until it has ended.
template <class F>
auto block_on(F&& f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> job(std::forward<F>(f));
    auto result = job.get_future();
    spawn(std::move(job));
    return result.get();
}

}  // namespace orvane_desktop::tasks
