#include "upstream.h"

#include <cstring>

#include "http_request.h"

namespace viruzuvi {
namespace {

constexpr long CONNECT_TIMEOUT_SECONDS = 30;
// A provider that sends nothing at all for this long is given up; a slow answer that keeps
// streaming is never cut off.
constexpr long SILENCE_LIMIT_SECONDS = 600;
constexpr int POLL_INTERVAL_MS = 1000;
constexpr std::size_t MAX_IDLE_HANDLES = 32;

}  // namespace

UpstreamClient::UpstreamClient() : share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &UpstreamClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &UpstreamClient::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

UpstreamClient::~UpstreamClient() {
    for (CurlHandles handles : idle_) release(handles, false);
    idle_.clear();
    curl_share_cleanup(share_);
}

void UpstreamClient::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<UpstreamClient*>(self)->locks_.at(static_cast<std::size_t>(data)).lock();
}

void UpstreamClient::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<UpstreamClient*>(self)->locks_.at(static_cast<std::size_t>(data)).unlock();
}

CurlHandles UpstreamClient::acquire() {
    {
        std::lock_guard guard(pool_lock_);
        if (!idle_.empty()) {
            CurlHandles handles = idle_.back();
            idle_.pop_back();
            return handles;
        }
    }
    return CurlHandles{curl_easy_init(), curl_multi_init()};
}

void UpstreamClient::release(CurlHandles handles, bool keep) {
    if (keep) {
        curl_easy_reset(handles.easy);
        std::lock_guard guard(pool_lock_);
        if (idle_.size() < MAX_IDLE_HANDLES) {
            idle_.push_back(handles);
            return;
        }
    }
    curl_easy_cleanup(handles.easy);
    curl_multi_cleanup(handles.multi);
}

UpstreamTransfer::UpstreamTransfer(const UpstreamRequest& request, UpstreamClient& client)
    : client_(client) {
    CurlHandles handles = client_.acquire();
    easy_ = handles.easy;
    multi_ = handles.multi;
    for (const std::string& header : request.headers) {
        headers_ = curl_slist_append(headers_, header.c_str());
    }
    // No "Expect: 100-continue" round trip before the body.
    headers_ = curl_slist_append(headers_, "Expect:");

    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, SILENCE_LIMIT_SECONDS);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(easy_, CURLOPT_SHARE, client_.share());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &UpstreamTransfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &UpstreamTransfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_multi_add_handle(multi_, easy_);
}

UpstreamTransfer::~UpstreamTransfer() {
    curl_multi_remove_handle(multi_, easy_);
    // Only a transfer that ran to its end leaves its connection fit for the next request.
    client_.release(CurlHandles{easy_, multi_}, finished_ && result_ == CURLE_OK);
    curl_slist_free_all(headers_);
}

std::size_t UpstreamTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<UpstreamTransfer*>(self);
    transfer->pending_.append(data, size * count);
    return size * count;
}

std::size_t UpstreamTransfer::on_header(char* data, std::size_t size, std::size_t count,
                                        void* self) {
    auto* transfer = static_cast<UpstreamTransfer*>(self);
    std::string_view line(data, size * count);
    constexpr std::string_view RETRY_AFTER = "retry-after:";
    if (line.starts_with("HTTP/")) {
        curl_easy_getinfo(transfer->easy_, CURLINFO_RESPONSE_CODE, &transfer->status_);
        transfer->retry_after_.clear();
    } else if ((line == "\r\n" || line == "\n") && transfer->status_ >= 200) {
        // The blank line after the final response's headers (not after a 1xx interim one).
        transfer->headers_done_ = true;
    } else if (line.size() > RETRY_AFTER.size() &&
               equals_ignoring_case(line.substr(0, RETRY_AFTER.size()), RETRY_AFTER)) {
        std::string_view value = line.substr(RETRY_AFTER.size());
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!value.empty() && blank(value.front())) value.remove_prefix(1);
        while (!value.empty() && blank(value.back())) value.remove_suffix(1);
        transfer->retry_after_ = value;
    }
    return size * count;
}

bool UpstreamTransfer::step() {
    if (finished_) return false;
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        finished_ = true;
        result_ = CURLE_FAILED_INIT;
        return false;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) {
            finished_ = true;
            result_ = message->data.result;
        }
    }
    return !finished_;
}

std::string UpstreamTransfer::failure_text() const {
    if (std::strlen(error_buffer_) > 0) return error_buffer_;
    return curl_easy_strerror(result_);
}

std::expected<long, std::string> UpstreamTransfer::await_status() {
    while (!headers_done_) {
        if (!step()) break;
        if (headers_done_) break;
        curl_multi_poll(multi_, nullptr, 0, POLL_INTERVAL_MS, nullptr);
    }
    if (headers_done_) return status_;
    if (finished_ && result_ == CURLE_OK) return status_;  // an answer without a body
    return std::unexpected(failure_text());
}

std::expected<void, std::string> UpstreamTransfer::pump(
    const std::function<bool(std::string_view)>& on_data) {
    for (;;) {
        bool running = step();
        if (!pending_.empty()) {
            std::string piece = std::move(pending_);
            pending_.clear();
            if (!on_data(piece)) return std::unexpected(std::string());
        }
        if (!running) break;
        curl_multi_poll(multi_, nullptr, 0, POLL_INTERVAL_MS, nullptr);
    }
    if (result_ != CURLE_OK) return std::unexpected(failure_text());
    return {};
}

std::expected<std::string, std::string> UpstreamTransfer::read_all(std::size_t limit) {
    std::string body;
    auto done = pump([&](std::string_view piece) {
        body.append(piece.substr(0, limit - body.size()));
        return true;
    });
    if (!done) return std::unexpected(done.error());
    return body;
}

}  // namespace viruzuvi
