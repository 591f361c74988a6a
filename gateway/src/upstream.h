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

// Name lookups and TLS sessions shared by every request, so that only the first request to a
// provider pays for the full handshake.
class CurlShare {
public:
    CurlShare();
    ~CurlShare();
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;

    CURLSH* handle() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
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
    UpstreamTransfer(const UpstreamRequest& request, const CurlShare& share);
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

private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    // One round of work; false once the transfer has ended.
    bool step();
    std::string failure_text() const;

    CURL* easy_;
    CURLM* multi_;
    curl_slist* headers_ = nullptr;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    std::string pending_;
    long status_ = 0;
    bool headers_done_ = false;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
};

}  // namespace viruzuvi
