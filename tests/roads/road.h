// The road tests' hands and eyes: the shipped `torvane` program started as a player starts it, in
// a window on a private Xvfb (Mesa's software renderer), on the real clock, with the sanitizers of
// the debug build; input reaches it as real X events through the XTest extension (the pointer
// moves, buttons and keys go down and up), so SDL receives what a mouse and a keyboard send.
//
// What the test sees: the program's standard error (its --log lines, sanitizer reports) and the
// screen map the program writes when TORVANE_SCREEN_MAP names a file (src/app/client/road_hooks.h):
// the scene, the outcome of a duel, and where each button a click would reach stands on the screen.
// The frame of every scene load is stalled (TORVANE_STALL_AFTER_LOAD_MS), as on a slow machine.
//
// For a person looking into a road: TORVANE_ROADS_KEEP=1 keeps each road's folder (the programs'
// output, screen maps, data folders, recordings), TORVANE_ROADS_TRACE=1 prints the aim's steps,
// TORVANE_ROADS_TIME_FACTOR=N stretches every wait, TORVANE_ROADS_ASAN_OPTIONS replaces the
// programs' ASAN_OPTIONS.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace road {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

inline void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

inline std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A port nothing listens on now, of the given socket type.
inline int free_port(int type) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

inline bool tcp_answers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Runs a shell command and gives its standard output (ffprobe, sqlite3).
inline std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
        pclose(p);
    }
    return out;
}

// A folder of its own for one road, removed at the end unless TORVANE_ROADS_KEEP is set.
struct scratch {
    fs::path path;
    scratch() {
        char t[] = "/tmp/torvane-road-XXXXXX";
        path = mkdtemp(t);
    }
    ~scratch() {
        if (!std::getenv("TORVANE_ROADS_KEEP")) {
            std::error_code ec;
            fs::remove_all(path, ec);
        } else {
            std::fprintf(stderr, "kept %s\n", path.c_str());
        }
    }
};

// A private X server for this test process, and the connection the fake input goes through.
class display {
public:
    static display& get() {
        static display d;
        return d;
    }
    bool ok() const { return dpy_ != nullptr; }
    const std::string& name() const { return name_; }
    Display* x() const { return dpy_; }
    ~display() {
        if (dpy_) XCloseDisplay(dpy_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    display() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            if (fds[0] != 3) close(fds[0]);
            if (fds[1] != 3) {
                dup2(fds[1], 3);
                close(fds[1]);
            }
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string num;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
        close(fds[0]);
        if (num.empty()) return;
        name_ = ":" + num;
        // A window that went away under a request (the program ended) is no reason to stop the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        dpy_ = XOpenDisplay(name_.c_str());
        int ev, er, major, minor;
        if (dpy_ && !XTestQueryExtension(dpy_, &ev, &er, &major, &minor)) {
            XCloseDisplay(dpy_);
            dpy_ = nullptr;
        }
    }
    pid_t pid_ = -1;
    std::string name_;
    Display* dpy_ = nullptr;
};

struct rect {
    float x = 0, y = 0, w = 0, h = 0;
    float cx() const { return x + w / 2; }
    float cy() const { return y + h / 2; }
    bool operator==(const rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

struct point {
    float x = 0, y = 0, depth = 0;
};

// One reading of the screen map.
struct screen {
    long written = -1, frame = -1;
    int scene = -1, width = 0, height = 0;
    std::string outcome;  // empty outside a duel, "-" while one runs
    std::map<std::string, rect> buttons, rects;
    std::map<std::string, std::string> texts;
    std::map<std::string, point> points;
    bool has(const std::string& button) const { return buttons.count(button) > 0; }

    static screen parse(const std::string& text) {
        screen s;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::string kind, name;
            l >> kind;
            if (kind == "written") l >> s.written;
            else if (kind == "frame") l >> s.frame;
            else if (kind == "scene") l >> s.scene;
            else if (kind == "size") l >> s.width >> s.height;
            else if (kind == "outcome") l >> s.outcome;
            else if (kind == "button" || kind == "rect") {
                rect r;
                l >> name >> r.x >> r.y >> r.w >> r.h;
                (kind == "button" ? s.buttons : s.rects)[name] = r;
                if (kind == "rect") {
                    std::string rest;
                    std::getline(l, rest);
                    s.texts[name] = rest.empty() ? rest : rest.substr(1);
                }
            } else if (kind == "point") {
                point p;
                l >> name >> p.x >> p.y >> p.depth;
                s.points[name] = p;
            }
        }
        return s;
    }
};

// The outer limits of a road's waits: generous, since a 2-core machine runs the sanitized program
// with a software renderer.
inline double slow() {
    const char* f = std::getenv("TORVANE_ROADS_TIME_FACTOR");
    return f ? std::max(1.0, std::atof(f)) : 1.0;
}

// The shipped program, started with a command line, and the player in front of it.
class program {
public:
    struct options {
        std::vector<std::string> args;
        std::vector<std::string> env;  // NAME=VALUE added to the environment
        std::vector<std::string> watch;  // objects the screen map reports
        bool window = true;              // on the private display
        int stall_ms = 350;              // the frame of every scene load takes this much longer
        std::string binary = TORVANE_CLIENT_BINARY;
    };

    program(const fs::path& folder, const std::string& name, options o) : folder_(folder) {
        out_ = folder / (name + ".err");
        map_ = folder / (name + ".map");
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
            env.push_back(v);
        }
        if (o.window) env.push_back("DISPLAY=" + display::get().name());
        env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
        env.push_back("SDL_AUDIODRIVER=dummy");
        const char* asan = std::getenv("TORVANE_ROADS_ASAN_OPTIONS");
        // In a window the system's libraries leak at exit (D-Bus, and the GL driver, unloaded with
        // the video subsystem, so that no suppression can name it): leaks are looked for in the
        // headless programs only; every other error of the sanitizers still ends the program.
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : o.window ? "detect_leaks=0" : "detect_leaks=1"));
        env.push_back("UBSAN_OPTIONS=print_stacktrace=1");
        env.push_back("TORVANE_SCREEN_MAP=" + map_.string());
        std::string watch;
        for (auto& w : o.watch) watch += (watch.empty() ? "" : ",") + w;
        env.push_back("TORVANE_SCREEN_MAP_WATCH=" + watch);
        env.push_back("TORVANE_STALL_AFTER_LOAD_MS=" + std::to_string(o.stall_ms));
        for (auto& e : o.env) env.push_back(e);
        std::vector<std::string> args{o.binary};
        for (auto& a : o.args) args.push_back(a);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~program() {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    program(const program&) = delete;
    program& operator=(const program&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (status_) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
        return !status_;
    }
    // The exit code; 128 + the signal for a program a signal ended; -1 when it is still running
    // after `seconds`.
    int wait(double seconds) {
        auto end = steady::now() + std::chrono::duration<double>(seconds * slow());
        while (running() && steady::now() < end) pause(0.05);
        if (!status_) return -1;
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }
    void signal(int s) { kill(pid_, s); }

    std::string output() const { return slurp(out_); }
    // The output, for a failure message: its last lines.
    std::string tail(size_t chars = 6000) const {
        std::string s = output();
        return s.size() > chars ? "..." + s.substr(s.size() - chars) : s;
    }
    // A sanitizer's report, a crash or a failed assertion in the output.
    std::string fault() const {
        const std::string s = output();
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                 "Segmentation fault", "Assertion `"}) {
            auto at = s.find(mark);
            if (at != std::string::npos) return s.substr(at > 200 ? at - 200 : 0, 4000);
        }
        return {};
    }

    // Waits for a condition on the program; false when it ended first or the time ran out.
    bool until(const std::function<bool()>& ok, double seconds) {
        auto end = steady::now() + std::chrono::duration<double>(seconds * slow());
        for (;;) {
            if (ok()) return true;
            if (!running()) return ok();
            if (steady::now() >= end) return false;
            pause(0.05);
        }
    }
    bool wait_log(const std::string& needle, double seconds) {
        return until([&] { return output().find(needle) != std::string::npos; }, seconds);
    }
    size_t count_log(const std::string& needle) const {
        const std::string s = output();
        size_t n = 0;
        for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
        return n;
    }

    screen look() const { return screen::parse(slurp(map_)); }
    // A screen of the running program that satisfies `ok`.
    std::optional<screen> wait_screen(const std::function<bool(const screen&)>& ok, double seconds) {
        std::optional<screen> got;
        until(
            [&] {
                if (!running()) return false;
                screen s = look();
                if (s.written < 0 || !ok(s)) return false;
                got = s;
                return true;
            },
            seconds);
        return got;
    }
    bool wait_button(const std::string& name, double seconds) {
        return wait_screen([&](const screen& s) { return s.has(name); }, seconds).has_value();
    }
    bool wait_scene(int scene, double seconds) {
        return wait_screen([&](const screen& s) { return s.scene == scene; }, seconds).has_value();
    }

    // ---- the player's hands ----

    // The window's origin on the root window (a window manager would place it; SDL centres it).
    bool find_window() {
        Display* d = display::get().x();
        if (!d) return false;
        std::function<Window(Window)> search = [&](Window w) -> Window {
            char* n = nullptr;
            if (XFetchName(d, w, &n) && n) {
                bool hit = std::string(n) == "Torvane";
                XFree(n);
                XWindowAttributes a;
                if (hit && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
            }
            Window root, parent, *kids = nullptr;
            unsigned count = 0;
            if (!XQueryTree(d, w, &root, &parent, &kids, &count)) return 0;
            Window found = 0;
            for (unsigned i = 0; i < count && !found; ++i) found = search(kids[i]);
            if (kids) XFree(kids);
            return found;
        };
        Window w = search(DefaultRootWindow(d));
        if (!w) return false;
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        window_ = w;
        ox_ = x;
        oy_ = y;
        // What a window manager does for a window that opens: it gets the keyboard.
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
        return true;
    }
    bool wait_window(double seconds) {
        return until([&] { return find_window(); }, seconds);
    }

    void move_to(float x, float y) {
        Display* d = display::get().x();
        XTestFakeMotionEvent(d, -1, ox_ + int(std::lround(x)), oy_ + int(std::lround(y)), CurrentTime);
        XSync(d, False);
    }
    // The mouse moved by (dx, dy) pixels, in moves of at most `step` pixels a few milliseconds apart.
    void move_by(float dx, float dy, float step = 8) {
        Display* d = display::get().x();
        int n = std::max(1, int(std::ceil(std::max(std::fabs(dx), std::fabs(dy)) / step)));
        float sx = 0, sy = 0;
        for (int i = 1; i <= n; ++i) {
            float tx = dx * float(i) / float(n), ty = dy * float(i) / float(n);
            int mx = int(std::lround(tx - sx)), my = int(std::lround(ty - sy));
            sx += float(mx);
            sy += float(my);
            XTestFakeRelativeMotionEvent(d, mx, my, CurrentTime);
            XSync(d, False);
            pause(0.012);
        }
    }
    void mouse(int button, bool down) {
        Display* d = display::get().x();
        XTestFakeButtonEvent(d, unsigned(button), down ? True : False, CurrentTime);
        XSync(d, False);
    }
    void click_at(float x, float y) {
        move_to(x, y);
        pause(0.08);
        mouse(1, true);
        pause(0.08);
        mouse(1, false);
    }
    // A key pressed and held for a moment (long enough for a frame to see it at a few frames a second).
    void key(KeySym k, double hold = 0.15) {
        Display* d = display::get().x();
        KeyCode c = XKeysymToKeycode(d, k);
        XTestFakeKeyEvent(d, c, True, CurrentTime);
        XSync(d, False);
        pause(hold);
        XTestFakeKeyEvent(d, c, False, CurrentTime);
        XSync(d, False);
    }
    // A press with the mouse held down at (x, y), a move by (ax, ay) first (past the UI's drag
    // threshold), then on to (x + dx, y + dy) in small moves, and let go: a finger's drag by
    // (dx, dy) with the mouse as a finger, or a drag on the UI.
    void drag(float x, float y, float ax, float ay, float dx, float dy) {
        move_to(x, y);
        pause(0.05);
        mouse(1, true);
        pause(0.05);
        move_to(x + ax, y + ay);
        pause(0.05);
        int n = std::max(1, int(std::ceil(std::max(std::fabs(dx - ax), std::fabs(dy - ay)) / 10)));
        for (int i = 1; i <= n; ++i) {
            const float f = float(i) / float(n);
            move_to(x + ax + (dx - ax) * f, y + ay + (dy - ay) * f);
            pause(0.02);
        }
        pause(0.1);
        mouse(1, false);
        pause(0.05);
    }

    // The window's close button, as a window manager passes it on.
    void close_window() {
        Display* d = display::get().x();
        if (!window_ && !find_window()) return;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window_;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, window_, False, NoEventMask, &e);
        XSync(d, False);
    }

    // Clicks the middle of a button once it stands still on the screen (two readings agree);
    // false when it does not show within `seconds`.
    bool press(const std::string& name, double seconds = 30) {
        std::optional<rect> last;
        bool steady_seen = false;
        long seen = -1;
        wait_screen(
            [&](const screen& s) {
                auto it = s.buttons.find(name);
                if (it == s.buttons.end()) {
                    last.reset();
                    return false;
                }
                if (s.written == seen) return false;
                seen = s.written;
                if (last && *last == it->second) return steady_seen = true;
                last = it->second;
                return false;
            },
            seconds);
        if (!steady_seen) return false;
        if (!window_ && !find_window()) return false;
        click_at(last->cx(), last->cy());
        return true;
    }

private:
    fs::path folder_, out_, map_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    Window window_ = 0;
    int ox_ = 0, oy_ = 0;
};

}  // namespace road

#define REQUIRE_ROAD_DISPLAY()                                                                    \
    do {                                                                                          \
        if (!road::display::get().ok()) GTEST_SKIP() << "no Xvfb with the XTest extension here"; \
    } while (0)
