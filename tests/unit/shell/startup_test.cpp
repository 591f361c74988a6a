/*
 * Checks the application context built from the stored page. Start-up must build it on a thread
 * with a large stack, and on failure end the process with status 101 after writing one line.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "shell/shell.h"

using namespace orvane_desktop::shell;

TEST(AppContext, describes_the_one_window_main) {
    AppContext context = build_app_context(stored_page());
    EXPECT_EQ(context.product_name, "Orvane");
    EXPECT_EQ(context.version, "0.1.0");
    ASSERT_EQ(context.windows.size(), 1u);
    const WindowConfig& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Orvane");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 800);
    EXPECT_EQ(main.min_width, 900);
    EXPECT_EQ(main.min_height, 600);
    EXPECT_TRUE(main.centered);
    EXPECT_TRUE(main.resizable);
    // Six directives, as in the default content security policy.
    EXPECT_EQ(context.policy.size(), 6u);
}

TEST(StartUp, builds_the_context_on_a_thread_with_an_eight_mebibyte_stack) {
    std::size_t stack = 0;
    // The builder runs on the helper thread, so reading the stack size from inside it shows what
    // the helper got. 8 MiB is 8 × 1024 × 1024 = 8388608 bytes.
    AppContext context = build_context_on_thread([&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        return build_app_context(stored_page());
    });
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_EQ(context.windows.at(0).label, "main");
}

TEST(StartUpDeathTest, a_failed_context_build_ends_the_process_with_status_101) {
    // The threadsafe style re-runs the test binary for the death test, which suits code that
    // creates a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exception's text is appended to a fixed prefix and written as the only line before the
    // exit.
    EXPECT_EXIT(
        build_context_on_thread([]() -> AppContext { throw std::runtime_error("out of memory"); }),
        testing::ExitedWithCode(101),
        "^Failed to create the application context: out of memory\n$");
}

TEST(StartUpDeathTest, a_fatal_start_up_failure_writes_one_line_and_exits_101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fatal_exit("Failed to set up the application: Main window not found"),
                testing::ExitedWithCode(101),
                "^Failed to set up the application: Main window not found\n$");
}
