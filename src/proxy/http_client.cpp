/*
 * Sends one HTTP POST through a libcurl easy handle and hands the response to the caller's
 * handlers while it arrives. post checks and builds the header list, sets up the handle and runs
 * the transfer. on_header and on_write are the libcurl callbacks; they share one Exchange per
 * call, which records the final head and whether a handler asked to stop. A Stop answer makes a
 * callback return 0, which aborts the transfer, and post then reports success instead of that
 * abort error. status_text turns a code into its reason phrase.
 */
#include "proxy/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace orvane_desktop::proxy {

namespace {

// Per-call state that both callbacks reach through their user pointer; it lives on post's stack
// for the whole transfer.
struct Exchange {
    CURL* curl = nullptr;
    const HttpHandlers* handlers = nullptr;
    HttpResponse response;
    // Set at the end of the first final head (status 200 or above), so on_head runs and the head
    // is read only once.
    bool head_seen = false;
    // Set when a handler answered Stop; it tells post that the abort code from curl_easy_perform
    // is not a failure.
    bool stopped = false;
};

// Copies the status and content type from the handle. The type pointer belongs to the handle, so
// it is copied into a string, and a missing type becomes empty.
void read_head(Exchange& ex) {
    curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &ex.response.status);
    char* type = nullptr;
    curl_easy_getinfo(ex.curl, CURLINFO_CONTENT_TYPE, &type);
    ex.response.content_type = type ? type : "";
}

// libcurl calls this once for each header line, and only the blank line that ends a head matters
// here. Example: a 100 Continue head ends with a blank line while the code is 100, so it is
// skipped; the 200 head that follows is the one handed to on_head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line != "\r\n" && line != "\n") return size * count;
    long status = 0;
    curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || ex.head_seen) return size * count;  // an interim 1xx head, or trailers
    ex.head_seen = true;
    read_head(ex);
    if (ex.handlers->on_head && ex.handlers->on_head(ex.response) == Next::Stop) {
        ex.stopped = true;
        // Returning fewer bytes than were given makes libcurl abort the transfer.
        return 0;
    }
    return size * count;
}

// Called with each piece of the body. With no on_chunk handler, the bytes are reported as taken
// and dropped.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    if (!ex.handlers->on_chunk) return size * count;
    if (ex.handlers->on_chunk(std::string_view(data, size * count)) == Next::Stop) {
        ex.stopped = true;
        return 0;
    }
    return size * count;
}

// Header values travel as raw bytes on their own line, so a line feed would end the
// header and let the rest pass as something else.
bool header_value_ok(std::string_view value) {
    // Example: "a\r\nX: y" is refused at the carriage return (0x0D), while a tab inside a value
    // passes.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::expected<HttpResponse, HttpFailure> post(const HttpRequest& request,
                                              const HttpHandlers& handlers) {
    // libcurl's global init must run before any handle is made; call_once keeps two first calls on
    // different threads from racing.
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    // Declared before the handle so it is destroyed after it, because the handle points at this
    // list until cleanup.
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        if (!header_value_ok(value))
            return std::unexpected(HttpFailure{false, "invalid header value for " + name});
        std::string line = name + ": " + value;
        // curl reads "Name:" as "remove this header" and "Name;" as "send it empty".
        if (value.empty()) line = name + ";";
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return std::unexpected(HttpFailure{false, "out of memory"});
        // Appending to a non-empty list returns the same head pointer, so release comes first:
        // reset alone would free the very list it is about to hold.
        headers.release();
        headers.reset(grown);
    }
    // No "Expect: 100-continue" round trip before large bodies.
    if (curl_slist* grown = curl_slist_append(headers.get(), "Expect:")) {
        headers.release();
        headers.reset(grown);
    }

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(HttpFailure{false, "HTTP client could not be created"});
    Exchange ex;
    ex.curl = curl.get();
    ex.handlers = &handlers;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which matters when calls run on several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // This option does not copy the body, so it must stay alive until curl_easy_perform returns;
    // request outlives the call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    // An explicit size sends a body that holds zero bytes whole, instead of stopping at the first
    // zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    if (request.timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
    if (request.idle_timeout.count() > 0) {
        // Fewer than 1 byte per second over idle_timeout seconds aborts the transfer. With 120, an
        // exchange ends after 120 s in which nothing arrives.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.idle_timeout.count()));
    }
    // An empty proxy turns off every proxy, including one named by the environment.
    if (request.direct) curl_easy_setopt(c, CURLOPT_PROXY, "");

    CURLcode result = curl_easy_perform(c);
    // A stopped exchange ends with libcurl's abort code; that came from the caller's own choice,
    // so it is not reported as a failure.
    if (result != CURLE_OK && !ex.stopped) {
        std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(result);
        // responded is true only if a final head had already reached on_head before the error.
        return std::unexpected(HttpFailure{ex.head_seen, std::move(message)});
    }
    // If on_header never saw a final head end, the status and type are read from the handle after
    // the transfer instead.
    if (!ex.head_seen) read_head(ex);
    return ex.response;
}

// Returns the code followed by its phrase. Codes missing from the switch, such as 306 or 999, get
// the fallback text.
std::string status_text(long status) {
    const char* phrase = nullptr;
    switch (status) {
        case 100:
            phrase = "Continue";
            break;
        case 101:
            phrase = "Switching Protocols";
            break;
        case 102:
            phrase = "Processing";
            break;
        case 200:
            phrase = "OK";
            break;
        case 201:
            phrase = "Created";
            break;
        case 202:
            phrase = "Accepted";
            break;
        case 203:
            phrase = "Non Authoritative Information";
            break;
        case 204:
            phrase = "No Content";
            break;
        case 205:
            phrase = "Reset Content";
            break;
        case 206:
            phrase = "Partial Content";
            break;
        case 207:
            phrase = "Multi-Status";
            break;
        case 208:
            phrase = "Already Reported";
            break;
        case 226:
            phrase = "IM Used";
            break;
        case 300:
            phrase = "Multiple Choices";
            break;
        case 301:
            phrase = "Moved Permanently";
            break;
        case 302:
            phrase = "Found";
            break;
        case 303:
            phrase = "See Other";
            break;
        case 304:
            phrase = "Not Modified";
            break;
        case 305:
            phrase = "Use Proxy";
            break;
        case 307:
            phrase = "Temporary Redirect";
            break;
        case 308:
            phrase = "Permanent Redirect";
            break;
        case 400:
            phrase = "Bad Request";
            break;
        case 401:
            phrase = "Unauthorized";
            break;
        case 402:
            phrase = "Payment Required";
            break;
        case 403:
            phrase = "Forbidden";
            break;
        case 404:
            phrase = "Not Found";
            break;
        case 405:
            phrase = "Method Not Allowed";
            break;
        case 406:
            phrase = "Not Acceptable";
            break;
        case 407:
            phrase = "Proxy Authentication Required";
            break;
        case 408:
            phrase = "Request Timeout";
            break;
        case 409:
            phrase = "Conflict";
            break;
        case 410:
            phrase = "Gone";
            break;
        case 411:
            phrase = "Length Required";
            break;
        case 412:
            phrase = "Precondition Failed";
            break;
        case 413:
            phrase = "Payload Too Large";
            break;
        case 414:
            phrase = "URI Too Long";
            break;
        case 415:
            phrase = "Unsupported Media Type";
            break;
        case 416:
            phrase = "Range Not Satisfiable";
            break;
        case 417:
            phrase = "Expectation Failed";
            break;
        case 418:
            phrase = "I'm a teapot";
            break;
        case 421:
            phrase = "Misdirected Request";
            break;
        case 422:
            phrase = "Unprocessable Entity";
            break;
        case 423:
            phrase = "Locked";
            break;
        case 424:
            phrase = "Failed Dependency";
            break;
        case 426:
            phrase = "Upgrade Required";
            break;
        case 428:
            phrase = "Precondition Required";
            break;
        case 429:
            phrase = "Too Many Requests";
            break;
        case 431:
            phrase = "Request Header Fields Too Large";
            break;
        case 451:
            phrase = "Unavailable For Legal Reasons";
            break;
        case 500:
            phrase = "Internal Server Error";
            break;
        case 501:
            phrase = "Not Implemented";
            break;
        case 502:
            phrase = "Bad Gateway";
            break;
        case 503:
            phrase = "Service Unavailable";
            break;
        case 504:
            phrase = "Gateway Timeout";
            break;
        case 505:
            phrase = "HTTP Version Not Supported";
            break;
        case 506:
            phrase = "Variant Also Negotiates";
            break;
        case 507:
            phrase = "Insufficient Storage";
            break;
        case 508:
            phrase = "Loop Detected";
            break;
        case 510:
            phrase = "Not Extended";
            break;
        case 511:
            phrase = "Network Authentication Required";
            break;
        default:
            break;
    }
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

}  // namespace orvane_desktop::proxy
