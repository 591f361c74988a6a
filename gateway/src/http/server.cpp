#include "http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "http/request.h"

namespace viruzuvi {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A connection that has not begun a request is closed after this long; the Keep-Alive
// header tells clients, so that they stop reusing it first.
constexpr auto IDLE_LIMIT = 5s;
constexpr int IDLE_LIMIT_SECONDS = 5;
// From a request's first byte to the end of its head: ample for a client that sends its
// head at once, short enough that one trickling in a line at a time is let go soon.
constexpr auto HEAD_DEADLINE = 5s;
// The whole body of an authorised request (at most 32 MiB from a local process).
constexpr auto BODY_DEADLINE = 10s;
// An answer of the loop's own that the client does not take in.
constexpr auto ANSWER_DEADLINE = 5s;
// After a refusal the client is given this long to read it while what it still sends is
// thrown away unread; closing at once could reset the connection before the refusal is in.
constexpr auto LINGER_LIMIT = 2s;
// A worker's answer that the client stops reading for this long is cut off.
constexpr int WRITE_STALL_LIMIT_MS = 30000;
constexpr std::size_t MAX_HEAD_BYTES = 16 * 1024;
constexpr std::size_t MAX_BODY_BYTES = 32 * 1024 * 1024;
constexpr std::size_t READ_BYTES = 64 * 1024;
// A body up to this size is read and its answer begun on the loop itself: that takes a few
// microseconds, less than waking a worker for it; a longer one would hold every other client.
constexpr std::size_t LOOP_BODY_BYTES = 64 * 1024;
// Reads and accepts per readiness event, so that one busy client cannot hold the loop.
constexpr int READS_PER_EVENT = 4;
constexpr int ACCEPTS_PER_EVENT = 256;
constexpr int LISTEN_BACKLOG = 4096;
constexpr std::size_t MAX_CONNECTIONS = 4096;
constexpr std::size_t MIN_CONNECTIONS = 16;
// An answered request holds its client's socket and the provider's, and may leave the provider
// connection open for the next; the count per connection leaves room to spare, and some files
// are kept for the process itself.
constexpr rlim_t FILES_PER_CONNECTION = 4;
constexpr rlim_t FILES_KEPT = 128;
// Workers only prepare requests (the answers run on the upstream threads), so few are busy at
// once; more are needed only while refusals wait on clients that read them slowly.
constexpr std::size_t MAX_WORKERS = 256;
constexpr std::size_t KEPT_WORKERS = 8;
constexpr auto WORKER_IDLE_LIMIT = 60s;
// Deadlines are looked at no more often than this, and only while a connection has one: an
// idle gateway sleeps until something arrives.
constexpr auto SWEEP_INTERVAL = 100ms;
// How long accepting rests when the process is out of files and nothing can be closed.
constexpr auto ACCEPT_PAUSE = 100ms;

constexpr std::uint64_t LISTENER_TAG = 0;
constexpr std::uint64_t WAKE_TAG = 1;
constexpr std::uint64_t GUEST_TAG = 2;

const char* reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Payload Too Large";
        case 417:
            return "Expectation Failed";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

// The head of a response: status line, headers, blank line.
std::string response_head(int status, std::string_view content_type,
                          const std::vector<Header>& headers,
                          std::optional<std::size_t> content_length, bool keep_alive,
                          bool chunked) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    auto line = [&](std::string_view name, std::string_view value) {
        head.append(name).append(": ").append(value).append("\r\n");
    };
    if (!content_type.empty()) line("Content-Type", content_type);
    for (const Header& header : headers) line(header.name, header.value);
    // A 204 answer has no body, and says nothing of its length.
    if (content_length && status != 204) line("Content-Length", std::to_string(*content_length));
    if (chunked) line("Transfer-Encoding", "chunked");
    if (keep_alive) {
        line("Connection", "keep-alive");
        line("Keep-Alive", "timeout=" + std::to_string(IDLE_LIMIT_SECONDS));
    } else {
        line("Connection", "close");
    }
    head.append("\r\n");
    return head;
}

// Sends what the socket takes now, without waiting: answers how many bytes went, or nothing
// once the connection has failed (the client went away).
std::optional<std::size_t> send_now(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t got = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (got > 0) {
            sent += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return std::nullopt;
        }
    }
    return sent;
}

// The texts of the refusals the loop makes of requests it cannot take.
Response refusal(int status) {
    std::string text;
    switch (status) {
        case 413:
            text = "The request body is larger than 33554432 bytes";
            break;
        case 417:
            text = "Only \"Expect: 100-continue\" is understood";
            break;
        case 431:
            text = "The request head is larger than 16384 bytes";
            break;
        case 501:
            text = "Only a chunked transfer encoding is understood";
            break;
        case 505:
            text = "Only HTTP/1.0 and HTTP/1.1 are served";
            break;
        default:
            text = "The request is not valid HTTP/1.1";
            break;
    }
    return Response{status, "text/plain; charset=utf-8", {}, std::move(text)};
}

// Raises the limit on open files as far as it may go and answers how many connections fit.
std::size_t connection_bound() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return MIN_CONNECTIONS;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    rlim_t files = limit.rlim_cur;
    if (files == RLIM_INFINITY) return MAX_CONNECTIONS;
    rlim_t fit = files > FILES_KEPT ? (files - FILES_KEPT) / FILES_PER_CONNECTION : 0;
    return std::clamp<std::size_t>(static_cast<std::size_t>(fit), MIN_CONNECTIONS, MAX_CONNECTIONS);
}

// Threads for complete requests: one more is started whenever a job finds none free (up to
// a bound, past which jobs wait their turn); one left without work for a while ends.
class WorkerPool {
  public:
    void submit(std::move_only_function<void()> job) {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() > idle_ && threads_ < MAX_WORKERS) {
            try {
                std::thread([this] { work(); }).detach();
                ++threads_;
            } catch (const std::system_error&) {
                // No thread to be had now: the job waits for one of the running ones.
            }
        }
        ready_.notify_one();
    }

  private:
    void work() {
        std::unique_lock guard(lock_);
        for (;;) {
            ++idle_;
            // The kept workers wait without a timer; only one that may end keeps time.
            bool has_job = true;
            if (threads_ > KEPT_WORKERS)
                has_job = ready_.wait_for(guard, WORKER_IDLE_LIMIT, [&] { return !jobs_.empty(); });
            else
                ready_.wait(guard, [&] { return !jobs_.empty(); });
            --idle_;
            if (!has_job) {
                if (threads_ > KEPT_WORKERS) {
                    --threads_;
                    return;
                }
                continue;
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            guard.unlock();
            job();
            job = nullptr;  // what the job held goes before the next wait
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

enum class Phase {
    waiting,    // no byte of a request yet
    head,       // a request's head is coming in
    body,       // an authorised request's body is coming in
    worker,     // handed over: a worker, or what it passed the answer to, owns the socket
    answering,  // the loop writes an answer of its own
    lingering,  // refused and half closed: what comes in is thrown away
    closed,
};

// How long a connection may stay in the phase; none for a phase without a deadline.
std::optional<Clock::duration> phase_limit(Phase phase) {
    switch (phase) {
        case Phase::waiting:
            return IDLE_LIMIT;
        case Phase::head:
            return HEAD_DEADLINE;
        case Phase::body:
            return BODY_DEADLINE;
        case Phase::answering:
            return ANSWER_DEADLINE;
        case Phase::lingering:
            return LINGER_LIMIT;
        default:
            return std::nullopt;
    }
}

// Connections in these phases hold nothing that is worth keeping over a new client.
bool evictable(Phase phase) {
    return phase == Phase::waiting || phase == Phase::head || phase == Phase::answering ||
           phase == Phase::lingering;
}

struct Connection {
    std::uint64_t id = 0;
    int fd = -1;
    Phase phase = Phase::waiting;
    Clock::time_point since;  // when the phase began
    std::uint32_t watched = 0;
    std::list<Connection*>::iterator queued;
    bool in_queue = false;
    std::string in;  // bytes read and not yet taken
    std::string out;
    std::size_t out_sent = 0;
    bool close_after_out = false;
    bool keep_alive = true;
    Request request;
    BodyFraming framing;
    ChunkedDecoder chunks;
};

}  // namespace

class EventLoop {
  public:
    explicit EventLoop(HttpHandlers handlers)
        : handlers_(std::move(handlers)),
          max_connections_(connection_bound()),
          scratch_(READ_BYTES) {}

    ~EventLoop() {
        for (auto& [id, connection] : connections_) ::close(connection->fd);
        for (int fd : {listener_, epoll_, wake_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    std::expected<void, std::string> listen(std::uint16_t port) {
        std::string failure = "Cannot listen on 127.0.0.1:" + std::to_string(port);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return std::unexpected(failure);
        // Address reuse only: no second process may share the port.
        int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, LISTEN_BACKLOG) != 0) {
            return std::unexpected(failure);
        }
        return {};
    }

    std::string run() {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        const std::optional<LoopGuest>& guest = handlers_.guest;
        if (epoll_ < 0 || wake_ < 0 || !add(listener_, LISTENER_TAG) || !add(wake_, WAKE_TAG) ||
            (guest && !add(guest->fd, GUEST_TAG))) {
            return std::string("The gateway cannot watch its connections: ") + std::strerror(errno);
        }
        if (guest) guest->take_turn();
        std::vector<epoll_event> events(512);
        Clock::time_point last_sweep = Clock::now();
        for (;;) {
            std::optional<Clock::time_point> wake_at;
            if (next_sweep_ != NEVER) wake_at = std::max(next_sweep_, last_sweep + SWEEP_INTERVAL);
            std::optional<Clock::time_point> guest_at;
            if (guest) guest_at = guest->next_deadline();
            if (guest_at) wake_at = std::min(wake_at.value_or(*guest_at), *guest_at);
            int wait = -1;
            if (wake_at) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - Clock::now());
                wait = static_cast<int>(std::max<long long>(left.count(), 0));
            }
            int count = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), wait);
            if (count < 0 && errno != EINTR) {
                return std::string("The gateway's event loop failed: ") + std::strerror(errno);
            }
            Clock::time_point now = Clock::now();
            bool guest_ready = false;
            for (int i = 0; i < count; ++i) {
                std::uint64_t tag = events[i].data.u64;
                if (tag == LISTENER_TAG) {
                    accept_all(now);
                } else if (tag == WAKE_TAG) {
                    take_back(now);
                } else if (tag == GUEST_TAG) {
                    guest_ready = true;
                } else if (auto found = connections_.find(tag); found != connections_.end()) {
                    on_ready(*found->second, events[i].events, now);
                }
            }
            // Asked again: a request answered just now may have given the guest work that is
            // due at once.
            if (guest) {
                auto due = guest->next_deadline();
                if (guest_ready || (due && *due <= Clock::now())) guest->take_turn();
            }
            if (now >= next_sweep_ && now - last_sweep >= SWEEP_INTERVAL) {
                sweep(now);
                last_sweep = now;
            }
            closed_.clear();
        }
    }

  private:
    bool add(int fd, std::uint64_t tag) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = tag;
        return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
    }

    // Sets what the loop waits for on the connection; nothing takes it off the watch list.
    void watch(Connection& c, std::uint32_t events) {
        if (events == c.watched) return;
        epoll_event event{};
        event.events = events;
        event.data.u64 = c.id;
        int op = c.watched == 0 ? EPOLL_CTL_ADD : events == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
        epoll_ctl(epoll_, op, c.fd, &event);
        c.watched = events;
    }

    void enter(Connection& c, Phase phase, Clock::time_point now) {
        // A connection joins the queue of those that may be closed for room at the back
        // when it starts to wait for a request, and leaves it while a request is under way.
        if (c.in_queue && (phase == Phase::waiting || !evictable(phase))) {
            queue_.erase(c.queued);
            c.in_queue = false;
        }
        if (!c.in_queue && evictable(phase)) {
            c.queued = queue_.insert(queue_.end(), &c);
            c.in_queue = true;
        }
        c.phase = phase;
        c.since = now;
        if (auto limit = phase_limit(phase)) next_sweep_ = std::min(next_sweep_, now + *limit);
    }

    void close(Connection& c) {
        if (c.phase == Phase::closed) return;
        watch(c, 0);
        ::close(c.fd);
        if (c.in_queue) queue_.erase(c.queued);
        c.in_queue = false;
        c.phase = Phase::closed;
        // Freed at the end of the loop's round, so that nothing in the round is left
        // holding a dangling reference.
        auto found = connections_.find(c.id);
        closed_.push_back(std::move(found->second));
        connections_.erase(found);
    }

    bool make_room() {
        if (queue_.empty()) return false;
        close(*queue_.front());
        return true;
    }

    void accept_all(Clock::time_point now) {
        for (int i = 0; i < ACCEPTS_PER_EVENT; ++i) {
            int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    if (make_room()) continue;
                    // Nothing to close: rest, rather than spin on a listener that stays ready.
                    epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
                    accept_paused_until_ = now + ACCEPT_PAUSE;
                    next_sweep_ = std::min(next_sweep_, accept_paused_until_);
                    accepting_ = false;
                    return;
                }
                continue;  // that one connection failed (reset, aborted); the rest go on
            }
            if (connections_.size() >= max_connections_ && !make_room()) {
                ::close(fd);
                continue;
            }
            // Small event writes go out at once instead of waiting for the last one's ack.
            int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
            auto connection = std::make_unique<Connection>();
            connection->id = next_id_++;
            connection->fd = fd;
            Connection& c = *connection;
            connections_.emplace(c.id, std::move(connection));
            enter(c, Phase::waiting, now);
            watch(c, EPOLLIN);
        }
    }

    void on_ready(Connection& c, std::uint32_t events, Clock::time_point now) {
        if (c.phase == Phase::worker) return;  // news from before the worker took it
        if (c.phase == Phase::answering) {
            if (events & (EPOLLERR | EPOLLHUP)) return close(c);
            if (events & EPOLLOUT) flush(c, now);
            if (c.phase == Phase::waiting) advance(c, now);
            return;
        }
        read_from(c, now);
    }

    void read_from(Connection& c, Clock::time_point now) {
        for (int i = 0; i < READS_PER_EVENT; ++i) {
            ssize_t got = ::recv(c.fd, scratch_.data(), scratch_.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got <= 0) return close(c);  // the client closed, or the connection failed
            if (c.phase == Phase::lingering) continue;  // thrown away unread
            c.in.append(scratch_.data(), static_cast<std::size_t>(got));
            advance(c, now);
            if (c.phase != Phase::waiting && c.phase != Phase::head && c.phase != Phase::body)
                return;
        }
    }

    // Takes requests out of what has been read, as far as it goes.
    void advance(Connection& c, Clock::time_point now) {
        for (;;) {
            if (c.phase == Phase::waiting) {
                if (c.in.empty()) return;
                enter(c, Phase::head, now);  // the head's deadline runs from its first byte
            }
            if (c.phase == Phase::head) {
                std::size_t end = head_end(c.in);
                if (end == std::string::npos ? c.in.size() > MAX_HEAD_BYTES
                                             : end > MAX_HEAD_BYTES) {
                    answer_here(c, refusal(431), true, now);
                    return;
                }
                if (end == std::string::npos) return;
                auto head = parse_head(std::string_view(c.in).substr(0, end));
                c.in.erase(0, end);
                if (!head) {
                    answer_here(c, refusal(head.error()), true, now);
                    return;
                }
                begin(c, std::move(*head), now);
                continue;
            }
            if (c.phase == Phase::body && take_body(c, now)) {
                hand_over(c, now);
                // Answered here already: a request the client sent ahead may follow.
                if (c.phase == Phase::waiting) continue;
            }
            return;
        }
    }

    void begin(Connection& c, RequestHead head, Clock::time_point now) {
        c.keep_alive = wants_keep_alive(head);
        auto framing = body_framing(head, MAX_BODY_BYTES);
        bool has_body = !framing || framing->kind != BodyFraming::Kind::none;
        // The request is judged on its head alone; a refused body is never read.
        if (std::optional<Response> answer = handlers_.screen(head)) {
            answer_here(c, std::move(*answer), has_body || !c.keep_alive, now);
            return;
        }
        if (!framing) {
            answer_here(c, refusal(framing.error()), true, now);
            return;
        }
        if (std::string_view expect = head.header("Expect"); !expect.empty()) {
            if (!equals_ignoring_case(expect, "100-continue")) {
                answer_here(c, refusal(417), true, now);
                return;
            }
            if (has_body && c.in.empty() && head.minor_version >= 1) {
                constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
                if (::send(c.fd, CONTINUE.data(), CONTINUE.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(CONTINUE.size())) {
                    close(c);
                    return;
                }
            }
        }
        c.framing = *framing;
        c.chunks = ChunkedDecoder();
        c.request = Request{std::move(head), {}};
        if (c.framing.kind == BodyFraming::Kind::length) c.request.body.reserve(c.framing.length);
        enter(c, Phase::body, now);
    }

    // Moves body bytes out of the read buffer; true once the body is complete.
    bool take_body(Connection& c, Clock::time_point now) {
        std::string& body = c.request.body;
        switch (c.framing.kind) {
            case BodyFraming::Kind::none:
                return true;
            case BodyFraming::Kind::length: {
                std::size_t take = std::min(c.framing.length - body.size(), c.in.size());
                body.append(c.in, 0, take);
                c.in.erase(0, take);
                return body.size() == c.framing.length;
            }
            case BodyFraming::Kind::chunked:
                switch (c.chunks.feed(c.in, body, MAX_BODY_BYTES)) {
                    case ChunkedDecoder::Result::more:
                        return false;
                    case ChunkedDecoder::Result::done:
                        return true;
                    case ChunkedDecoder::Result::bad:
                        answer_here(c, refusal(400), true, now);
                        return false;
                    case ChunkedDecoder::Result::too_large:
                        answer_here(c, refusal(413), true, now);
                        return false;
                }
        }
        return false;
    }

    void answer_here(Connection& c, Response response, bool close_after, Clock::time_point now) {
        c.request = Request();
        c.out = response_head(response.status, response.content_type, response.headers,
                              response.body.size(), !close_after, false);
        c.out += response.body;
        c.out_sent = 0;
        c.close_after_out = close_after;
        enter(c, Phase::answering, now);
        flush(c, now);
    }

    void flush(Connection& c, Clock::time_point now) {
        auto sent = send_now(c.fd, std::string_view(c.out).substr(c.out_sent));
        if (!sent) return close(c);
        c.out_sent += *sent;
        if (c.out_sent < c.out.size()) {
            watch(c, EPOLLOUT);
            return;
        }
        c.out = std::string();
        c.out_sent = 0;
        if (c.close_after_out) {
            ::shutdown(c.fd, SHUT_WR);
            enter(c, Phase::lingering, now);
        } else {
            enter(c, Phase::waiting, now);
        }
        watch(c, EPOLLIN);
    }

    void hand_over(Connection& c, Clock::time_point now) {
        watch(c, 0);  // the one who answers owns the socket until it gives it back
        enter(c, Phase::worker, now);
        bool chunked = c.request.head.minor_version >= 1;
        auto give_back = [this, id = c.id](bool reusable) { this->give_back(id, reusable); };
        Request request = std::move(c.request);
        c.request = Request();
        if (request.body.size() <= LOOP_BODY_BYTES) {
            bool keep_alive = c.keep_alive;
            ClientConnection client(c.fd, keep_alive, chunked, give_back,
                                    [this, &c, keep_alive, now](const Response& response) {
                                        answer_here(c, response, !keep_alive, now);
                                    });
            answer(request, client);
            return;
        }
        ClientConnection client(c.fd, c.keep_alive, chunked, give_back);
        workers_.submit([this, client = std::move(client), request = std::move(request)]() mutable {
            answer(request, client);
        });
    }

    void answer(const Request& request, ClientConnection& client) {
        try {
            handlers_.answer(request, client);
        } catch (const std::exception& e) {
            if (client.held())
                client.send(Response{500,
                                     "text/plain; charset=utf-8",
                                     {},
                                     std::string("The gateway failed to answer: ") + e.what()});
        }
    }

    void give_back(std::uint64_t id, bool reusable) {
        {
            std::lock_guard guard(returned_lock_);
            returned_.emplace_back(id, reusable);
        }
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof(one));
    }

    void take_back(Clock::time_point now) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(wake_, &count, sizeof(count));
        std::vector<std::pair<std::uint64_t, bool>> returned;
        {
            std::lock_guard guard(returned_lock_);
            returned.swap(returned_);
        }
        for (auto [id, reusable] : returned) {
            auto found = connections_.find(id);
            if (found == connections_.end()) continue;
            Connection& c = *found->second;
            if (!reusable) {
                close(c);
                continue;
            }
            enter(c, Phase::waiting, now);
            watch(c, EPOLLIN);
            advance(c, now);  // a request the client sent ahead may be waiting already
        }
    }

    // Closes the connections past their phase's deadline and notes when the next one falls.
    void sweep(Clock::time_point now) {
        next_sweep_ = NEVER;
        if (!accepting_ && now >= accept_paused_until_) {
            accepting_ = add(listener_, LISTENER_TAG);
            if (!accepting_) accept_paused_until_ = now + ACCEPT_PAUSE;
        }
        if (!accepting_) next_sweep_ = accept_paused_until_;
        std::vector<Connection*> expired;
        for (auto& [id, connection] : connections_) {
            Connection& c = *connection;
            auto limit = phase_limit(c.phase);
            if (!limit) continue;
            if (now - c.since >= *limit)
                expired.push_back(&c);
            else
                next_sweep_ = std::min(next_sweep_, c.since + *limit);
        }
        for (Connection* c : expired) close(*c);
    }

    HttpHandlers handlers_;
    std::size_t max_connections_;
    std::vector<char> scratch_;
    int listener_ = -1;
    int epoll_ = -1;
    int wake_ = -1;
    bool accepting_ = true;
    Clock::time_point accept_paused_until_;
    static constexpr Clock::time_point NEVER = Clock::time_point::max();
    // The earliest deadline of a connection (or of the accept pause), NEVER without one.
    Clock::time_point next_sweep_ = NEVER;
    std::uint64_t next_id_ = GUEST_TAG + 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::vector<std::unique_ptr<Connection>> closed_;
    // Connections that may be closed to make room, the one that has waited longest first.
    std::list<Connection*> queue_;
    WorkerPool workers_;
    std::mutex returned_lock_;
    std::vector<std::pair<std::uint64_t, bool>> returned_;
};

ClientConnection::ClientConnection(int fd, bool keep_alive, bool chunked,
                                   std::function<void(bool)> give_back)
    : fd_(fd), keep_alive_(keep_alive), chunked_(chunked), give_back_(std::move(give_back)) {}

ClientConnection::ClientConnection(int fd, bool keep_alive, bool chunked,
                                   std::function<void(bool)> give_back,
                                   std::function<void(const Response&)> answer_on_loop)
    : fd_(fd),
      keep_alive_(keep_alive),
      chunked_(chunked),
      give_back_(std::move(give_back)),
      answer_on_loop_(std::move(answer_on_loop)) {}

ClientConnection::ClientConnection(ClientConnection&& other) noexcept
    : fd_(other.fd_),
      keep_alive_(other.keep_alive_),
      chunked_(other.chunked_),
      give_back_(std::exchange(other.give_back_, nullptr)) {}

ClientConnection& ClientConnection::operator=(ClientConnection&& other) noexcept {
    if (this != &other) {
        release(false);
        fd_ = other.fd_;
        keep_alive_ = other.keep_alive_;
        chunked_ = other.chunked_;
        give_back_ = std::exchange(other.give_back_, nullptr);
        answer_on_loop_ = nullptr;
    }
    return *this;
}

ClientConnection::~ClientConnection() { release(false); }

std::string ClientConnection::head(int status, std::string_view content_type,
                                   const std::vector<Header>& headers,
                                   std::optional<std::size_t> content_length) const {
    bool streamed = !content_length.has_value();
    bool keep_alive = keep_alive_ && (!streamed || chunked_);
    return response_head(status, content_type, headers, content_length, keep_alive,
                         streamed && chunked_);
}

void ClientConnection::send(const Response& response) {
    if (answer_on_loop_ && give_back_) {
        // The loop takes the connection back with the answer and writes it under its deadline.
        give_back_ = nullptr;
        std::exchange(answer_on_loop_, nullptr)(response);
        return;
    }
    std::string bytes =
        head(response.status, response.content_type, response.headers, response.body.size()) +
        response.body;
    std::string_view rest = bytes;
    bool whole = true;
    while (whole && !rest.empty()) {
        auto sent = send_now(fd_, rest);
        whole = sent.has_value();
        if (!whole) break;
        rest.remove_prefix(*sent);
        if (rest.empty()) break;
        // The socket is the loop's and does not block: wait for room, up to the limit.
        pollfd ready{fd_, POLLOUT, 0};
        int polled;
        do {
            polled = ::poll(&ready, 1, WRITE_STALL_LIMIT_MS);
        } while (polled < 0 && errno == EINTR);
        whole = polled > 0;
    }
    release(whole && keep_alive_);
}

void ClientConnection::release(bool reusable) {
    if (!give_back_) return;
    auto give_back = std::exchange(give_back_, nullptr);
    give_back(reusable);
}

bool ClientOutput::write(std::string_view bytes) {
    if (broken_) return false;
    if (pending() == 0) {
        buffer_.clear();
        sent_ = 0;
        auto sent = send_now(fd_, bytes);
        broken_ = !sent;
        if (broken_) return false;
        bytes.remove_prefix(*sent);
    }
    buffer_.append(bytes);
    return true;
}

bool ClientOutput::flush() {
    if (broken_) return false;
    auto sent = send_now(fd_, std::string_view(buffer_).substr(sent_));
    broken_ = !sent;
    if (broken_) return false;
    sent_ += *sent;
    // What has gone out is dropped once it is most of the buffer.
    if (sent_ > 0 && sent_ * 2 >= buffer_.size()) {
        buffer_.erase(0, sent_);
        sent_ = 0;
    }
    return !broken_;
}

std::string chunk_frame(std::string_view piece) {
    char size[24];
    int length = std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
    std::string frame;
    frame.reserve(static_cast<std::size_t>(length) + piece.size() + 2);
    frame.append(size, static_cast<std::size_t>(length)).append(piece).append("\r\n");
    return frame;
}

HttpServer::HttpServer(HttpHandlers handlers)
    : loop_(std::make_unique<EventLoop>(std::move(handlers))) {}

HttpServer::~HttpServer() = default;

std::expected<void, std::string> HttpServer::listen(std::uint16_t port) {
    return loop_->listen(port);
}

std::string HttpServer::run() { return loop_->run(); }

}  // namespace viruzuvi
