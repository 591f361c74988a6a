/*
 * Sends HTTP requests through libcurl, reusing one easy handle per Client so open connections
 * carry over between calls. Client::send checks and builds the header list, resets the handle, and
 * points libcurl's header and body callbacks at an Exchange on its stack that carries the handlers
 * and the response. It then runs the transfer: on_header notices the end of the final head and
 * fills status and content type, and on_write passes body chunks on. A handler answering Stop
 * makes its callback return 0, which aborts the transfer; the stopped flag lets send count that
 * abort as success.
 */
#include "http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace orvane_desktop::http {

namespace {

// libcurl's global set-up, once for the whole process, before the first handle.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by both callbacks for one send; it lives on send's stack, so libcurl may only reach
// it while curl_easy_perform runs.
struct Exchange {
    CURL* curl = nullptr;
    const Handlers* handlers = nullptr;
    Response response;
    bool head_seen = false;
    bool stopped = false;
};

void read_head(Exchange& ex) {
    // libcurl leaves the type pointer null when the response has no Content-Type, which gives an
    // empty string here.
    curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &ex.response.status);
    char* type = nullptr;
    curl_easy_getinfo(ex.curl, CURLINFO_CONTENT_TYPE, &type);
    ex.response.content_type = type ? type : "";
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    // A head ends with a blank line, and only then is its status final; every other line is taken
    // whole so the transfer goes on.
    if (line != "\r\n" && line != "\n") return size * count;
    long status = 0;
    curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || ex.head_seen) return size * count;  // an interim 1xx head, or trailers
    ex.head_seen = true;
    read_head(ex);
    if (ex.handlers->on_head && ex.handlers->on_head(ex.response) == Next::Stop) {
        ex.stopped = true;
        // Taking fewer bytes than given makes libcurl abort the transfer with a write error;
        // stopped marks that abort as asked for.
        return 0;
    }
    return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    // Reporting every byte as taken lets libcurl keep reading a body that nobody wants.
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
    // For example, "a\r\nX: y" fails at the carriage return (0x0D); a tab passes, and so does any
    // byte from 0x80 up.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// curl_slist_append returns the head of the list, which for a non-empty list is the same node as
// before; resetting without release would free the list just grown. On failure it returns null and
// the old list stays owned.
bool append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

// Request stage with responded false: nothing reached the network.
std::unexpected<Failure> refused(std::string message) {
    return std::unexpected(Failure{Failure::Stage::Request, false, std::move(message)});
}

}  // namespace

// Created on the first send and kept for the Client's lifetime; keeping it is what lets libcurl
// reuse its connections.
struct Client::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

Client::Client() : handle_(std::make_unique<Handle>()) {}

Client::~Client() = default;

std::expected<Response, Failure> Client::send(const Request& request, const Handlers& handlers) {
    init_curl();
    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        // Refused before any handle exists; a value such as "x\ny" ends the send here.
        if (!header_value_ok(value)) return refused("invalid header value for " + name);
        // curl reads "Name:" as "remove this header" and "Name;" as "send it empty".
        if (!append(headers, value.empty() ? name + ";" : name + ": " + value))
            return refused("out of memory");
    }
    // No "Expect: 100-continue" round trip before large bodies.
    if (request.method == Method::Post && !request.expect_continue)
        (void)append(headers, "Expect:");

    // If creation fails, this send is refused, and the next send tries again.
    if (!handle_->curl) handle_->curl = curl_easy_init();
    CURL* c = handle_->curl;
    if (!c) return refused("HTTP client could not be created");
    // Every option is set afresh; the connections the handle keeps open stay.
    curl_easy_reset(c);

    Exchange ex;
    ex.curl = c;
    ex.handlers = &handlers;
    // Zeroed so an empty first byte shows that libcurl wrote no message, and strerror's text is
    // used instead.
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Any other scheme makes curl_easy_perform fail, which is reported as an Exchange failure.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Stops libcurl from using signals, which it would otherwise do for some timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    switch (request.method) {
        case Method::Post:
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            // The body is not copied here, so it must stay unchanged until perform returns; the
            // explicit size sends an empty body or one with NUL bytes whole.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            break;
        case Method::Options:
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "OPTIONS");
            break;
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    if (request.timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // Averaging under 1 byte per second for idle_timeout seconds ends the transfer; with 30, half
    // a minute of silence aborts it.
    if (request.idle_timeout.count() > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.idle_timeout.count()));
    }
    // An empty proxy string turns off every proxy, including those named by environment variables.
    if (request.direct) curl_easy_setopt(c, CURLOPT_PROXY, "");

    CURLcode result = curl_easy_perform(c);
    // Nothing of this exchange may outlive it in the handle.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    // An abort asked for by a handler still yields a non-OK code, but it returns the response read
    // so far.
    if (result != CURLE_OK && !ex.stopped) {
        std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(result);
        return std::unexpected(Failure{Failure::Stage::Exchange, ex.head_seen, std::move(message)});
    }
    // When the header callback never saw a final head, status and type are still read from the
    // handle.
    if (!ex.head_seen) read_head(ex);
    return ex.response;
}

std::expected<Response, Failure> send(const Request& request, const Handlers& handlers) {
    // A fresh Client, whose handle and connections go when it is destroyed on return.
    Client client;
    return client.send(request, handlers);
}

std::expected<std::string, std::string> url_scheme(std::string_view url) {
    init_curl();
    CURLU* handle = curl_url();
    if (!handle) return std::unexpected(std::string("out of memory"));
    // Copied so the parser gets a NUL-terminated string.
    std::string text(url);
    CURLUcode code = curl_url_set(handle, CURLUPART_URL, text.c_str(), 0);
    std::string scheme;
    if (code == CURLUE_OK) {
        char* part = nullptr;
        code = curl_url_get(handle, CURLUPART_SCHEME, &part, 0);
        if (part) {
            scheme = part;
            curl_free(part);
        }
    }
    // The URL handle is freed on every path; the code from either set or get decides the error
    // text.
    curl_url_cleanup(handle);
    if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
    return scheme;
}

std::string status_text(long status) {
    struct Phrase {
        long status;
        const char* text;
    };
    // The lookup below needs entries sorted by status; the declared count must match the entries,
    // because any slots left over would be zero-filled and break that order.
    static constexpr std::array<Phrase, 60> PHRASES{{
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    }};
    auto found = std::lower_bound(PHRASES.begin(), PHRASES.end(), status,
                                  [](const Phrase& p, long s) { return p.status < s; });
    // Example: 404 finds "Not Found"; 499 lands on 500, does not match, and gives "499 <unknown
    // status code>".
    bool known = found != PHRASES.end() && found->status == status;
    return std::to_string(status) + " " + (known ? found->text : "<unknown status code>");
}

}  // namespace orvane_desktop::http
