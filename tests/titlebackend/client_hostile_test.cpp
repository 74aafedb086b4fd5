// The game's HTTP client against servers that misbehave on purpose: one that resets every
// connection while the request is still being written, and ones that answer a gibibyte. The client
// reports an error for that request and lives on, holding no more of an answer than its cap.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "backend_fixture.h"
#include "services/backend/backend_client.h"
#include "services/backend/http_worker.h"

namespace testing_backend {
namespace {

// A TCP listener on loopback whose every connection is handed to `serve` on the listener's thread.
class hostile_server {
  public:
    explicit hostile_server(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 16);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                serve_(c);
                close(c);
            }
        });
    }
    ~hostile_server() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    int port = 0;

  private:
    std::function<void(int)> serve_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs one request on a worker thread, as the game's clients do, and waits for its outcome.
services::http_answer on_worker(std::function<services::http_answer(services::http_session&)> request) {
    services::http_worker worker;
    services::http_answer got;
    bool done = false;
    worker.submit([&](services::http_session& s) -> services::http_worker::completion {
        auto a = request(s);
        return [&got, &done, a] {
            got = a;
            done = true;
        };
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < until) {
        worker.wait(std::chrono::milliseconds(20));
        worker.poll();
    }
    EXPECT_TRUE(done);
    return got;
}

TEST(hostile_servers, a_connection_reset_while_the_request_is_written_fails_that_request_only) {
    hostile_server reset([](int fd) {
        linger now{1, 0};  // close with a reset, not an orderly end
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    });
    // Far more than the socket buffers hold, so the writes go on after the reset.
    std::string big(8u << 20, 'x');
    auto a = on_worker([&](services::http_session& s) {
        return s.post_json(reset.url("/Client/UpdatePlayerStatistics"), big);
    });
    EXPECT_EQ(a.status, 0);
    EXPECT_FALSE(a.error.empty());
}

TEST(hostile_servers, a_broken_pipe_on_a_worker_thread_is_an_error_of_that_write) {
    // What the request's write meets when the server has gone at the wrong moment: the other end
    // of the stream is closed. The signal that would end the process stays blocked on the worker.
    services::http_worker worker;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);
    int error = 0;
    bool done = false;
    worker.submit([&](services::http_session&) -> services::http_worker::completion {
        ssize_t n = ::write(fds[0], "x", 1);  // a plain write, as the HTTP library's sends are
        int e = n < 0 ? errno : 0;
        return [&, e] {
            error = e;
            done = true;
        };
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < until) {
        worker.wait(std::chrono::milliseconds(20));
        worker.poll();
    }
    close(fds[0]);
    EXPECT_TRUE(done);
    EXPECT_EQ(error, EPIPE);
}

struct flood_case {
    const char* name;
    const char* head;  // the answer's status line and headers
};

TEST(hostile_servers, an_answer_of_a_gibibyte_is_cut_off_at_the_cap) {
    const flood_case cases[] = {
        {"announced",
         "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\nContent-Type: application/json\r\n\r\n"},
        {"unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n\r\n"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
    };
    for (const auto& c : cases) {
        std::atomic<size_t> sent{0};
        hostile_server flood([&](int fd) {
            char buf[4096];
            (void)!recv(fd, buf, sizeof buf, 0);
            std::string head = c.head;
            send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            bool chunked = head.find("chunked") != std::string::npos;
            std::string chunk(64 * 1024, '0');
            if (chunked) chunk = "10000\r\n" + chunk + "\r\n";
            // Until the client hangs up, or a gibibyte has gone.
            while (sent < (1u << 30)) {
                ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
        });
        services::http_options small;
        auto a =
            on_worker([&](services::http_session& s) { return s.get(flood.url("/Client/GetTitleData")); });
        EXPECT_EQ(a.status, 0) << c.name;
        EXPECT_NE(a.error.find("larger than"), std::string::npos) << c.name << ": " << a.error;
        EXPECT_TRUE(a.body.empty()) << c.name;
        // The client hung up near its cap; the rest never left the server.
        EXPECT_LT(sent.load(), small.max_answer_bytes + (32u << 20)) << c.name;
    }
}

TEST(hostile_servers, the_backend_client_reports_a_flooding_server_as_an_error) {
    hostile_server flood([](int fd) {
        char buf[4096];
        (void)!recv(fd, buf, sizeof buf, 0);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n";
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        std::string chunk(64 * 1024, '{');
        for (int i = 0; i < 4096 && send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0; ++i) {
        }
    });
    services::backend_client backend(flood.url(""), "torvane");
    int results = 0, errors = 0;
    backend.login_with_custom_id(
        "device-1", true, {}, [&](const services::login_result&) { ++results; },
        [&](const services::backend_error&) { ++errors; });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (results + errors == 0 && std::chrono::steady_clock::now() < until) {
        backend.wait(std::chrono::milliseconds(20));
        backend.poll();
    }
    EXPECT_EQ(results, 0);
    EXPECT_EQ(errors, 1);
}

}  // namespace
}  // namespace testing_backend
