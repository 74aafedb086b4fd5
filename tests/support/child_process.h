// A program the test runs as its child: started with fork/exec, optionally inside another network
// namespace, its output sent to a file, and ended when the object goes (SIGKILL unless stopped
// before) or when the test process dies (the parent-death signal).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct child_options {
    std::string output = "/dev/null";  // standard output and error go here (appended)
    std::string netns;                 // a /proc/PID/ns/net path to run in; empty: the test's own
    int input = -1, output_fd = -1;    // when set, standard input and output come from these
    std::vector<std::string> env;      // NAME=VALUE added to the environment
    int nice = 0;                      // scheduling priority (negative: ahead of others; needs root)
};

class child_process {
  public:
    child_process() = default;
    child_process(const std::vector<std::string>& argv, const child_options& o = {}) { start(argv, o); }
    ~child_process() { kill_now(); }
    child_process(child_process&& other) noexcept : pid_(other.pid_), status_(other.status_) {
        other.pid_ = -1;
    }
    child_process& operator=(child_process&& other) noexcept {
        if (this != &other) {
            kill_now();
            pid_ = other.pid_;
            status_ = other.status_;
            other.pid_ = -1;
        }
        return *this;
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    void start(const std::vector<std::string>& argv, const child_options& o = {}) {
        kill_now();
        // All that the child needs is made before fork: a child of a threaded process may not allocate.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        for (const auto& e : o.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int ns = -1;
        if (!o.netns.empty()) {
            ns = open(o.netns.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) throw std::runtime_error("cannot open " + o.netns);
        }
        int out = open(o.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(126);
            setpgid(0, 0);  // its own group: the test ends it and whatever it started in one signal
            if (ns >= 0 && setns(ns, CLONE_NEWNET) != 0) _exit(125);
            if (o.nice != 0) setpriority(PRIO_PROCESS, 0, o.nice);  // best effort
            if (o.input >= 0) dup2(o.input, 0);
            if (o.output_fd >= 0) dup2(o.output_fd, 1);
            if (out >= 0) {
                if (o.output_fd < 0) dup2(out, 1);
                dup2(out, 2);
            }
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
        if (ns >= 0) close(ns);
        if (out >= 0) close(out);
        setpgid(pid_, pid_);
    }

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Sends `sig` to the child's whole group.
    void signal(int sig) {
        if (pid_ > 0) ::kill(-pid_, sig);
    }
    // Waits up to `limit` for the child to end; its wait status, or nullopt if it is still running.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }
    // SIGTERM, then SIGKILL if it has not ended within `grace`.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(10)) {
        signal(SIGTERM);
        auto s = wait_for(grace);
        if (!s) kill_now();
        return s;
    }
    void kill_now() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
        pid_ = -1;
    }
    int status() const { return status_; }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// Runs a command to its end; its exit code (-1 when it did not end normally), output in `output`.
inline int run_command(const std::vector<std::string>& argv, std::string* output = nullptr,
                       const std::string& netns = {}) {
    char path[] = "/tmp/torvane-cmd-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    close(fd);
    child_options o;
    o.output = path;
    o.netns = netns;
    int status = 0;
    {
        child_process c(argv, o);
        auto s = c.wait_for(std::chrono::seconds(60));
        if (!s) {
            unlink(path);
            return -1;
        }
        status = *s;
    }
    if (output) {
        output->clear();
        if (FILE* f = fopen(path, "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) output->append(buf, n);
            fclose(f);
        }
    }
    unlink(path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
