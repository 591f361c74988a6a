#include "tasks/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace orvane_desktop;

namespace {

// Waits, within a bound that only catches a hang, until the condition holds.
template <class F>
bool eventually(F&& condition) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(TaskPool, grows_past_blocked_tasks_up_to_its_bound_and_runs_the_rest_once_they_go_on) {
    // Shared with the tasks, which may still be on their way out when the test ends.
    struct Blocked {
        std::mutex gate;
        std::atomic<std::size_t> started{0};
        std::atomic<std::size_t> finished{0};
    };
    auto blocked = std::make_shared<Blocked>();
    const std::size_t tasks = tasks::MAX_WORKERS + 44;
    std::unique_lock hold(blocked->gate);
    for (std::size_t i = 0; i < tasks; ++i) {
        tasks::spawn([blocked] {
            ++blocked->started;
            { std::lock_guard wait(blocked->gate); }
            ++blocked->finished;
        });
    }
    ASSERT_TRUE(eventually([&] { return blocked->started >= tasks::MAX_WORKERS; }))
        << blocked->started << " tasks started";
    // Given time to grow further, it does not: every worker is taken and the rest wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(blocked->started, tasks::MAX_WORKERS);
    hold.unlock();
    ASSERT_TRUE(eventually([&] { return blocked->finished == tasks; }))
        << blocked->finished << " of " << tasks << " tasks finished";
}

// With idle workers there, a burst of tasks runs whole, and a task queued right behind one that
// blocks still starts while the first one waits.
TEST(TaskPool, a_burst_runs_whole_and_a_task_behind_a_blocked_one_still_starts) {
    struct Shared {
        std::mutex gate;
        std::atomic<std::size_t> done{0};
        std::atomic<bool> second_ran{false};
    };
    auto shared = std::make_shared<Shared>();
    // Workers made and left idle.
    for (int i = 0; i < 8; ++i) tasks::spawn([shared] { ++shared->done; });
    ASSERT_TRUE(eventually([&] { return shared->done == 8; }));

    for (int i = 0; i < 1000; ++i) tasks::spawn([shared] { ++shared->done; });
    EXPECT_TRUE(eventually([&] { return shared->done == 1008; })) << shared->done;

    std::unique_lock gate(shared->gate);
    tasks::spawn([shared] { std::lock_guard wait(shared->gate); });
    tasks::spawn([shared] { shared->second_ran = true; });
    EXPECT_TRUE(eventually([&] { return shared->second_ran.load(); }));
    gate.unlock();
}

// A task that keeps its thread busy without ever waiting does not hold back the task queued
// behind it either.
TEST(TaskPool, a_task_behind_one_that_runs_long_still_starts) {
    struct Shared {
        std::atomic<bool> go_on{false};
        std::atomic<bool> second_ran{false};
    };
    auto shared = std::make_shared<Shared>();
    tasks::spawn([shared] {
        while (!shared->go_on) {
        }
    });
    tasks::spawn([shared] { shared->second_ran = true; });
    EXPECT_TRUE(eventually([&] { return shared->second_ran.load(); }));
    shared->go_on = true;
}

// A task that throws ends alone: the process goes on, and so do the tasks queued after it, on
// the same workers.
TEST(TaskPool, a_task_that_throws_ends_alone_and_the_next_ones_still_run) {
    auto done = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 20; ++i) {
        tasks::spawn([] { throw std::runtime_error("a task's own fault"); });
        tasks::spawn([done] { ++*done; });
    }
    EXPECT_TRUE(eventually([&] { return *done == 20; })) << *done;
    auto answer = tasks::block_on([] { return 42; });
    EXPECT_EQ(answer, 42);
}
