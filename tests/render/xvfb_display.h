// A display for window tests: the one in DISPLAY when it opens, else a private Xvfb started for
// this process (it picks a free display number itself) and stopped at exit. Mesa's software
// renderer draws, so results do not depend on a graphics card.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_display {

class xvfb {
public:
    static xvfb& get() {
        static xvfb x;
        return x;
    }
    bool available() const { return ok_; }
    // The server started for this process, or -1 when the display was already there.
    pid_t pid() const { return pid_; }
    ~xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    xvfb() {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        if (const char* d = std::getenv("DISPLAY"); d && *d && std::getenv("TORVANE_TEST_OWN_XVFB") == nullptr) {
            ok_ = true;
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                              "-noreset", nullptr};
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The server dies with this process, also when it is killed outright (a timeout).
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            // The read end may itself be fd 3: dup2 replaces it.
            if (fds[0] != 3) close(fds[0]);
            if (fds[1] != 3) {
                dup2(fds[1], 3);
                close(fds[1]);
            }
            execvp("Xvfb", const_cast<char**>(argv));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        // Xvfb writes the display number once it accepts connections.
        std::string num;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
        close(fds[0]);
        if (num.empty()) return;
        setenv("DISPLAY", (":" + num).c_str(), 1);
        ok_ = true;
    }
    pid_t pid_ = -1;
    bool ok_ = false;
};

}  // namespace test_display

#define REQUIRE_DISPLAY()                                                                  \
    do {                                                                                   \
        if (!test_display::xvfb::get().available()) GTEST_SKIP() << "no X server available"; \
    } while (0)
