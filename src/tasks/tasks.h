// The async run time: detached tasks on a shared pool of worker threads, as many as the cores
// this process may use. Commands block on files, locks and child pipes, so tasks never wait
// behind blocked ones: while tasks wait and every worker is blocked, the pool adds workers, up
// to a hard bound. Idle workers end after a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace orvane_desktop::tasks {

// However many tasks are blocked, the pool never holds more workers than this; further tasks
// wait until a worker is free.
inline constexpr std::size_t MAX_WORKERS = 256;

// A task to run: any callable without arguments, moved in. One small enough (a command call with
// its arguments and its reply) is kept in place, so that queuing it allocates nothing that a
// worker on another core would then have to free.
class Task {
  public:
    Task() noexcept = default;

    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Task> &&
             std::is_invocable_v<std::remove_cvref_t<F>&>)
        Task(F&& f) {  // not explicit: any callable converts to a task
        using T = std::remove_cvref_t<F>;
        if constexpr (sizeof(T) <= INLINE_BYTES && alignof(T) <= alignof(std::max_align_t) &&
                      std::is_nothrow_move_constructible_v<T>) {
            ::new (static_cast<void*>(storage_)) T(std::forward<F>(f));
            ops_ = &in_place<T>;
        } else {
            ::new (static_cast<void*>(storage_)) T*(new T(std::forward<F>(f)));
            ops_ = &on_heap<T>;
        }
    }

    Task(Task&& other) noexcept { take(other); }
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    Task& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    ~Task() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }
    void operator()() { ops_->run(storage_); }

  private:
    struct Ops {
        void (*run)(void*);
        void (*move)(void* from, void* to) noexcept;  // leaves `from` destroyed
        void (*destroy)(void*) noexcept;
    };
    template <class T>
    static constexpr Ops in_place{[](void* p) { (*static_cast<T*>(p))(); },
                                  [](void* from, void* to) noexcept {
                                      ::new (to) T(std::move(*static_cast<T*>(from)));
                                      static_cast<T*>(from)->~T();
                                  },
                                  [](void* p) noexcept { static_cast<T*>(p)->~T(); }};
    template <class T>
    static constexpr Ops on_heap{
        [](void* p) { (**static_cast<T**>(p))(); },
        [](void* from, void* to) noexcept { ::new (to) T*(*static_cast<T**>(from)); },
        [](void* p) noexcept { delete *static_cast<T**>(p); }};

    void take(Task& other) noexcept {
        if (!other.ops_) return;
        other.ops_->move(other.storage_, storage_);
        ops_ = std::exchange(other.ops_, nullptr);
    }
    void reset() noexcept {
        if (ops_) std::exchange(ops_, nullptr)->destroy(storage_);
    }

    static constexpr std::size_t INLINE_BYTES = 112;
    alignas(std::max_align_t) unsigned char storage_[INLINE_BYTES];
    const Ops* ops_ = nullptr;
};

// The cores this process may run on: more busy threads than that only take turns, at a cost.
std::size_t usable_cores();

void spawn(Task task);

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
void spawn_now(Task task);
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
