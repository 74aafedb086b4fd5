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
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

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
        // The wire stands for the network, not for this machine: on a busy machine its frames
        // must not wait for a turn on a processor as well.
        o.nice = -15;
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

// What the test programs leave behind, and the faults the tests set.

inline std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How the first match of a bot client ended, as its bot logged it ("won", "lost", "draw",
// "noconnection" or "disconnected"), or empty while it has not ended.
inline std::string first_outcome(const std::string& log) {
    const std::string mark = "Bot; Match over: ";
    std::istringstream lines(read_text(log));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(mark, 0) == 0) return line.substr(mark.size());
    return {};
}

class temp_folder {
  public:
    temp_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvane-netfault-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~temp_folder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Drops `percent` of what enters and leaves through `device`, counting what it dropped.
inline std::string loss_rules(const std::string& device, int percent) {
    std::string p = std::to_string(percent);
    return "table inet netfault {\n"
           "  chain incoming {\n"
           "    type filter hook input priority 0; policy accept;\n"
           "    iifname \"" +
           device + "\" numgen random mod 100 < " + p +
           " counter drop\n"
           "  }\n"
           "  chain outgoing {\n"
           "    type filter hook output priority 0; policy accept;\n"
           "    oifname \"" +
           device + "\" numgen random mod 100 < " + p +
           " counter drop\n"
           "  }\n"
           "}\n";
}

// The packets the loss rules dropped so far, in both directions.
inline long dropped_packets(const network_namespace& ns) {
    std::string out;
    if (ns.run({"nft", "list", "table", "inet", "netfault"}, &out) != 0) return -1;
    long total = 0;
    for (size_t at = out.find("packets "); at != std::string::npos; at = out.find("packets ", at + 8))
        total += std::atol(out.c_str() + at + 8);
    return total;
}

// Waits until both bot clients logged their first match result (or `limit` passed, or a server
// in `servers` ended); the two results, empty for a client that finished no match.
inline std::pair<std::string, std::string> play_out(const temp_folder& dir,
                                                    std::vector<child_process*> servers,
                                                    std::chrono::seconds limit, std::string* died = nullptr) {
    std::string a, b;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while ((a.empty() || b.empty()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (a.empty()) a = first_outcome(dir / "client0.log");
        if (b.empty()) b = first_outcome(dir / "client1.log");
        for (size_t i = 0; i < servers.size(); ++i)
            if (!servers[i]->running()) {
                if (died) *died = "server " + std::to_string(i) + " ended";
                return {a, b};
            }
    }
    return {a, b};
}

// Two headless bots of the real client program, hard level, on the services at `host`.
inline std::vector<child_process> start_bots(const network_namespace& ns, const temp_folder& dir,
                                             const std::string& host) {
    std::vector<child_process> clients;
    for (int i = 0; i < 2; ++i) {
        std::string n = std::to_string(i);
        clients.push_back(
            ns.start({TORVANE_CLIENT_PROGRAM, "--headless", "--bot", "--bot-level", "hard", "--server", host,
                      "--rooms-port", "5055", "--http-port", "8080", "--data-dir", dir / ("client" + n),
                      "--seed", std::to_string(17 + i), "--log", "--seconds", "170"},
                     dir / ("client" + n + ".log")));
    }
    return clients;
}

// A match both clients played to its end: each reached a result screen of a finished duel (a win,
// a loss or a draw), not one of a lost connection. The two need not be each other's mirror: the
// client that throws decides its own hits, so two knives that kill at the same moment, each seen
// first by its thrower, are a win on both sides.
inline bool played_to_the_end(const std::pair<std::string, std::string>& r) {
    auto played = [](const std::string& o) { return o == "won" || o == "lost" || o == "draw"; };
    return played(r.first) && played(r.second);
}

// Two namespaces of the test's own joined by a wire that delays every frame `delay_ms` each way,
// with nftables on the right-hand side dropping `loss_percent` of what enters and leaves it. The
// left end is 10.199.0.1, the right end 10.199.0.2: addresses that exist only on this wire.
class faulty_link {
  public:
    faulty_link(const std::string& folder, int delay_ms, int loss_percent) {
        if (!left.refused().empty() || !right.refused().empty()) {
            skip =
                "this machine does not let the test make network namespaces (needs root or CAP_SYS_ADMIN "
                "and CAP_NET_ADMIN): " +
                (left.refused().empty() ? right.refused() : left.refused());
            return;
        }
        if (int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC); tun < 0) {
            skip = std::string("no tap devices here (/dev/net/tun: ") + std::strerror(errno) + ")";
            return;
        } else {
            close(tun);
        }
        if (right.run({"nft", "list", "tables"}) != 0) {
            skip = "nftables does not work in a namespace here (a kernel without nf_tables?)";
            return;
        }
        wire_ = std::make_unique<delayed_wire>(left, right, "tv0", delay_ms, folder + "/wire.log");
        if (!wire_->up()) {
            error = "the wire did not come up: " + read_text(folder + "/wire.log");
            return;
        }
        std::string out;
        if (left.ip({"addr", "add", "10.199.0.1/24", "dev", "tv0"}, &out) != 0 ||
            right.ip({"addr", "add", "10.199.0.2/24", "dev", "tv0"}, &out) != 0 ||
            left.ip({"link", "set", "tv0", "up"}, &out) != 0 ||
            right.ip({"link", "set", "tv0", "up"}, &out) != 0) {
            error = "cannot address the wire: " + out;
            return;
        }
        std::ofstream(folder + "/loss.nft") << loss_rules("tv0", loss_percent);
        if (right.run({"nft", "-f", folder + "/loss.nft"}, &out) != 0)
            error = "nft refused the rules: " + out;
    }

    network_namespace left, right;
    std::string skip;   // not empty: this machine cannot run the test, and why
    std::string error;  // not empty: the set-up failed

  private:
    std::unique_ptr<delayed_wire> wire_;
};

}  // namespace testing_netfault
