// A real PostgreSQL server of this test process: a fresh cluster in a temporary folder, listening only
// on a unix socket in that folder, started on first use and stopped when the process ends (also when
// it dies: the server is its child and gets the parent-death signal). PostgreSQL refuses to run as
// root, so under root the cluster belongs to the postgres system user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <pqxx/pqxx>
#include <stdexcept>
#include <string>

namespace testing_backend {

class postgres_server {
  public:
    static postgres_server& shared() {
        static postgres_server instance;
        return instance;
    }

    // A new empty database on the server, as a URL the backend takes.
    std::string fresh_database() {
        static std::atomic<int> counter{0};
        std::string name = "t" + std::to_string(counter++);
        pqxx::connection admin(url("postgres"));
        pqxx::nontransaction n(admin);
        n.exec("CREATE DATABASE " + name);  // the name is this function's own, never a test's input
        return url(name);
    }

    std::string url(const std::string& database) const {
        return "postgresql:///" + database + "?host=" + dir_ + "&port=" + std::to_string(port) +
               "&user=postgres";
    }

    postgres_server(const postgres_server&) = delete;
    postgres_server& operator=(const postgres_server&) = delete;

  private:
    static constexpr int port = 5432;  // only names the socket file; nothing listens on TCP

    postgres_server() {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvane-pg-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        if (geteuid() == 0) {
            passwd* pw = getpwnam("postgres");
            if (!pw) throw std::runtime_error("running as root needs the postgres system user");
            if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
            as_user_ = "runuser -u postgres -- ";
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
        }
        std::string bin = bindir();
        run(bin + "/initdb -D '" + dir_ +
                "/data' --auth=trust --username=postgres --no-sync -E UTF8 --no-locale",
            "initdb");
        start(bin + "/postgres");
    }

    void start(const std::string& program) {
        // Everything the child needs is made before fork: a child of a threaded process may not allocate.
        std::string data = dir_ + "/data", log = dir_ + "/log", p = std::to_string(port);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            if (uid_ != 0) {
                if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(127);
            }
            // Set after the change of user, which clears it. SIGINT is the server's fast shutdown.
            prctl(PR_SET_PDEATHSIG, SIGINT);
            execl(program.c_str(), program.c_str(), "-D", data.c_str(), "-k", dir_.c_str(), "-p", p.c_str(),
                  "-c", "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                  "full_page_writes=off", static_cast<char*>(nullptr));
            _exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            try {
                pqxx::connection probe(url("postgres"));
                break;
            } catch (const pqxx::broken_connection&) {
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("the PostgreSQL server exited; see " + log);
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the PostgreSQL server did not come up; see " + log);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    ~postgres_server() {
        if (pid_ > 0) {
            kill(pid_, SIGINT);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Debian keeps the server programs under /usr/lib/postgresql/<major>/bin, newest wins.
    static std::string bindir() {
        std::string best;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            auto candidate = e.path() / "bin";
            if (std::filesystem::exists(candidate / "initdb") && candidate.string() > best)
                best = candidate.string();
        }
        if (best.empty()) throw std::runtime_error("no PostgreSQL server programs under /usr/lib/postgresql");
        return best;
    }

    void run(const std::string& command, const char* what) {
        if (std::system((as_user_ + command + quiet).c_str()) != 0)
            throw std::runtime_error(std::string(what) + " failed; see " + dir_ + "/log");
    }

    static constexpr const char* quiet = " >/dev/null 2>&1 </dev/null";
    std::string dir_;
    std::string as_user_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testing_backend
