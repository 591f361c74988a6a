// The async run time: detached tasks on a shared pool of worker threads, as many as the cores
// this process may use. Commands block on files, locks and child pipes, so tasks never wait
// behind blocked ones: while tasks wait and every worker is blocked, the pool adds workers, up
// to a hard bound. Idle workers end after a while.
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
