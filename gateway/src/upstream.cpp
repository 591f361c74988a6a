#include "upstream.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "http/request.h"

namespace viruzuvi {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr long CONNECT_TIMEOUT_SECONDS = 30;
// A provider that sends nothing at all for this long is given up; a slow answer that keeps
// streaming is never cut off.
constexpr long SILENCE_LIMIT_SECONDS = 600;
// A client that takes nothing of its answer for this long is let go, and its transfer with it.
constexpr auto CLIENT_STALL_LIMIT = 30s;
// How often stalled clients are looked for, while there are transfers: without any, an engine
// sleeps until a request or one of curl's own timers wakes it.
constexpr auto TICK = 1s;
constexpr std::size_t MAX_ENGINES = 4;
// Transfers an engine takes before the next one is asked. Filling one engine first keeps
// answers that follow one another on that engine's kept provider connections: a transfer
// that has just sent its last byte may not have been counted off yet when the client's next
// request arrives, so "least loaded" alone would hop between engines and connections.
constexpr std::size_t ENGINE_SHARE = 16;
// Provider connections each engine keeps open for later answers once a burst is over.
constexpr long KEPT_CONNECTIONS = 64;

// Tags of what epoll reports besides curl's own sockets (whose tag is the socket itself).
constexpr std::uint64_t WAKE_TAG = 1ULL << 62;
constexpr std::uint64_t CLIENT_TAG = 1ULL << 63;

}  // namespace

class UpstreamEngine {
  public:
    explicit UpstreamEngine(CURLSH* share) : share_(share) {}

    // Sets the engine up and starts its thread, unless another loop is to drive it; answers
    // what failed when it cannot.
    std::expected<void, std::string> open(bool own_thread) {
        auto failed = [](const char* what) {
            return std::unexpected(
                std::string("The gateway cannot start its provider transfers (") + what +
                "): " + std::strerror(errno));
        };
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) return failed("epoll");
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0) return failed("eventfd");
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = WAKE_TAG;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) return failed("epoll");
        multi_ = curl_multi_init();
        if (multi_ == nullptr) {
            return std::unexpected(
                std::string("The gateway cannot start its provider transfers (the HTTP client's "
                            "multi handle)"));
        }
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &UpstreamEngine::on_socket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &UpstreamEngine::on_timer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, KEPT_CONNECTIONS);
        own_thread_ = own_thread;
        if (!own_thread) return {};
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error& e) {
            return std::unexpected(
                std::string("The gateway cannot start its provider transfers (thread): ") +
                e.what());
        }
        return {};
    }

    // Only an engine whose thread never started is ever destroyed.
    ~UpstreamEngine() {
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
        for (int fd : {epoll_, wake_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // Hands a request to the engine's thread; callable from any thread. On the thread that
    // drives the engine the transfer begins at once, with no wake-up between.
    void start(UpstreamRequest request, std::unique_ptr<TransferHandler> handler) {
        ++load_;
        if (driver_.load() == std::this_thread::get_id()) {
            begin(Incoming{std::move(request), std::move(handler)});
            return;
        }
        {
            std::lock_guard guard(incoming_lock_);
            incoming_.push_back(Incoming{std::move(request), std::move(handler)});
        }
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof(one));
    }

    std::size_t load() const { return load_.load(); }
    bool own_thread() const { return own_thread_; }

    // For a loop that drives the engine from its own thread: the file that is readable
    // whenever the engine has work, one turn without waiting, and when the engine next needs a
    // turn although its file stays quiet.
    int ready_fd() const { return epoll_; }
    void take_turn() {
        driver_ = std::this_thread::get_id();
        turn(0);
    }
    std::optional<Clock::time_point> next_deadline() const {
        std::optional<Clock::time_point> at;
        if (!jobs_.empty()) at = next_tick_;
        if (timer_set_) at = std::min(at.value_or(timer_at_), timer_at_);
        return at;
    }

  private:
    struct Incoming {
        UpstreamRequest request;
        std::unique_ptr<TransferHandler> handler;
    };

    struct Job {
        std::uint64_t id = 0;
        UpstreamEngine* engine = nullptr;
        std::unique_ptr<TransferHandler> handler;
        CURL* easy = nullptr;  // while the transfer runs
        curl_slist* headers = nullptr;
        std::string body;
        char error[CURL_ERROR_SIZE] = {};
        long status = 0;
        std::string retry_after;
        bool status_told = false;
        bool paused = false;
        bool dropping = false;      // the handler is done; the transfer is being cut
        std::uint32_t watched = 0;  // what is watched on the client's socket
        Clock::time_point waiting_since;
    };

    void run() {
        for (;;) {
            int wait = -1;
            if (auto at = next_deadline()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now());
                wait = static_cast<int>(std::max<long long>(left.count(), 0));
            }
            turn(wait);
        }
    }

    // Waits up to `wait` ms (-1: without end) for the engine's files, then does what is due.
    void turn(int wait) {
        int count = epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), wait);
        if (count < 0 && errno != EINTR) {
            // Nothing could be waited on again: every transfer is stuck, so the process ends
            // (its parent sees it go) instead of spinning here.
            std::fprintf(stderr, "viruzuvi: The gateway's provider transfers failed: %s\n",
                         std::strerror(errno));
            std::_Exit(1);
        }
        for (int i = 0; i < count; ++i) {
            std::uint64_t tag = events_[i].data.u64;
            if (tag == WAKE_TAG) {
                take_incoming();
            } else if (tag & CLIENT_TAG) {
                client_ready(tag & ~CLIENT_TAG, events_[i].events);
            } else {
                std::uint32_t got = events_[i].events;
                int flags = (got & EPOLLIN ? CURL_CSELECT_IN : 0) |
                            (got & EPOLLOUT ? CURL_CSELECT_OUT : 0) |
                            (got & (EPOLLERR | EPOLLHUP) ? CURL_CSELECT_ERR : 0);
                int running = 0;
                curl_multi_socket_action(multi_, static_cast<curl_socket_t>(tag), flags, &running);
            }
            finish_done();
        }
        Clock::time_point now = Clock::now();
        if (timer_set_ && now >= timer_at_) {
            timer_set_ = false;
            int running = 0;
            curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
            finish_done();
        }
        if (!jobs_.empty() && now >= next_tick_) {
            drop_stalled(now);
            next_tick_ = now + TICK;
        }
    }

    void take_incoming() {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(wake_, &count, sizeof(count));
        std::deque<Incoming> taken;
        {
            std::lock_guard guard(incoming_lock_);
            taken.swap(incoming_);
        }
        for (Incoming& incoming : taken) begin(std::move(incoming));
    }

    void begin(Incoming incoming) {
        // The first transfer after a rest starts the look for stalled clients afresh.
        if (jobs_.empty()) next_tick_ = Clock::now() + TICK;
        auto job = std::make_unique<Job>();
        job->id = next_id_++;
        job->engine = this;
        job->handler = std::move(incoming.handler);
        job->body = std::move(incoming.request.body);
        for (const std::string& header : incoming.request.headers) {
            job->headers = curl_slist_append(job->headers, header.c_str());
        }
        // No "Expect: 100-continue" round trip before the body.
        job->headers = curl_slist_append(job->headers, "Expect:");
        CURL* easy = curl_easy_init();
        job->easy = easy;
        curl_easy_setopt(easy, CURLOPT_URL, incoming.request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(job->body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, job->body.data());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job->headers);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, SILENCE_LIMIT_SECONDS);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job->error);
        curl_easy_setopt(easy, CURLOPT_SHARE, share_);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &UpstreamEngine::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, job.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &UpstreamEngine::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, job.get());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, job.get());
        Job& added = *job;
        jobs_.emplace(added.id, std::move(job));
        watch_client(added);
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            curl_easy_cleanup(easy);
            added.easy = nullptr;
            apply(added, added.handler->on_end(std::unexpected(
                             std::string("the HTTP client could not start the request"))));
        }
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        Job& job = *static_cast<Job*>(self);
        std::string_view line(data, size * count);
        constexpr std::string_view RETRY_AFTER = "retry-after:";
        if (line.starts_with("HTTP/")) {
            curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &job.status);
            job.retry_after.clear();
        } else if ((line == "\r\n" || line == "\n") && job.status >= 200) {
            // The blank line after the final answer's headers (not after a 1xx interim one).
            job.status_told = true;
            job.handler->on_status(job.status, job.retry_after);
        } else if (line.size() > RETRY_AFTER.size() &&
                   equals_ignoring_case(line.substr(0, RETRY_AFTER.size()), RETRY_AFTER)) {
            std::string_view value = line.substr(RETRY_AFTER.size());
            auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
            while (!value.empty() && blank(value.front())) value.remove_prefix(1);
            while (!value.empty() && blank(value.back())) value.remove_suffix(1);
            job.retry_after = value;
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        Job& job = *static_cast<Job*>(self);
        if (job.dropping) return 0;
        TransferHandler::Flow flow = job.handler->on_data(std::string_view(data, size * count));
        if (flow == TransferHandler::Flow::done) {
            // A transfer cannot be taken out of its multi handle from inside its own
            // callback: failing the write ends it, and its end finishes the job.
            job.dropping = true;
            return 0;
        }
        job.engine->watch_client(job);
        if (flow == TransferHandler::Flow::wait) {
            job.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        return size * count;
    }

    static int on_socket(CURL*, curl_socket_t socket, int what, void* self, void* known) {
        auto* engine = static_cast<UpstreamEngine*>(self);
        if (what == CURL_POLL_REMOVE) {
            epoll_ctl(engine->epoll_, EPOLL_CTL_DEL, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.events = (what & CURL_POLL_IN ? std::uint32_t{EPOLLIN} : 0U) |
                       (what & CURL_POLL_OUT ? std::uint32_t{EPOLLOUT} : 0U);
        event.data.u64 = static_cast<std::uint64_t>(socket);
        if (known == nullptr) {
            epoll_ctl(engine->epoll_, EPOLL_CTL_ADD, socket, &event);
            curl_multi_assign(engine->multi_, socket, engine);
        } else {
            epoll_ctl(engine->epoll_, EPOLL_CTL_MOD, socket, &event);
        }
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* self) {
        auto* engine = static_cast<UpstreamEngine*>(self);
        engine->timer_set_ = timeout_ms >= 0;
        engine->timer_at_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
        return 0;
    }

    // Watches the client's socket as long as the job lives, for the client leaving (whose
    // transfer then ends at once, whether its answer streams or is gathered whole), and for
    // room to write while the handler holds bytes it could not write yet.
    void watch_client(Job& job) {
        std::uint32_t wanted = EPOLLRDHUP | (job.handler->holds_output() ? EPOLLOUT : 0U);
        if (wanted == job.watched) return;
        epoll_event event{};
        event.events = wanted;
        event.data.u64 = CLIENT_TAG | job.id;
        epoll_ctl(epoll_, job.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD,
                  job.handler->client_fd(), &event);
        if ((wanted & EPOLLOUT) && !(job.watched & EPOLLOUT)) job.waiting_since = Clock::now();
        job.watched = wanted;
    }

    void client_ready(std::uint64_t id, std::uint32_t events) {
        auto found = jobs_.find(id);
        if (found == jobs_.end()) return;
        Job& job = *found->second;
        if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) return finish(job);  // the client left
        job.waiting_since = Clock::now();
        apply(job, job.handler->on_writable());
    }

    // Carries out what the handler answered outside curl's callbacks.
    void apply(Job& job, TransferHandler::Flow flow) {
        if (flow == TransferHandler::Flow::done) return finish(job);
        watch_client(job);
        if (flow == TransferHandler::Flow::go && job.paused && job.easy != nullptr) {
            job.paused = false;
            // What was held back is delivered again, possibly at once from inside this call.
            curl_easy_pause(job.easy, CURLPAUSE_CONT);
        }
    }

    void finish_done() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Job* job = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
            CURLcode result = message->data.result;
            if (job == nullptr) continue;
            release_transfer(*job);
            if (job->dropping) {
                finish(*job);
                continue;
            }
            if (!job->status_told && job->status >= 200) {
                job->status_told = true;
                job->handler->on_status(job->status, job->retry_after);
            }
            std::expected<void, std::string> outcome;
            if (result != CURLE_OK) {
                outcome = std::unexpected(std::strlen(job->error) > 0 ? std::string(job->error)
                                                                      : curl_easy_strerror(result));
            }
            apply(*job, job->handler->on_end(outcome));
        }
    }

    void release_transfer(Job& job) {
        if (job.easy == nullptr) return;
        curl_multi_remove_handle(multi_, job.easy);
        curl_easy_cleanup(job.easy);
        job.easy = nullptr;
        curl_slist_free_all(job.headers);
        job.headers = nullptr;
    }

    void finish(Job& job) {
        release_transfer(job);
        if (job.watched != 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, job.handler->client_fd(), nullptr);
        jobs_.erase(job.id);  // the handler goes with it, and lets its client go
        --load_;
    }

    void drop_stalled(Clock::time_point now) {
        std::vector<Job*> stalled;
        for (auto& [id, job] : jobs_) {
            if ((job->watched & EPOLLOUT) && now - job->waiting_since >= CLIENT_STALL_LIMIT) {
                stalled.push_back(job.get());
            }
        }
        for (Job* job : stalled) finish(*job);
    }

    CURLSH* share_;
    CURLM* multi_ = nullptr;
    int epoll_ = -1;
    int wake_ = -1;
    bool timer_set_ = false;
    Clock::time_point timer_at_;
    Clock::time_point next_tick_;
    bool own_thread_ = true;
    // The thread that drives an engine without a thread of its own, once it has.
    std::atomic<std::thread::id> driver_;
    std::vector<epoll_event> events_ = std::vector<epoll_event>(256);
    std::uint64_t next_id_ = 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<Job>> jobs_;
    std::atomic<std::size_t> load_ = 0;
    std::mutex incoming_lock_;
    std::deque<Incoming> incoming_;
};

std::expected<std::unique_ptr<Upstream>, std::string> Upstream::open() {
    std::unique_ptr<Upstream> upstream(new Upstream());
    upstream->share_ = curl_share_init();
    if (upstream->share_ == nullptr) {
        return std::unexpected(std::string(
            "The gateway cannot start its provider transfers (the HTTP client's share)"));
    }
    CURLSH* share = upstream->share_;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Upstream::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Upstream::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, upstream.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < std::min(cores, MAX_ENGINES); ++i) {
        auto engine = std::make_unique<UpstreamEngine>(share);
        // The first runs on the thread that takes the clients' requests (see guest()).
        if (auto opened = engine->open(i > 0); !opened) return std::unexpected(opened.error());
        upstream->engines_.push_back(std::move(engine));
    }
    return upstream;
}

LoopGuest Upstream::guest() {
    UpstreamEngine& first = *engines_.front();
    return LoopGuest{first.ready_fd(), [&first] { first.take_turn(); },
                     [&first] { return first.next_deadline(); }};
}

// The engines' threads run as long as the process, so the engines that started are never
// destroyed (the gateway ends by a signal; this runs only when it could not start serving).
Upstream::~Upstream() {
    for (auto& engine : engines_) static_cast<void>(engine.release());
}

void Upstream::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Upstream*>(self)->locks_.at(static_cast<std::size_t>(data)).lock();
}

void Upstream::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Upstream*>(self)->locks_.at(static_cast<std::size_t>(data)).unlock();
}

void Upstream::start(UpstreamRequest request, std::unique_ptr<TransferHandler> handler) {
    // Past their shares the engines with threads of their own take the crowd, so that the
    // thread that takes every client's request carries no more than one share of transfers.
    UpstreamEngine* chosen = engines_.back().get();
    for (const auto& engine : engines_) {
        if (engine->load() < ENGINE_SHARE) {
            chosen = engine.get();
            break;
        }
        if (engine->own_thread() && engine->load() < chosen->load()) chosen = engine.get();
    }
    chosen->start(std::move(request), std::move(handler));
}

}  // namespace viruzuvi
