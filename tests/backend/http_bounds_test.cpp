// The game's HTTP client against servers that never finish an answer: endless headers, too many
// headers, a body trickled a byte at a time. Each request fails like a lost connection, soon, holding
// no more than its bounds; and a client whose request is stalled stops at once when told to.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/backend/backend_client.h"
#include "services/backend/http_worker.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// A TCP listener on loopback; each connection is handed to `serve` on a thread of its own, with a
// flag that turns true when the server is shutting down.
class raw_server {
  public:
    using handler = std::function<void(int fd, const std::atomic<bool>& stopping)>;
    explicit raw_server(handler serve) : serve_(std::move(serve)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accepter_ = std::thread([this] {
            while (!stopping_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                ++connections;
                std::lock_guard<std::mutex> l(m_);
                serving_.emplace_back([this, c] {
                    serve_(c, stopping_);
                    ::close(c);
                });
            }
        });
    }
    ~raw_server() {
        stopping_ = true;
        accepter_.join();
        for (auto& t : serving_) t.join();
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    std::atomic<int> connections{0};

  private:
    handler serve_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex m_;
    std::thread accepter_;
    std::vector<std::thread> serving_;
};

// Reads the request's head (up to the blank line).
void read_request(int fd) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        got.append(buf, static_cast<size_t>(n));
    }
}

bool send_all(int fd, const std::string& s) {
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

// Runs one request on a worker thread, as the game's clients do, and waits for its outcome.
services::http_answer on_worker(const services::http_options& options,
                                std::function<services::http_answer(services::http_session&)> request) {
    services::http_worker worker(options);
    services::http_answer got;
    bool done = false;
    worker.submit([&](services::http_session& s) -> services::http_worker::completion {
        auto a = request(s);
        return [&got, &done, a] {
            got = a;
            done = true;
        };
    });
    auto until = steady::now() + 120s;
    while (!done && steady::now() < until) {
        worker.wait(20ms);
        worker.poll();
    }
    EXPECT_TRUE(done);
    return got;
}

TEST(http_bounds, endless_headers_end_the_request_near_the_header_bound) {
    struct flood_case {
        const char* name;
        std::string piece;  // sent over and over after the status line
    };
    const flood_case cases[] = {
        {"header lines", "X-Padding: " + std::string(4000, 'p') + "\r\n"},
        {"one line without end", std::string(4096, 'q')},
    };
    for (const auto& c : cases) {
        std::atomic<size_t> sent{0};
        // A cap on the server's side only so that a client without bounds does not run for ever.
        const size_t cap = 64u << 20;
        raw_server flood([&](int fd, const std::atomic<bool>& stopping) {
            read_request(fd);
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
            while (!stopping && sent < cap) {
                ssize_t n = ::send(fd, c.piece.data(), c.piece.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
        });
        services::http_options options;
        auto a = on_worker(options, [&](services::http_session& s) { return s.get(flood.url("/Client/GetTitleData")); });
        EXPECT_EQ(a.status, 0) << c.name;
        EXPECT_NE(a.error.find("headers"), std::string::npos) << c.name << ": " << a.error;
        // The client hung up close to its bound; what went beyond it is what the sockets' buffers hold.
        EXPECT_LT(sent.load(), options.max_header_bytes + (32u << 20)) << c.name;
    }
}

TEST(http_bounds, an_answer_of_too_many_headers_is_refused) {
    raw_server many([](int fd, const std::atomic<bool>&) {
        read_request(fd);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
        for (int i = 0; i < 300; ++i) head += "X-" + std::to_string(i) + ": 1\r\n";
        send_all(fd, head + "\r\n{}");
    });
    auto a = on_worker({}, [&](services::http_session& s) { return s.get(many.url("/")); });
    EXPECT_EQ(a.status, 0);
    EXPECT_NE(a.error.find("more than 100 headers"), std::string::npos) << a.error;

    // The same server with few headers is an ordinary answer: the bounds leave real ones alone.
    raw_server few([](int fd, const std::atomic<bool>&) {
        read_request(fd);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
        for (int i = 0; i < 40; ++i) head += "X-" + std::to_string(i) + ": " + std::string(200, 'v') + "\r\n";
        send_all(fd, head + "\r\n{}");
    });
    auto b = on_worker({}, [&](services::http_session& s) { return s.get(few.url("/")); });
    EXPECT_EQ(b.status, 200) << b.error;
    EXPECT_EQ(b.body, "{}");
}

// Headers at once, then the body a byte at a time, each well within the read timeout.
raw_server::handler trickle(std::chrono::milliseconds every) {
    return [every](int fd, const std::atomic<bool>& stopping) {
        read_request(fd);
        if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n"))
            return;
        while (!stopping) {
            if (!send_all(fd, " ")) return;
            for (auto until = steady::now() + every; !stopping && steady::now() < until;)
                std::this_thread::sleep_for(10ms);
        }
    };
}

TEST(http_bounds, a_trickled_body_fails_by_the_requests_deadline) {
    raw_server slow(trickle(200ms));
    services::http_options options;
    options.deadline = 1500ms;  // the read timeout stays at its 10 s, which a trickle never meets
    auto a = on_worker(options, [&](services::http_session& s) {
        return s.post_json(slow.url("/Client/LoginWithCustomID"), "{}");
    });
    EXPECT_EQ(a.status, 0);
    EXPECT_NE(a.error.find("no whole answer within 1.5 s"), std::string::npos) << a.error;

    // The game's client reports it as a connection error, which its login retries at its pace.
    services::client_options co;
    co.deadline = 1500ms;
    services::backend_client backend(slow.url(""), "torvane", co);
    std::vector<services::backend_error> errors;
    backend.login_with_custom_id("0123456789abcdef0123456789abcdef", true, {}, [](const services::login_result&) {},
                                 [&](const services::backend_error& e) { errors.push_back(e); });
    for (auto until = steady::now() + 120s; errors.empty() && steady::now() < until;) {
        backend.wait(20ms);
        backend.poll();
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].name, "ConnectionError");
    EXPECT_EQ(errors[0].http_status, 0);
}

TEST(http_bounds, a_client_with_a_stalled_request_stops_without_waiting_for_it) {
    raw_server slow(trickle(1000ms));
    // The default deadline: stopping must not wait for it.
    auto backend = std::make_unique<services::backend_client>(slow.url(""), "torvane");
    bool answered = false;
    backend->login_with_custom_id("0123456789abcdef0123456789abcdef", true, {},
                                  [&](const services::login_result&) { answered = true; },
                                  [&](const services::backend_error&) { answered = true; });
    for (auto until = steady::now() + 60s; slow.connections == 0 && steady::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(slow.connections, 1);
    std::this_thread::sleep_for(300ms);  // into the body's trickle
    auto before = steady::now();
    backend.reset();
    auto took = steady::now() - before;
    EXPECT_FALSE(answered);
    EXPECT_LT(took, 10s) << "the stop waited on the stalled request";
}

}  // namespace
