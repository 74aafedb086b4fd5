// GCC 12 warns falsely inside <functional> under the sanitizers' instrumentation.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "titlebackend/http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace titlebackend {

bool http_request::less_nocase::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string http_request::get_header_value(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::string canonical_address(const std::string& text) {
    unsigned char bytes[sizeof(in6_addr)];
    char out[INET6_ADDRSTRLEN] = {};
    if (text.size() < INET6_ADDRSTRLEN && inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return inet_ntop(AF_INET, bytes, out, sizeof out) ? out : "";
    if (text.size() < INET6_ADDRSTRLEN && inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return inet_ntop(AF_INET6, bytes, out, sizeof out) ? out : "";
    return "";
}

int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int default_socket_threads() {
    return 2 * usable_processors();
}

std::string http_request::get_param_value(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

namespace {

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct route {
    std::string method;
    route_path path;
    http_front::handler run;
};

// One request while it arrives, waits for a worker and is answered.
struct request_state {
    http_request req;
    http_response res;
    bool too_large = false;
    bool handed_over = false;  // its connection is suspended until a worker has answered it
    std::atomic<bool> answered{false};
};

// One socket, for the arrival deadline and for making room at the connection cap. Handed to MHD
// as the socket's context.
struct watched_socket {
    int fd = -1;
    int64_t deadline_ms = 0;  // the request must be whole by then
    bool busy = false;        // a handler is running or its answer is going out
    bool cut = false;
    // A request's line and headers have arrived and it has not been answered yet; otherwise the
    // connection is idle, listed in `idle_order` from the time its last answer went (or it opened).
    bool in_request = false;
    bool idle_listed = false;
    std::list<watched_socket*>::iterator idle_at;
    // What it counts against: its client's address and its socket thread (-1: nothing).
    std::string address;
    int thread = -1;
};

// A connection accepted and handed to a socket thread that has not seen it yet.
struct admitted_socket {
    std::string address;
    int thread = -1;
};

// The client's address as a key: family and bytes, without the port.
std::string address_key(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(a).sin_addr;
        return std::string("4") + std::string(reinterpret_cast<const char*>(&in), sizeof in);
    }
    if (a.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
        return std::string("6") + std::string(reinterpret_cast<const char*>(&in6), sizeof in6);
    }
    return std::string("?");
}

}  // namespace

// Shared by the request and whoever answers it later; the connection is set while it waits
// suspended for the answer, and cleared once it is resumed or closed.
struct http_later::slot {
    std::mutex m;
    bool done = false;
    http_response res;
    MHD_Connection* connection = nullptr;
    const http_request* req = nullptr;  // while its connection waits
};

http_later http_request::defer() const {
    if (!can_defer) return http_later();
    if (!deferred) deferred = std::make_shared<http_later::slot>();
    return http_later(deferred);
}

void http_later::answer(http_response res) {
    if (!slot_) return;
    std::lock_guard<std::mutex> lock(slot_->m);
    if (slot_->done) return;
    slot_->done = true;
    slot_->res = std::move(res);
    // Before the connection is suspended, the socket thread finds the answer itself when the
    // handler returns; under the lock, so it cannot be suspended in between.
    if (slot_->connection) MHD_resume_connection(slot_->connection);
}

struct http_front::impl {
    std::vector<route> routes;
    handler error_handler;
    std::function<bool(const http_request&)> quick, slow;
    http_front_options options;
    int bound_port = 0;

    // Connections are accepted here, counted against the limits per address and in all, and each
    // handed to the socket thread (an MHD daemon of its own) that holds the fewest, so the threads
    // share the clients evenly. MHD's own accepting lets whichever thread wakes first take a
    // connection, and a burst of keep-alive clients then piles onto one or two threads while the
    // others idle.
    std::vector<MHD_Daemon*> daemons;  // one per socket thread
    int listener = -1;
    int accept_wake = -1;  // an eventfd: stop accepting
    std::thread acceptor;
    std::mutex admit_mutex;  // guards the counts and `admitted`
    std::vector<int> open_on_thread;
    std::unordered_map<std::string, int> open_per_address;
    int open_total = 0;
    // By descriptor, until its socket thread takes it over. A socket MHD closed before that leaves
    // its entry behind; the descriptor's next connection finds it and gives its counts back.
    std::unordered_map<int, admitted_socket> admitted;

    void release(const std::string& address, int thread) {  // under admit_mutex
        if (thread < 0) return;
        --open_total;
        --open_on_thread[static_cast<size_t>(thread)];
        auto it = open_per_address.find(address);
        if (it != open_per_address.end() && --it->second <= 0) open_per_address.erase(it);
    }

    // The socket thread for a new connection from `address`, counted; -1 when a limit refuses it.
    // `made_room`: an idle connection was closed for it.
    int admit(int fd, const std::string& address, bool& made_room) {
        std::lock_guard<std::mutex> lock(admit_mutex);
        if (auto stale = admitted.find(fd); stale != admitted.end()) {
            release(stale->second.address, stale->second.thread);
            admitted.erase(stale);
        }
        if (auto it = open_per_address.find(address);
            it != open_per_address.end() && it->second >= std::max(1, options.per_address_connections))
            return -1;
        if (open_total >= std::max(1, options.max_connections)) {
            if (!close_longest_idle()) return -1;
            made_room = true;
        }
        int& from_address = open_per_address[address];
        int thread = static_cast<int>(std::min_element(open_on_thread.begin(), open_on_thread.end()) -
                                      open_on_thread.begin());
        ++from_address;
        ++open_total;
        ++open_on_thread[static_cast<size_t>(thread)];
        admitted[fd] = {address, thread};
        return thread;
    }

    // At the connection cap a new connection takes the place of the one idle longest: a crowd of
    // idle keep-alive connections (from many addresses, each within its own limit) cannot keep
    // everyone else out. A connection whose request has arrived and is not answered yet is never
    // chosen. Its counts are given back at once; MHD sees the end of the stream and closes it. False
    // when every connection is in the middle of a request. Under admit_mutex.
    bool close_longest_idle() {
        std::lock_guard<std::mutex> lock(watch_mutex);
        for (auto it = idle_order.begin(); it != idle_order.end();) {
            watched_socket* w = *it;
            it = idle_order.erase(it);
            w->idle_listed = false;
            if (w->cut || w->in_request || w->thread < 0) continue;
            w->cut = true;
            shutdown(w->fd, SHUT_RDWR);
            release(w->address, w->thread);
            w->thread = -1;
            return true;
        }
        return false;
    }

    // Under watch_mutex.
    void list_idle(watched_socket* w) {
        if (w->idle_listed) idle_order.erase(w->idle_at);
        w->idle_at = idle_order.insert(idle_order.end(), w);
        w->idle_listed = true;
    }
    void unlist_idle(watched_socket* w) {
        if (w->idle_listed) idle_order.erase(w->idle_at);
        w->idle_listed = false;
    }

    // Sockets whose request has not arrived within its time are shut down from here; MHD then sees
    // the end of the stream and closes them itself. The set is changed only under the mutex, and MHD
    // forgets a socket (under the same mutex) before it closes the descriptor, so no descriptor is
    // shut down after it was reused.
    std::mutex watch_mutex;
    std::unordered_set<watched_socket*> watched;
    std::list<watched_socket*> idle_order;  // idle connections, the longest idle first
    std::condition_variable watch_wake;
    bool watch_stop = false;
    std::thread watcher;

    // Handlers that may wait run on workers, not on the threads that watch the sockets: a connection
    // is suspended while its request waits for and runs on a worker, so a slow handler (a password
    // hash, a database server's answer) holds up only its own client. Requests that can wait long
    // have workers of their own, so that a crowd of them never holds up the others.
    struct job {
        MHD_Connection* connection;
        request_state* state;
    };
    struct lane {
        std::condition_variable ready;
        std::deque<job> jobs;
        std::vector<std::thread> workers;
    };
    std::mutex jobs_mutex;  // guards both lanes, `stopping` and `handed_over`
    std::condition_variable handed_over_done;
    lane short_lane, slow_lane;
    bool stopping = false;
    int handed_over = 0;  // connections suspended and not yet answered
    // The suspended connections whose answers come from elsewhere (http_later), by their slot.
    std::unordered_map<http_later::slot*, std::shared_ptr<http_later::slot>> owed;

    // Behind a trusted balancer the client is the last X-Forwarded-For entry: the balancer appends
    // (or writes) it, anything before it came from the client. A value that is no address leaves
    // the request counted against the balancer, which is the safe side.
    void take_forwarded_peer(http_request& req) const {
        if (options.trusted_proxies.empty() || req.peer.empty()) return;
        bool trusted = false;
        for (const auto& p : options.trusted_proxies) trusted = trusted || p == req.peer;
        if (!trusted) return;
        std::string v = req.get_header_value("X-Forwarded-For");
        if (auto comma = v.rfind(','); comma != std::string::npos) v.erase(0, comma + 1);
        auto first = v.find_first_not_of(" \t"), last = v.find_last_not_of(" \t");
        if (first == std::string::npos) return;
        if (std::string client = canonical_address(v.substr(first, last - first + 1)); !client.empty())
            req.peer = client;
    }

    void work_loop(lane& l) {
        std::unique_lock<std::mutex> lock(jobs_mutex);
        for (;;) {
            l.ready.wait(lock, [&] { return stopping || !l.jobs.empty(); });
            if (l.jobs.empty()) return;  // stopping, and nothing left
            job j = l.jobs.front();
            l.jobs.pop_front();
            bool run = !stopping;
            lock.unlock();
            if (run)
                dispatch(*j.state, j.state->res);
            else
                answer_error(j.state->req, j.state->res, 503);
            j.state->answered = true;
            MHD_resume_connection(j.connection);
            lock.lock();
        }
    }

    void finish_handover(request_state& st) {
        if (!st.handed_over) return;
        st.handed_over = false;
        std::lock_guard<std::mutex> lock(jobs_mutex);
        if (st.req.deferred) owed.erase(st.req.deferred.get());
        if (--handed_over == 0) handed_over_done.notify_all();
    }

    void log(const char* level, const std::string& message) const {
        if (options.log) options.log(level, message);
    }

    void accept_loop() {
        pollfd fds[2] = {{listener, POLLIN, 0}, {accept_wake, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if (!(fds[0].revents & POLLIN)) continue;
            // Takes what is waiting, then goes back to poll: the stop signal is never long unseen.
            for (int i = 0; i < 64; ++i) {
                sockaddr_storage addr{};
                socklen_t len = sizeof addr;
                int fd =
                    accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        on_mhd_log_text("out of descriptors or memory for new connections");
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    break;  // EAGAIN, a client that left before it was taken, or the above
                }
                std::string address = address_key(addr);
                bool made_room = false;
                int thread = admit(fd, address, made_room);
                if (thread < 0) {
                    close(fd);
                    on_mhd_log_text("connection refused: too many open from one address or in all");
                    continue;
                }
                if (made_room)
                    on_mhd_log_text("connections at their cap: the longest idle one closed for a new one");
                // Refused for want of memory, MHD has closed the socket and will never report it.
                if (MHD_add_connection(daemons[static_cast<size_t>(thread)], fd,
                                       reinterpret_cast<sockaddr*>(&addr), len) != MHD_YES) {
                    std::lock_guard<std::mutex> lock(admit_mutex);
                    if (auto it = admitted.find(fd); it != admitted.end()) {
                        release(it->second.address, it->second.thread);
                        admitted.erase(it);
                    }
                }
            }
        }
    }

    void watch_loop() {
        std::unique_lock<std::mutex> lock(watch_mutex);
        while (!watch_stop) {
            watch_wake.wait_for(lock, std::chrono::milliseconds(200));
            int64_t now = steady_ms();
            for (watched_socket* w : watched) {
                if (w->busy || w->cut || w->deadline_ms > now) continue;
                w->cut = true;
                shutdown(w->fd, SHUT_RDWR);
            }
        }
    }

    void answer_error(const http_request& req, http_response& res, int status) {
        res = http_response{};
        res.status = status;
        if (error_handler) {
            try {
                error_handler(req, res);
            } catch (...) {
            }
        }
    }

    void dispatch(request_state& st, http_response& res) {
        http_request& req = st.req;
        if (st.too_large) return answer_error(req, res, 413);
        for (const route& r : routes) {
            std::string segment;
            if (r.method != req.method || !match_route(r.path, req.path, segment)) continue;
            req.matches.clear();
            req.matches.push_back(req.path);
            if (r.path.has_segment()) req.matches.push_back(std::move(segment));
            try {
                r.run(req, res);
            } catch (const std::exception& e) {
                log("error", std::string("request handler threw: ") + e.what());
                answer_error(req, res, 500);
            } catch (...) {
                log("error", "request handler threw");
                answer_error(req, res, 500);
            }
            return;
        }
        answer_error(req, res, 404);
    }

    static MHD_Result queue(MHD_Connection* connection, const http_response& res) {
        MHD_Response* r = MHD_create_response_from_buffer(res.body.size(), const_cast<char*>(res.body.data()),
                                                          MHD_RESPMEM_MUST_COPY);
        if (!r) return MHD_NO;
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, res.content_type.c_str());
        for (const auto& [k, v] : res.headers) MHD_add_response_header(r, k.c_str(), v.c_str());
        MHD_Result ok = MHD_queue_response(connection, static_cast<unsigned>(res.status), r);
        MHD_destroy_response(r);
        return ok;
    }

    watched_socket* socket_of(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<watched_socket*>(info->socket_context) : nullptr;
    }

    static MHD_Result collect(void* cls, MHD_ValueKind kind, const char* key, const char* value) {
        auto* req = static_cast<http_request*>(cls);
        if (!key) return MHD_YES;
        if (kind == MHD_HEADER_KIND)
            req->headers[key] = value ? value : "";
        else if (kind == MHD_GET_ARGUMENT_KIND)
            req->params.emplace(key, value ? value : "");
        return MHD_YES;
    }

    static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                 const char*, const char* upload_data, size_t* upload_data_size,
                                 void** con_cls) {
        auto* self = static_cast<impl*>(cls);
        auto* st = static_cast<request_state*>(*con_cls);
        if (!st) {
            st = new request_state;
            *con_cls = st;
            st->req.method = method;
            st->req.path = url;
            MHD_get_connection_values(connection, MHD_HEADER_KIND, collect, &st->req);
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect, &st->req);
            if (const MHD_ConnectionInfo* info =
                    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
                char text[INET6_ADDRSTRLEN] = {};
                const sockaddr* a = info->client_addr;
                if (a && a->sa_family == AF_INET)
                    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
                else if (a && a->sa_family == AF_INET6)
                    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text,
                              sizeof text);
                st->req.peer = text;
            }
            self->take_forwarded_peer(st->req);
            if (watched_socket* w = self->socket_of(connection)) {
                std::lock_guard<std::mutex> lock(self->watch_mutex);
                w->in_request = true;
                self->unlist_idle(w);
            }
            return MHD_YES;
        }
        if (*upload_data_size != 0) {
            if (!st->too_large) {
                if (st->req.body.size() + *upload_data_size > self->options.body_limit) {
                    st->too_large = true;
                    std::string().swap(st->req.body);
                } else {
                    st->req.body.append(upload_data, *upload_data_size);
                }
            }
            *upload_data_size = 0;
            return MHD_YES;
        }
        if (st->answered) {
            self->finish_handover(*st);
            return queue(connection, st->res);
        }
        if (st->req.deferred) {  // resumed: its answer has come
            {
                std::lock_guard<std::mutex> lock(st->req.deferred->m);
                st->res = std::move(st->req.deferred->res);
                st->req.deferred->connection = nullptr;
            }
            self->finish_handover(*st);
            return queue(connection, st->res);
        }
        if (watched_socket* w = self->socket_of(connection)) {
            std::lock_guard<std::mutex> lock(self->watch_mutex);
            w->busy = true;
        }
        bool slow = !st->too_large && self->slow && self->slow(st->req);
        if (!slow && (st->too_large || (self->quick && self->quick(st->req)))) {
            st->req.can_defer = !st->too_large;
            self->dispatch(*st, st->res);
            if (const auto& later = st->req.deferred) {
                std::lock_guard<std::mutex> lock(later->m);
                if (!later->done) {
                    // The answer comes later, from another thread: the connection waits suspended
                    // and this thread serves the others meanwhile.
                    {
                        std::lock_guard<std::mutex> jobs(self->jobs_mutex);
                        st->handed_over = true;
                        ++self->handed_over;
                        self->owed.emplace(later.get(), later);
                    }
                    later->connection = connection;
                    later->req = &st->req;
                    MHD_suspend_connection(connection);
                    return MHD_YES;
                }
                st->res = std::move(later->res);
            }
            return queue(connection, st->res);
        }
        {
            std::lock_guard<std::mutex> lock(self->jobs_mutex);
            if (!self->stopping) {
                st->handed_over = true;
                ++self->handed_over;
                MHD_suspend_connection(connection);
                lane& l = slow ? self->slow_lane : self->short_lane;
                l.jobs.push_back({connection, st});
                l.ready.notify_one();
                return MHD_YES;
            }
        }
        self->answer_error(st->req, st->res, 503);
        return queue(connection, st->res);
    }

    static void on_completed(void* cls, MHD_Connection* connection, void** con_cls,
                             MHD_RequestTerminationCode) {
        auto* self = static_cast<impl*>(cls);
        if (auto* st = static_cast<request_state*>(*con_cls)) {
            if (st->req.deferred) {
                std::lock_guard<std::mutex> lock(st->req.deferred->m);
                st->req.deferred->connection = nullptr;  // a later answer has nowhere to go
            }
            self->finish_handover(*st);  // answered, but its client went before the answer did
            delete st;
        }
        *con_cls = nullptr;
        if (watched_socket* w = self->socket_of(connection)) {
            // The next request on this connection gets its own time, after the idle allowance.
            std::lock_guard<std::mutex> lock(self->watch_mutex);
            w->busy = false;
            w->in_request = false;
            w->deadline_ms =
                steady_ms() + (self->options.idle_seconds + self->options.request_seconds) * 1000LL;
            if (!w->cut) self->list_idle(w);
        }
    }

    static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                              MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (!info) return;
            auto* w = new watched_socket;
            w->fd = info->connect_fd;
            w->deadline_ms = steady_ms() + self->options.request_seconds * 1000LL;
            {
                std::lock_guard<std::mutex> lock(self->admit_mutex);
                if (auto it = self->admitted.find(w->fd); it != self->admitted.end()) {
                    w->address = std::move(it->second.address);
                    w->thread = it->second.thread;
                    self->admitted.erase(it);
                }
            }
            std::lock_guard<std::mutex> lock(self->watch_mutex);
            self->watched.insert(w);
            self->list_idle(w);
            *socket_context = w;
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto* w = static_cast<watched_socket*>(*socket_context);
            if (!w) return;
            {
                std::lock_guard<std::mutex> lock(self->watch_mutex);
                self->watched.erase(w);
                self->unlist_idle(w);
            }
            {
                std::lock_guard<std::mutex> lock(self->admit_mutex);
                self->release(w->address, w->thread);
            }
            delete w;
            *socket_context = nullptr;
        }
    }

    // A flood of refused connections would otherwise be a flood of lines.
    std::atomic<int64_t> last_mhd_log_ms{0};
    std::atomic<int> mhd_lines_skipped{0};

    bool mhd_log_turn() {
        int64_t now = steady_ms(), last = last_mhd_log_ms.load();
        if (now - last < 1000 || !last_mhd_log_ms.compare_exchange_strong(last, now)) {
            ++mhd_lines_skipped;
            return false;
        }
        return true;
    }

    void log_http_line(std::string line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        int skipped = mhd_lines_skipped.exchange(0);
        if (skipped) line += " (" + std::to_string(skipped) + " similar lines skipped)";
        log("warn", "http: " + line);
    }

    void on_mhd_log_text(const char* line) {
        if (mhd_log_turn()) log_http_line(line);
    }

    static void on_mhd_log(void* cls, const char* fmt, va_list ap) {
        auto* self = static_cast<impl*>(cls);
        if (!self->mhd_log_turn()) return;
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        self->log_http_line(text);
    }
};

http_front::http_front() : impl_(std::make_unique<impl>()) {}
http_front::~http_front() {
    stop();
}

void http_front::get(route_path path, handler h) {
    impl_->routes.push_back({"GET", std::move(path), std::move(h)});
}
void http_front::post(route_path path, handler h) {
    impl_->routes.push_back({"POST", std::move(path), std::move(h)});
}
void http_front::set_inline(std::function<bool(const http_request&)> quick) {
    impl_->quick = std::move(quick);
}
void http_front::set_slow(std::function<bool(const http_request&)> slow) {
    impl_->slow = std::move(slow);
}
void http_front::set_error_handler(handler h) {
    impl_->error_handler = std::move(h);
}
int http_front::port() const {
    return impl_->bound_port;
}

bool http_front::start(const http_front_options& o) {
    impl& s = *impl_;
    if (!s.daemons.empty()) return true;
    s.options = o;
    for (auto& a : s.options.trusted_proxies) a = canonical_address(a);

    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    std::string port_text = std::to_string(o.port);
    if (getaddrinfo(o.bind.c_str(), port_text.c_str(), &hints, &found) != 0 || !found) {
        s.log("error", "cannot resolve bind address " + o.bind);
        return false;
    }
    sockaddr_storage addr{};
    std::memcpy(&addr, found->ai_addr, found->ai_addrlen);
    socklen_t addr_len = found->ai_addrlen;
    int family = found->ai_family;
    freeaddrinfo(found);

    auto close_listener = [&s] {
        if (s.listener >= 0) close(s.listener);
        if (s.accept_wake >= 0) close(s.accept_wake);
        s.listener = s.accept_wake = -1;
    };
    s.listener = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    s.accept_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int on = 1;
    if (s.listener >= 0) setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (s.listener >= 0 && family == AF_INET6)
        setsockopt(s.listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (s.listener < 0 || s.accept_wake < 0 ||
        bind(s.listener, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 ||
        listen(s.listener, SOMAXCONN) != 0) {
        s.log("error",
              "cannot listen on " + o.bind + ":" + std::to_string(o.port) + ": " + std::strerror(errno));
        close_listener();
        return false;
    }
    sockaddr_storage bound{};
    socklen_t bound_len = sizeof bound;
    getsockname(s.listener, reinterpret_cast<sockaddr*>(&bound), &bound_len);
    s.bound_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME |
                     MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
    // The system's stop signal is ours to handle; MHD itself never needs SIGPIPE (it sends with
    // MSG_NOSIGNAL), and the process ignores it.
    s.watch_stop = false;
    const int socket_threads = o.io_threads > 0 ? o.io_threads : default_socket_threads();
    s.open_on_thread.assign(static_cast<size_t>(socket_threads), 0);
    for (int i = 0; i < socket_threads; ++i) {
        // The limits per address and in all are counted by the front, over every socket thread.
        MHD_Daemon* d = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &impl::on_request, &s,                                   //
            // The logger first: MHD reports the options it reads before it through its own.
            MHD_OPTION_EXTERNAL_LOGGER, &impl::on_mhd_log, &s,                                   //
            MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(std::max(1, o.max_connections)),  //
            MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(std::max(1, o.idle_seconds)),   //
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, o.connection_memory,                             //
            MHD_OPTION_NOTIFY_COMPLETED, &impl::on_completed, &s,                                //
            MHD_OPTION_NOTIFY_CONNECTION, &impl::on_connection, &s,                              //
            MHD_OPTION_END);
        if (!d) {
            s.log("error", "cannot start serving on " + o.bind + ":" + std::to_string(o.port));
            for (MHD_Daemon* started : s.daemons) MHD_stop_daemon(started);
            s.daemons.clear();
            close_listener();
            return false;
        }
        s.daemons.push_back(d);
    }
    s.acceptor = std::thread([&s] { s.accept_loop(); });
    s.watcher = std::thread([&s] { s.watch_loop(); });
    s.stopping = false;
    for (int i = 0; i < std::max(1, o.threads); ++i) {
        s.short_lane.workers.emplace_back([&s] { s.work_loop(s.short_lane); });
        s.slow_lane.workers.emplace_back([&s] { s.work_loop(s.slow_lane); });
    }
    return true;
}

void http_front::stop() {
    impl& s = *impl_;
    if (s.daemons.empty()) return;
    // No new connections; requests still waiting for a worker are answered 503, running handlers
    // finish; then every connection is closed, whatever its client is doing.
    uint64_t one = 1;
    ssize_t woke = write(s.accept_wake, &one, sizeof one);  // cannot fail: one write never fills it
    (void)woke;
    if (s.acceptor.joinable()) s.acceptor.join();
    close(s.listener);
    close(s.accept_wake);
    s.listener = s.accept_wake = -1;
    {
        std::lock_guard<std::mutex> lock(s.jobs_mutex);
        s.stopping = true;
    }
    for (impl::lane* l : {&s.short_lane, &s.slow_lane}) {
        l->ready.notify_all();
        for (auto& w : l->workers) w.join();
        l->workers.clear();
    }
    {
        // Resumed connections send their answers on the socket threads; MHD must hold no suspended
        // connection when it stops.
        std::unique_lock<std::mutex> lock(s.jobs_mutex);
        s.handed_over_done.wait_for(lock, std::chrono::seconds(2), [&s] { return s.handed_over == 0; });
        // Answers still owed from elsewhere (a write stuck behind a lock): 503, so the client
        // retries; the late answer then finds its request done.
        std::vector<std::shared_ptr<http_later::slot>> late;
        for (const auto& [raw, slot] : s.owed) late.push_back(slot);
        lock.unlock();
        for (const auto& slot : late) {
            http_response res;
            s.answer_error(*slot->req, res, 503);
            http_later(slot).answer(std::move(res));
        }
        lock.lock();
        s.handed_over_done.wait_for(lock, std::chrono::seconds(1), [&s] { return s.handed_over == 0; });
    }
    for (MHD_Daemon* d : s.daemons) MHD_stop_daemon(d);
    s.daemons.clear();
    {
        std::lock_guard<std::mutex> lock(s.admit_mutex);
        s.admitted.clear();
        s.open_per_address.clear();
        s.open_total = 0;
    }
    {
        std::lock_guard<std::mutex> lock(s.watch_mutex);
        s.watch_stop = true;
    }
    s.watch_wake.notify_all();
    if (s.watcher.joinable()) s.watcher.join();
}

}  // namespace titlebackend
