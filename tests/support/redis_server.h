// A real Redis server for a test: redis-server from the Debian package, in a temporary folder of its
// own, listening on a unix socket there (and, when asked, on a loopback port the system picks),
// keeping nothing on disk. It is this process's child: it stops with the object, and the
// parent-death signal stops it if the test process dies first. That signal follows the *thread*
// that forked, so create the server on a thread that outlives its use (the test's main thread).
//
//   testing_redis::redis_server redis;              // unix socket, no password
//   redis::client c(redis.url());
//   testing_redis::redis_server guarded({.password = "pw", .tcp = true});
//   guarded.kill();    // gone at once, as a crashed server
//   guarded.start();   // back on the same address, empty
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "redis_client.h"

namespace testing_redis {

struct redis_settings {
    std::string password;  // empty: no AUTH needed
    bool tcp = false;      // also listen on 127.0.0.1 at a system-chosen port
};

class redis_server {
  public:
    using settings = redis_settings;

    explicit redis_server(settings s = {}) : settings_(std::move(s)) {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvane-redis-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        start();
    }

    ~redis_server() {
        kill();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    redis_server(const redis_server&) = delete;
    redis_server& operator=(const redis_server&) = delete;

    // One server for the whole test process, for suites that only need somewhere to keep state.
    static redis_server& shared() {
        static redis_server instance;
        return instance;
    }

    // The address as the backend takes it, password included.
    std::string url() const {
        std::string creds = settings_.password.empty() ? "" : ":" + settings_.password + "@";
        return "unix://" + creds + socket_path();
    }
    // The loopback TCP address (only with settings::tcp).
    std::string tcp_url() const {
        std::string creds = settings_.password.empty() ? "" : ":" + settings_.password + "@";
        return "redis://" + creds + "127.0.0.1:" + std::to_string(port_);
    }
    int port() const { return port_; }
    std::string socket_path() const { return dir_ + "/redis.sock"; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Ends the server at once (SIGKILL), as a crash would; everything it held is gone.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Starts the server (again) on the same address, empty. Throws when it does not come up.
    void start() {
        if (pid_ > 0) return;
        for (int attempt = 0;; ++attempt) {
            if (settings_.tcp && (port_ == 0 || attempt > 0)) port_ = free_loopback_port();
            write_config();
            if (launch()) return;
            if (!settings_.tcp || attempt >= 4)
                throw std::runtime_error("redis-server did not come up; see " + dir_ + "/log");
        }
    }

  private:
    void write_config() {
        std::string path = dir_ + "/redis.conf";
        {
            std::ofstream conf(path, std::ios::trunc);
            conf << "port " << (settings_.tcp ? port_ : 0) << "\n"
                 << "bind 127.0.0.1\n"
                 << "unixsocket " << socket_path() << "\n"
                 << "unixsocketperm 700\n"
                 << "dir " << dir_ << "\n"
                 << "save \"\"\n"
                 << "appendonly no\n"
                 << "daemonize no\n"
                 << "logfile \"\"\n"
                 << "databases 16\n";
            if (!settings_.password.empty()) conf << "requirepass " << settings_.password << "\n";
        }
        chmod(path.c_str(), 0600);  // it may hold the password
    }

    bool launch() {
        // Everything the child needs is made before fork: a child of a threaded process may not allocate.
        std::string conf = dir_ + "/redis.conf", log = dir_ + "/log";
        std::error_code ec;
        std::filesystem::remove(socket_path(), ec);
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);  // the parent died before the signal was armed
            execl(program, program, conf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        redis::options quick;
        quick.connect_timeout = std::chrono::milliseconds(200);
        quick.command_timeout = std::chrono::milliseconds(500);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (std::filesystem::exists(socket_path())) {
                try {
                    redis::client probe(url(), quick);
                    if (probe.command({"PING"}).str() == "PONG") return true;
                } catch (const redis::error&) {
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static int free_loopback_port() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) throw std::runtime_error("socket failed");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(fd);
            throw std::runtime_error("no free loopback port");
        }
        close(fd);
        return ntohs(a.sin_port);
    }

    static constexpr const char* program = "/usr/bin/redis-server";
    settings settings_;
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testing_redis
