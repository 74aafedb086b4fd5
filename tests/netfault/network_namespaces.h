// Network namespaces a test makes for itself, joined by a virtual wire whose delay and loss the
// test sets: a namespace is held open by a child process (no name under /run/netns, so nothing
// outlives the test: when the holder dies, with the test or at teardown, the namespace and every
// interface in it go with it). A wire is a tap interface in each namespace, their frames carried
// between the two by vde_plug through wirefilter (the delay; this kernel has no netem); loss is an
// nftables rule on the server's side.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "child_process.h"

namespace testing_netfault {

using testing_support::child_options;
using testing_support::child_process;
using testing_support::run_command;

class network_namespace {
  public:
    // Check refused() before use: without the rights to make namespaces, nothing here works.
    network_namespace() {
        int ready[2];
        if (pipe(ready) != 0) {
            error_ = "pipe failed";
            return;
        }
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) {
            error_ = "fork failed";
            return;
        }
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(1);
            close(ready[0]);
            int result = unshare(CLONE_NEWNET) == 0 ? 0 : errno;
            if (write(ready[1], &result, sizeof result) != sizeof result) _exit(1);
            close(ready[1]);
            if (result != 0) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        int result = -1;
        if (read(ready[0], &result, sizeof result) != sizeof result) result = EIO;
        close(ready[0]);
        if (result != 0) {
            error_ = std::string("unshare(CLONE_NEWNET): ") + std::strerror(result);
            stop();
            return;
        }
        path_ = "/proc/" + std::to_string(pid_) + "/ns/net";
        std::string out;
        if (ip({"link", "set", "lo", "up"}, &out) != 0) error_ = "cannot bring lo up: " + out;
    }
    ~network_namespace() { stop(); }
    network_namespace(const network_namespace&) = delete;
    network_namespace& operator=(const network_namespace&) = delete;

    // Why the namespace could not be made; empty when it was.
    const std::string& refused() const { return error_; }
    const std::string& path() const { return path_; }

    int ip(std::vector<std::string> args, std::string* out = nullptr) const {
        args.insert(args.begin(), "ip");
        return run_command(args, out, path_);
    }
    int run(const std::vector<std::string>& argv, std::string* out = nullptr) const {
        return run_command(argv, out, path_);
    }
    child_process start(const std::vector<std::string>& argv, const std::string& log) const {
        child_options o;
        o.netns = path_;
        o.output = log;
        return child_process(argv, o);
    }

  private:
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string path_;
    std::string error_;
};

// Ethernet between two namespaces through wirefilter: `delay_ms` each way. Addresses are set by
// the caller on the tap named `name` in each namespace.
class delayed_wire {
  public:
    delayed_wire(const network_namespace& left, const network_namespace& right, const std::string& name,
                 int delay_ms, const std::string& log) {
        child_options o;
        o.output = log;
        plumbing_ = child_process(
            {"dpipe", "nsenter", "--net=" + left.path(), "vde_plug", "tap://" + name, "=", "wirefilter", "-d",
             std::to_string(delay_ms), "=", "nsenter", "--net=" + right.path(), "vde_plug", "tap://" + name},
            o);
        // vde_plug makes the taps once it runs.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (left.ip({"link", "show", name}) == 0 && right.ip({"link", "show", name}) == 0) {
                up_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool up() const { return up_; }

  private:
    child_process plumbing_;
    bool up_ = false;
};

// Runs `f` on a thread of its own inside `ns`: sockets it makes belong to that namespace.
template <typename F>
void inside(const network_namespace& ns, F&& f) {
    std::thread t([&] {
        int fd = open(ns.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0) f();
        if (fd >= 0) close(fd);
    });
    t.join();
}

// Round trips of UDP datagrams from `from` to an echo in `to` at `address`; the shortest, in
// milliseconds, or -1 when none came back.
inline double shortest_round_trip(const network_namespace& from, const network_namespace& to,
                                  const char* address, int probes) {
    int echo = -1, probe = -1;
    inside(to, [&] { echo = socket(AF_INET, SOCK_DGRAM, 0); });
    inside(from, [&] { probe = socket(AF_INET, SOCK_DGRAM, 0); });
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(40999);
    inet_pton(AF_INET, address, &a.sin_addr);
    double best = -1;
    if (echo >= 0 && probe >= 0 && bind(echo, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        for (int i = 0; i < probes; ++i) {
            auto sent = std::chrono::steady_clock::now();
            char byte = static_cast<char>(i);
            sendto(probe, &byte, 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{echo, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) continue;
            sockaddr_in back{};
            socklen_t len = sizeof back;
            char got = 0;
            if (recvfrom(echo, &got, 1, 0, reinterpret_cast<sockaddr*>(&back), &len) != 1) continue;
            sendto(echo, &got, 1, 0, reinterpret_cast<sockaddr*>(&back), len);
            pollfd q{probe, POLLIN, 0};
            if (poll(&q, 1, 2000) <= 0 || recv(probe, &got, 1, 0) != 1) continue;
            double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
            if (best < 0 || ms < best) best = ms;
        }
    }
    if (echo >= 0) close(echo);
    if (probe >= 0) close(probe);
    return best;
}

}  // namespace testing_netfault
