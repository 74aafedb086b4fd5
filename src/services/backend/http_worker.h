// Worker threads that run HTTP requests for one client and hand the outcomes back to the thread
// that polls. Internal to the service clients.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace services {

struct http_options {
    int workers = 2;
    std::chrono::milliseconds connect_timeout{3000};
    // The longest wait for any one read or write.
    std::chrono::milliseconds read_timeout{10000};
    // The whole exchange, from the request's first byte to the answer's last: a server that
    // trickles its answer a byte at a time meets this, however short each wait is.
    std::chrono::milliseconds deadline{30000};
    // The largest answer body kept; a longer one is cut off and reported as an error.
    size_t max_answer_bytes = 4u << 20;
    // An answer's status line and headers together, and how many headers it may carry.
    size_t max_header_bytes = 64u << 10;
    size_t max_headers = 100;
};

struct http_answer {
    int status = 0;  // 0: no answer (the error says why)
    std::string body;
    std::string error;
    std::multimap<std::string, std::string> headers;
};

// "http://host:port/prefix" split into the part a connection is made to and the path prefix.
struct url_parts {
    std::string origin;
    std::string path;
};
bool split_url(const std::string& url, url_parts& out);

// One worker thread's connections, kept open between requests to the same origin. A request that
// breaks one of the options' bounds fails as a network error does (status 0, the error says which
// bound) and its connection is closed. Plain http only is bounded this way; an https address goes
// through the HTTP library's own TLS client.
class http_session {
public:
    // `cancel_fd`, when readable, ends the request in progress at once (the worker's shutdown).
    explicit http_session(const http_options& options, int cancel_fd = -1);
    ~http_session();
    // `max_bytes` (0: the session's max_answer_bytes) caps this answer's body.
    http_answer get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {},
                    size_t max_bytes = 0);
    http_answer post_json(const std::string& url, const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& headers = {});

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class http_worker {
public:
    // A job runs on a worker thread and returns what the polling thread is to run with its outcome.
    using completion = std::function<void()>;
    using job = std::function<completion(http_session&)>;

    explicit http_worker(http_options options = {});
    // Stops the workers, cutting short the requests they are in; completions not yet polled never run.
    ~http_worker();
    http_worker(const http_worker&) = delete;
    http_worker& operator=(const http_worker&) = delete;

    void submit(job j);
    // Queues a completion without a request (an outcome known at once still arrives through poll()).
    void complete_later(completion c);
    // Runs the finished completions on the calling thread; returns how many ran.
    int poll();
    // Calls submitted and not yet run by poll().
    int pending() const;
    // Blocks until a completion is waiting or the time is up; true when one is waiting.
    bool wait(std::chrono::milliseconds timeout);

private:
    void run();

    http_options options_;
    mutable std::mutex mutex_;
    std::condition_variable jobs_ready_, done_ready_;
    std::deque<job> jobs_;
    std::deque<completion> done_;
    int pending_ = 0;
    bool stopping_ = false;
    int cancel_fd_ = -1;  // an eventfd, readable once the worker stops
    std::vector<std::thread> threads_;
};

}  // namespace services
