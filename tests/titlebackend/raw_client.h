// Plain TCP sockets for playing a hostile client: connect from a chosen loopback address, send part
// of a request, say nothing, and see whether the server has closed the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace testing_backend {

// Makes the socket's connections come from `source` (any 127.x.y.z works on loopback).
inline bool bind_source(int fd, const char* source) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

class raw_socket {
  public:
    raw_socket(int port, const char* source = nullptr) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return;
        if (source && !bind_source(fd_, source)) {
            close_now();
            return;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close_now();
    }
    ~raw_socket() { close_now(); }
    raw_socket(raw_socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    raw_socket(const raw_socket&) = delete;
    raw_socket& operator=(const raw_socket&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send_text(const std::string& text) {
        return fd_ >= 0 &&
               ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // True when the server has closed (or reset) the connection within `wait_ms`; data it sent
    // before closing is read and kept in received().
    bool closed_by_server(int wait_ms) {
        if (fd_ < 0) return true;
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, wait_ms) > 0) {
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
            if (n > 0) received_.append(buf, static_cast<size_t>(n));
        }
        return false;
    }
    // Reads until received() holds `text` `count` times (true), the server closes, or `wait_ms` pass.
    bool await_text(const std::string& text, int count, int wait_ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (occurrences(text) < count) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (fd_ < 0 || left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return occurrences(text) >= count;
            if (n > 0) received_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    int occurrences(const std::string& text) const {
        int n = 0;
        for (size_t at = received_.find(text); at != std::string::npos; at = received_.find(text, at + 1)) ++n;
        return n;
    }
    const std::string& received() const { return received_; }

  private:
    void close_now() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::string received_;
};

}  // namespace testing_backend
