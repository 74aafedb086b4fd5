#include "services/backend/http_worker.h"

#include <httplib.h>
#include <signal.h>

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

struct http_session::impl {
    http_options options;
    std::map<std::string, std::unique_ptr<httplib::Client>> clients;

    httplib::Client& client(const std::string& origin) {
        auto& c = clients[origin];
        if (!c) {
            c = std::make_unique<httplib::Client>(origin);
            c->set_keep_alive(true);
            c->set_tcp_nodelay(true);
            c->set_connection_timeout(options.connect_timeout);
            c->set_read_timeout(options.read_timeout);
            c->set_write_timeout(options.read_timeout);
        }
        return *c;
    }

    // Sends `req` (its path relative to the origin), keeping at most `max_bytes` of the answer.
    http_answer send(const std::string& url, httplib::Request req, size_t max_bytes) {
        http_answer a;
        url_parts parts;
        if (!split_url(url, parts)) {
            a.error = "not an http address: " + url;
            return a;
        }
        if (max_bytes == 0) max_bytes = options.max_answer_bytes;
        req.path = parts.path;
        std::string body;
        bool too_large = false;
        // The announced length is refused before any of it is read; one that grows past the cap is
        // cut off where it crosses it, so a server cannot make the game hold more than that.
        req.response_handler = [&](const httplib::Response& r) {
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
        auto result = client(parts.origin).send(req);
        if (too_large) {
            a.error = "answer larger than " + std::to_string(max_bytes) + " bytes";
            clients.erase(parts.origin);
            return a;
        }
        if (!result) {
            a.error = httplib::to_string(result.error());
            clients.erase(parts.origin);  // a broken connection is not reused
            return a;
        }
        a.status = result->status;
        a.body = std::move(body);
        for (auto& [k, v] : result->headers) a.headers.emplace(k, v);
        return a;
    }
};

http_session::http_session(const http_options& options) : impl_(std::make_unique<impl>()) {
    impl_->options = options;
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
    for (auto& t : threads_) t.join();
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
    http_session session(options_);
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
