#include "services/backend/http_worker.h"

#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace services {

bool split_url(const std::string& url, url_parts& out) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return false;
    std::string scheme = url.substr(0, scheme_end);
    if (scheme != "http" && scheme != "https") return false;
    auto path_start = url.find('/', scheme_end + 3);
    if (path_start == scheme_end + 3) return false;  // no host
    out.origin = url.substr(0, path_start);
    out.path = path_start == std::string::npos ? "/" : url.substr(path_start);
    return true;
}

namespace {

using steady = std::chrono::steady_clock;

// What one request may still take, and the first bound it broke.
struct request_limits {
    steady::time_point deadline;
    std::chrono::milliseconds deadline_span{0};
    size_t header_bytes_left = 0;  // the status line and headers
    size_t body_bytes_left = 0;    // the body as it comes on the wire, framing included
    bool headers_done = false;
    int cancel_fd = -1;
    std::string breach;

    void broke(std::string why) {
        if (breach.empty()) breach = std::move(why);
    }
};

// The connection's bytes under a request's limits: every wait ends by the read or write timeout,
// by the request's deadline or by the cancel descriptor, whichever comes first, and the answer's
// headers and body each have a budget of bytes. Reads are buffered, as the library reads its status
// and header lines a byte at a time.
class bounded_stream final : public httplib::Stream {
public:
    bounded_stream(int sock, request_limits& limits, std::chrono::milliseconds read_timeout,
                   std::chrono::milliseconds write_timeout)
        : sock_(sock), limits_(limits), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    bool is_readable() const override { return off_ < size_ || wait(POLLIN, read_timeout_); }
    bool is_writable() const override { return wait(POLLOUT, write_timeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (size == 0) return 0;
        if (off_ == size_) {
            if (!wait(POLLIN, read_timeout_)) return -1;
            ssize_t n;
            do n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            off_ = 0;
            size_ = static_cast<size_t>(n);
        }
        size_t n = std::min(size, size_ - off_);
        if (!spend(n)) return -1;
        std::memcpy(ptr, buffer_ + off_, n);
        off_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!wait(POLLOUT, write_timeout_)) return -1;
        ssize_t n;
        do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // Takes `n` bytes from the budget of the part of the answer being read.
    bool spend(size_t n) const {
        size_t& left = limits_.headers_done ? limits_.body_bytes_left : limits_.header_bytes_left;
        if (n > left) {
            limits_.broke(limits_.headers_done ? "the answer's body ran past its bound"
                                               : "the answer's headers ran past their bound");
            return false;
        }
        left -= n;
        return true;
    }

    bool wait(short events, std::chrono::milliseconds timeout) const {
        for (;;) {
            auto now = steady::now();
            if (now >= limits_.deadline) {
                char why[64];
                std::snprintf(why, sizeof why, "no whole answer within %g s",
                              static_cast<double>(limits_.deadline_span.count()) / 1000);
                limits_.broke(why);
                return false;
            }
            auto left = std::chrono::ceil<std::chrono::milliseconds>(limits_.deadline - now);
            auto slice = std::min(timeout, left);
            pollfd fds[2] = {{sock_, events, 0}, {limits_.cancel_fd, POLLIN, 0}};
            int r = ::poll(fds, limits_.cancel_fd >= 0 ? 2 : 1, static_cast<int>(slice.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (limits_.cancel_fd >= 0 && (fds[1].revents & POLLIN)) {
                limits_.broke("cancelled");
                return false;
            }
            if (fds[0].revents) return true;
            if (slice == timeout) return false;  // the wait's own timeout, before the deadline
        }
    }

    void address(bool remote, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        auto* sa = reinterpret_cast<sockaddr*>(&a);
        if ((remote ? getpeername(sock_, sa, &len) : getsockname(sock_, sa, &len)) != 0) return;
        char host[NI_MAXHOST], serv[NI_MAXSERV];
        if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0) return;
        ip = host;
        port = std::atoi(serv);
    }

    int sock_;
    request_limits& limits_;
    std::chrono::milliseconds read_timeout_, write_timeout_;
    char buffer_[CPPHTTPLIB_RECV_BUFSIZ];
    size_t off_ = 0, size_ = 0;
};

// The library's plain HTTP client, its connection's bytes read and written through a bounded_stream.
class bounded_client final : public httplib::ClientImpl {
public:
    bounded_client(const std::string& host, int port, const http_options& options)
        : httplib::ClientImpl(host, port), options_(options) {}

    request_limits* limits = nullptr;  // the request being sent

private:
    bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override {
        if (!limits) return false;
        bounded_stream stream(socket.sock, *limits, options_.read_timeout, options_.read_timeout);
        return callback(stream);
    }

    http_options options_;
};

// "http://host:port" (or "http://[v6]:port") as host and port.
bool split_origin(const std::string& origin, std::string& host, int& port) {
    const std::string rest = origin.substr(origin.find("://") + 3);
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        host = rest.substr(1, close - 1);
        colon = rest.size() > close + 1 && rest[close + 1] == ':' ? close + 1 : std::string::npos;
    } else {
        colon = rest.rfind(':');
        host = rest.substr(0, colon);
    }
    port = 80;
    if (colon != std::string::npos) {
        const std::string digits = rest.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        port = std::stoi(digits);
    }
    return !host.empty() && port > 0 && port < 65536;
}

}  // namespace

struct http_session::impl {
    http_options options;
    int cancel_fd = -1;
    // A plain origin's client is bounded; an https one is the library's TLS client.
    struct connection {
        std::unique_ptr<bounded_client> plain;
        std::unique_ptr<httplib::Client> tls;
    };
    std::map<std::string, connection> clients;

    template <class C>
    void configure(C& c) {
        c.set_keep_alive(true);
        c.set_tcp_nodelay(true);
        c.set_connection_timeout(options.connect_timeout);
        c.set_read_timeout(options.read_timeout);
        c.set_write_timeout(options.read_timeout);
    }

    connection* client(const std::string& origin) {
        auto it = clients.find(origin);
        if (it != clients.end()) return &it->second;
        connection c;
        if (origin.rfind("https://", 0) == 0) {
            c.tls = std::make_unique<httplib::Client>(origin);
            configure(*c.tls);
        } else {
            std::string host;
            int port = 0;
            if (!split_origin(origin, host, port)) return nullptr;
            c.plain = std::make_unique<bounded_client>(host, port, options);
            configure(*c.plain);
        }
        return &clients.emplace(origin, std::move(c)).first->second;
    }

    // Sends `req` (its path relative to the origin), keeping at most `max_bytes` of the answer.
    http_answer send(const std::string& url, httplib::Request req, size_t max_bytes) {
        http_answer a;
        url_parts parts;
        connection* c = split_url(url, parts) ? client(parts.origin) : nullptr;
        if (!c) {
            a.error = "not an http address: " + url;
            return a;
        }
        if (max_bytes == 0) max_bytes = options.max_answer_bytes;
        req.path = parts.path;
        request_limits limits;
        limits.deadline_span = options.deadline;
        limits.deadline = steady::now() + options.deadline;
        limits.header_bytes_left = options.max_header_bytes;
        // Chunked framing and trailers come on top of the body itself.
        limits.body_bytes_left = max_bytes + max_bytes / 4 + options.max_header_bytes;
        limits.cancel_fd = cancel_fd;
        std::string body;
        bool too_large = false;
        // The announced length is refused before any of it is read; one that grows past the cap is
        // cut off where it crosses it, so a server cannot make the game hold more than that.
        req.response_handler = [&](const httplib::Response& r) {
            limits.headers_done = true;
            if (r.headers.size() > options.max_headers) {
                limits.broke("the answer carries more than " + std::to_string(options.max_headers) + " headers");
                return false;
            }
            auto length = r.get_header_value("Content-Length");
            if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > max_bytes) too_large = true;
            return !too_large;
        };
        req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
            if (body.size() + n > max_bytes) {
                too_large = true;
                return false;
            }
            body.append(data, n);
            return true;
        };
        auto result = [&] {
            if (!c->plain) return c->tls->send(req);
            c->plain->limits = &limits;
            auto r = c->plain->send(req);
            c->plain->limits = nullptr;
            return r;
        }();
        if (result && result->headers.size() > options.max_headers)
            limits.broke("the answer carries more than " + std::to_string(options.max_headers) + " headers");
        if (too_large || !limits.breach.empty() || !result) {
            if (too_large)
                a.error = "answer larger than " + std::to_string(max_bytes) + " bytes";
            else if (!limits.breach.empty())
                a.error = limits.breach;
            else
                a.error = httplib::to_string(result.error());
            clients.erase(parts.origin);  // a broken or abandoned connection is not reused
            return a;
        }
        a.status = result->status;
        a.body = std::move(body);
        for (auto& [k, v] : result->headers) a.headers.emplace(k, v);
        return a;
    }
};

http_session::http_session(const http_options& options, int cancel_fd) : impl_(std::make_unique<impl>()) {
    impl_->options = options;
    impl_->cancel_fd = cancel_fd;
}
http_session::~http_session() = default;

http_answer http_session::get(const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              size_t max_bytes) {
    httplib::Request req;
    req.method = "GET";
    req.headers = httplib::Headers(headers.begin(), headers.end());
    return impl_->send(url, std::move(req), max_bytes);
}

http_answer http_session::post_json(const std::string& url, const std::string& body,
                                    const std::vector<std::pair<std::string, std::string>>& headers) {
    httplib::Request req;
    req.method = "POST";
    req.headers = httplib::Headers(headers.begin(), headers.end());
    req.headers.emplace("Content-Type", "application/json");
    req.body = body;
    return impl_->send(url, std::move(req), 0);
}

http_worker::http_worker(http_options options) : options_(options) {
    cancel_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int n = std::max(1, options_.workers);
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
}

http_worker::~http_worker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    jobs_ready_.notify_all();
    // A request in progress ends now rather than by its deadline: the game's exit waits on no server.
    if (cancel_fd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(cancel_fd_, &one, sizeof one);
    }
    for (auto& t : threads_) t.join();
    if (cancel_fd_ >= 0) ::close(cancel_fd_);
}

void http_worker::submit(job j) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(j));
        ++pending_;
    }
    jobs_ready_.notify_one();
}

void http_worker::complete_later(completion c) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.push_back(std::move(c));
        ++pending_;
    }
    done_ready_.notify_all();
}

int http_worker::poll() {
    std::deque<completion> ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready.swap(done_);
    }
    int ran = 0;
    for (auto& c : ready) {
        {
            // Counted down before the callback runs, so a callback that issues the next call sees it pending.
            std::lock_guard<std::mutex> lock(mutex_);
            --pending_;
        }
        if (c) c();
        ++ran;
    }
    return ran;
}

int http_worker::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

bool http_worker::wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_ready_.wait_for(lock, timeout, [this] { return !done_.empty(); });
}

void http_worker::run() {
    // A server that closes while a request is being written must cost that request, not the
    // process: the write's SIGPIPE stays blocked on this thread and the write fails instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    http_session session(options_, cancel_fd_);
    for (;;) {
        job j;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            jobs_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            j = std::move(jobs_.front());
            jobs_.pop_front();
        }
        completion c;
        try {
            c = j(session);
        } catch (...) {
            // Jobs turn their own failures into error completions; this only keeps the worker alive.
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            done_.push_back(std::move(c));
        }
        done_ready_.notify_all();
    }
}

}  // namespace services
