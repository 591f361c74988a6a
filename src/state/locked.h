#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane_desktop {

// A value reachable only while its lock is held: `slot.with([&](T& v) { ... })`.
template <class T>
class Locked {
  public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    template <class F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    // As `with`, when the lock can be taken within `limit`; none otherwise.
    template <class F>
    auto try_with_for(std::chrono::milliseconds limit, F&& f)
        -> std::optional<decltype(f(std::declval<T&>()))> {
        std::unique_lock lock(mutex_, limit);
        if (!lock.owns_lock()) return std::nullopt;
        return std::forward<F>(f)(value_);
    }

    // A copy taken under the lock.
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::timed_mutex mutex_;
    T value_{};
};

}  // namespace orvane_desktop
