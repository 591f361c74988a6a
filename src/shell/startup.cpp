// The start-up steps every platform's shell shares: the context thread and fatal exits.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "shell/shell.h"

namespace orvane_desktop::shell {

namespace {

// Size of the stack for the thread that builds the context. The fatal message in
// build_context_on_thread names the same size, so change both together.
constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

// Lives on the caller's stack and reaches the new thread by pointer. This works only because
// build_context_on_thread joins the thread before the job goes out of scope. On success context is
// set; on an exception failure holds its text.
struct ContextJob {
    const std::function<AppContext()>* build;
    std::optional<AppContext> context;
    std::string failure;
};

// Catches every exception, so none can escape the thread's start routine; instead it becomes text
// that the joining thread reports.
void* build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = (*job->build)();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

}  // namespace

// Standard output is flushed first, so earlier output appears before the message. %.*s is used
// because a string_view need not end in a null. _Exit ends the process with status 101 and skips
// atexit handlers and static destructors.
void fatal_exit(std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

// Returns only a context. A thread that cannot be created, or a build that throws, ends the
// process through fatal_exit. pthread_create returns its error number instead of setting errno,
// which is why strerror takes started.
AppContext build_context_on_thread(const std::function<AppContext()>& build) {
    ContextJob job{&build, std::nullopt, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_STACK_SIZE);
    pthread_t thread;
    int started = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        fatal_exit(std::string("unable to create thread with 8MiB stack: ") +
                   std::strerror(started));
    }
    pthread_join(thread, nullptr);
    if (!job.context) fatal_exit("Failed to create the application context: " + job.failure);
    return std::move(*job.context);
}

}  // namespace orvane_desktop::shell
