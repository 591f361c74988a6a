#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.h"

namespace viruzuvi {

struct UpstreamRequest {
    std::string url;
    std::vector<std::string> headers;
    std::string body;
};

// Follows one request to a provider, on the thread of the engine that runs it. Each answer
// says how the transfer goes on: `go` on, `wait` until the client can take more (what was
// offered comes again then), or `done`: the transfer is dropped and the handler destroyed.
class TransferHandler {
  public:
    enum class Flow { go, wait, done };

    virtual ~TransferHandler() = default;

    // The final answer's status and headers are in.
    virtual void on_status(long status, const std::string& retry_after) = 0;
    // The next piece of the answer's body.
    virtual Flow on_data(std::string_view piece) = 0;
    // The transfer is over, whole or with the text of what went wrong; `go` is not an answer
    // here: `wait` keeps the handler until it has written what it holds, `done` ends it.
    virtual Flow on_end(const std::expected<void, std::string>& outcome) = 0;
    // The client's socket can take more.
    virtual Flow on_writable() = 0;
    // The client's socket, watched while the handler holds bytes it could not write.
    virtual int client_fd() const = 0;
    virtual bool holds_output() const = 0;
};

class UpstreamEngine;

// The threads that run every request to the providers. Each keeps its transfers in one curl
// multi handle on epoll, so a thousand open answers cost a thousand sockets, not a thousand
// threads, and a connection kept alive by one answer serves the next on that thread; name
// lookups and TLS sessions are shared by all.
class Upstream {
  public:
    // Starts the engines' threads; answers the text of what failed when they cannot start.
    static std::expected<std::unique_ptr<Upstream>, std::string> open();
    ~Upstream();
    Upstream(const Upstream&) = delete;
    Upstream& operator=(const Upstream&) = delete;

    // Starts the request on the least busy engine (the first of equals, so that requests one
    // after the other find the connection the last one left).
    void start(UpstreamRequest request, std::unique_ptr<TransferHandler> handler);

    // The first engine has no thread of its own: it runs as a guest of the loop that takes the
    // clients' requests, so that a request answered there reaches its provider without waking
    // another thread.
    LoopGuest guest();

  private:
    Upstream() = default;
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    std::vector<std::unique_ptr<UpstreamEngine>> engines_;
};

}  // namespace viruzuvi
