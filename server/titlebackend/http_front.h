// The title backend's HTTP listener over GNU libmicrohttpd. Sockets are watched by a few epoll
// threads (two per processor), so a client that is slow, idle or silent costs a socket and a little
// memory, never a thread. A request goes to a worker only once it has arrived whole; its connection is
// suspended meanwhile, so the socket threads never wait. Routes are matched by plain code (route.h):
// no regular expression or other backtracking matcher ever runs on what a client sends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "titlebackend/route.h"

namespace titlebackend {

struct http_response;

// An answer given after the handler has returned, once, from any thread. Empty where the request
// cannot wait that way; the handler then answers as usual.
class http_later {
  public:
    struct slot;
    http_later() = default;
    explicit http_later(std::shared_ptr<slot> s) : slot_(std::move(s)) {}
    explicit operator bool() const { return slot_ != nullptr; }
    void answer(http_response res);

  private:
    std::shared_ptr<slot> slot_;
};

struct http_request {
    struct less_nocase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::string method, path, body;
    std::map<std::string, std::string, less_nocase> headers;
    std::map<std::string, std::string> params;  // the query's fields, decoded
    std::vector<std::string> matches;           // [0] the whole path, [1] the route's segment if it has one
    std::string peer;                           // the client's address, without the port

    std::string get_header_value(const std::string& name) const;
    std::string get_param_value(const std::string& name) const;

    // For a request answered on its socket thread: the handler takes its answer away to give it
    // later (say, once a write has committed), and the socket thread goes on serving other
    // connections meanwhile. Elsewhere empty.
    http_later defer() const;
    mutable std::shared_ptr<http_later::slot> deferred;  // set by defer()
    bool can_defer = false;
};

struct http_response {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;

    void set_content(std::string content, const char* type) {
        body = std::move(content);
        content_type = type;
    }
    void set_header(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
};

struct http_front_options {
    std::string bind = "127.0.0.1";
    int port = 0;  // 0: the system picks one
    // Threads that run the handlers not answered in place, and as many again for the slow ones; a
    // connection holds one only while its request is handled.
    int threads = 8;
    // Threads that watch the sockets and answer the requests marked inline; they never wait on a
    // client. 0: default_socket_threads().
    int io_threads = 0;
    size_t body_limit = 64 * 1024;
    // Open connections at once from one address, and in all. At the cap in all a new connection
    // takes the place of the one idle longest (never one whose request is being answered).
    int per_address_connections = 64;
    int max_connections = 8192;
    // A request must arrive whole this long after its connection opened or its previous answer went.
    int request_seconds = 5;
    // A connection with nothing happening on it is closed after this long.
    int idle_seconds = 2;
    // What one connection may hold of a request's line and headers.
    size_t connection_memory = 32 * 1024;
    // Load balancers in front of this listener (numeric addresses). A request from one of them
    // counts as coming from the address its X-Forwarded-For names; from anyone else the header is
    // only the client's word and is ignored.
    std::vector<std::string> trusted_proxies;
    std::function<void(const char* level, const std::string& message)> log;
};

// Processors this process may run on (its affinity mask, so a pinned or confined server counts
// only its own).
int usable_processors();
// Two socket threads per usable processor: an answer made in place may wait on the disk for a page
// the system has not cached, and its processor then serves the other thread's clients meanwhile;
// and a thread the system preempts holds up only its own share of the connections.
int default_socket_threads();

// The address in its one canonical text, or empty when `text` is no numeric IPv4 or IPv6 address.
std::string canonical_address(const std::string& text);

class http_front {
  public:
    using handler = std::function<void(const http_request&, http_response&)>;

    http_front();
    ~http_front();
    http_front(const http_front&) = delete;
    http_front& operator=(const http_front&) = delete;

    void get(route_path path, handler h);
    void post(route_path path, handler h);
    // Called for answers the front makes by itself (404 no route, 413 body too large, 500 a handler
    // threw), with the status set, so they still carry a readable body.
    void set_error_handler(handler h);
    // Requests this says yes to run on the socket thread that read them, without the hand-over to a
    // worker: only for handlers that never wait on anything but memory and the local disk.
    void set_inline(std::function<bool(const http_request&)> quick);
    // Requests this says yes to run on workers of their own (as many as `threads`), so that a crowd
    // of handlers that wait long (for a password hash's turn) never holds up the rest.
    void set_slow(std::function<bool(const http_request&)> slow);

    // Binds and serves. False when it cannot bind.
    bool start(const http_front_options& options);
    // Stops accepting, lets running handlers finish, closes every connection. Prompt whatever
    // clients do: no handler waits on a client.
    void stop();
    int port() const;

    struct impl;

  private:
    std::unique_ptr<impl> impl_;
};

}  // namespace titlebackend
