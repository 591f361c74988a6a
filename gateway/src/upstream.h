#pragma once

#include <curl/curl.h>

#include <array>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace viruzuvi {

// One transfer's curl handles. Each pair keeps its own cache of open connections, so a pair
// that goes back to the pool after a complete answer lets the next request skip the connect
// and TLS handshake.
struct CurlHandles {
    CURL* easy;
    CURLM* multi;
};

// What every request to the providers shares: name lookups and TLS sessions (behind locks),
// and the pool of idle handle pairs.
class UpstreamClient {
  public:
    UpstreamClient();
    ~UpstreamClient();
    UpstreamClient(const UpstreamClient&) = delete;
    UpstreamClient& operator=(const UpstreamClient&) = delete;

    CURLSH* share() const { return share_; }
    CurlHandles acquire();
    // Takes back a pair whose transfer is over; keep false closes its connections instead.
    void release(CurlHandles handles, bool keep);

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    std::mutex pool_lock_;
    std::vector<CurlHandles> idle_;
};

struct UpstreamRequest {
    std::string url;
    std::vector<std::string> headers;
    std::string body;
};

// One POST to a provider, driven step by step on the calling thread, so that each piece of
// the answer can be handed on the moment it arrives.
class UpstreamTransfer {
  public:
    UpstreamTransfer(const UpstreamRequest& request, UpstreamClient& client);
    ~UpstreamTransfer();
    UpstreamTransfer(const UpstreamTransfer&) = delete;
    UpstreamTransfer& operator=(const UpstreamTransfer&) = delete;

    // Runs until the answer's status line and headers are in; answers the status, or the
    // transport error's text.
    std::expected<long, std::string> await_status();

    // Runs the transfer to its end, handing every piece of the body to on_data as soon as it
    // is in (the first one may have come with the headers). on_data answering false stops the
    // transfer; that answers "" as the error.
    std::expected<void, std::string> pump(const std::function<bool(std::string_view)>& on_data);

    // The whole remaining body, cut at limit bytes.
    std::expected<std::string, std::string> read_all(std::size_t limit);

    // The answer's Retry-After header, or "" when it had none.
    const std::string& retry_after() const { return retry_after_; }

  private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    // One round of work; false once the transfer has ended.
    bool step();
    std::string failure_text() const;

    UpstreamClient& client_;
    CURL* easy_;
    CURLM* multi_;
    curl_slist* headers_ = nullptr;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    std::string pending_;
    std::string retry_after_;
    long status_ = 0;
    bool headers_done_ = false;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
};

}  // namespace viruzuvi
