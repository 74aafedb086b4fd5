// bench_soak: many headless bots playing for a long time, to show that matches keep completing and
// that no process grows.
//
//   bench_soak [--server HOST [--rooms-port P] [--http-port P]] [--bots N] [--processes K]
//              [--minutes M | --seconds S] [--report SECONDS] [--watch PID]... [--data-dir DIR]
//              [--level easy|normal|hard] [--fps F] [--ramp BOTS_PER_SECOND]
//
// Every bot is a whole client (menu, login to the title backend, matchmaking, the duel, the result
// screen) played by the game's own bot, in a game instance of its own; one process runs many of
// them on one thread, frame after frame on the real clock. With --processes K the bots are split
// over K worker processes. With no --server the services run inside the first process (as the
// client's embedded default does). Each report line gives the matches completed so far, the error
// lines seen and the resident memory of every process: the workers, the process hosting embedded
// services, and every --watch PID (a torvane-server, say; every bot comes from this machine's one
// address, so give it --max-peers-per-address above the bot count). The summary compares each process's
// memory at the end with its memory after the warm-up (the first sixth of the run).
//
// Error lines: game log lines that tell of a failure or a lost connection, and the "level=error"
// and "level=warn" lines that the embedded services write to standard error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/client/embedded.h"
#include "bot/bot.h"
#include "engine/game.h"
#include "matchmaking/networkconnection.h"
#include "support/log.h"

namespace {

struct options {
    std::string server;
    int rooms_port = 5055, http_port = 8080;
    int bots = 200;
    int processes = 1;
    double seconds = 1800;
    double report = 60;
    std::vector<int> watch;
    std::string data_dir;
    torvane::botlevel level = torvane::botlevel::normal;
    double fps = 60;
    // Bots that start a second. They share one address here, and the room service paces the
    // connections one address opens (16 a second after a burst of 64): all at once, a third of them
    // would find their first connection dropped. 0: all at once.
    double ramp = 10;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "bench_soak: %s\nusage: bench_soak [--server HOST [--rooms-port P] [--http-port P]] [--bots N]\n"
                 "       [--processes K] [--minutes M | --seconds S] [--report SECONDS] [--watch PID]...\n"
                 "       [--data-dir DIR] [--level easy|normal|hard] [--fps F] [--ramp BOTS_PER_SECOND]\n",
                 why);
    std::exit(2);
}

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        auto number = [&](double lo, double hi) {
            std::string v = value();
            char* end = nullptr;
            double d = std::strtod(v.c_str(), &end);
            if (!end || *end || d < lo || d > hi) usage(("bad value for " + a).c_str());
            return d;
        };
        if (a == "--server") o.server = value();
        else if (a == "--rooms-port") o.rooms_port = static_cast<int>(number(1, 65535));
        else if (a == "--http-port") o.http_port = static_cast<int>(number(1, 65535));
        else if (a == "--bots") o.bots = static_cast<int>(number(2, 100000));
        else if (a == "--processes") o.processes = static_cast<int>(number(1, 256));
        else if (a == "--minutes") o.seconds = number(0.05, 100000) * 60;
        else if (a == "--seconds") o.seconds = number(1, 6000000);
        else if (a == "--report") o.report = number(1, 86400);
        else if (a == "--watch") o.watch.push_back(static_cast<int>(number(1, 1 << 30)));
        else if (a == "--data-dir") o.data_dir = value();
        else if (a == "--fps") o.fps = number(5, 240);
        else if (a == "--ramp") o.ramp = number(0, 100000);
        else if (a == "--level") {
            if (!torvane::parsebotlevel(value(), o.level)) usage("bad --level");
        } else if (a == "--help" || a == "-h") usage("help");
        else usage(("unknown option " + a).c_str());
    }
    if (o.processes > o.bots) o.processes = o.bots;
    return o;
}

// Resident memory of a process in KiB, 0 when it is gone.
long rss_kib(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool has_any(const std::string& l, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (l.find(w) != std::string::npos) return true;
    return false;
}
// A failed request or a lost connection of this client.
bool is_error_line(const std::string& l) {
    return has_any(l, {"failure", "Failed", "Photon; Disconnected", "error", "Error", "missing"});
}
// The opponent left before this client reached its own outcome: the game's ordinary path when the
// other side finished first, counted apart.
bool is_opponent_gone(const std::string& l) { return has_any(l, {"Opponent disconnected", "noconnection"}); }

// Error lines of this process, from the games' logs and from standard error.
struct error_book {
    std::mutex m;
    long count = 0;
    long opponent_gone = 0;
    std::vector<std::string> first;  // the first few, quoted in the report
    void add(const std::string& line) {
        std::lock_guard<std::mutex> l(m);
        ++count;
        if (first.size() < 20) first.push_back(line);
    }
    void gone() {
        std::lock_guard<std::mutex> l(m);
        ++opponent_gone;
    }
};

// Standard error goes through a pipe that a thread reads: service warnings and errors are counted,
// everything is passed on to the real standard error.
class stderr_tap {
  public:
    explicit stderr_tap(error_book& book) : book_(book) {
        int fds[2];
        if (pipe(fds) != 0) return;
        real_ = dup(2);
        dup2(fds[1], 2);
        close(fds[1]);
        read_ = fds[0];
        thread_ = std::thread([this] { run(); });
    }
    ~stderr_tap() {
        if (read_ < 0) return;
        std::fflush(stderr);
        dup2(real_, 2);  // closes the pipe's last writer: the thread sees the end
        thread_.join();
        close(read_);
        close(real_);
    }

  private:
    void run() {
        std::string pending;
        char buf[4096];
        for (;;) {
            ssize_t n = read(read_, buf, sizeof buf);
            if (n <= 0) break;
            if (write(real_, buf, static_cast<size_t>(n)) < 0) {
            }
            pending.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                std::string line = pending.substr(0, nl);
                if (line.find("level=error") != std::string::npos || line.find("level=warn") != std::string::npos)
                    book_.add(line);
            }
            if (pending.size() > 65536) pending.clear();
        }
    }
    error_book& book_;
    int real_ = -1, read_ = -1;
    std::thread thread_;
};

// One headless client and the bot that plays it.
struct botclient {
    std::unique_ptr<engine::game> game;
    std::unique_ptr<torvane::bot> ai;
    int seen = 0;  // log lines already looked at
    std::vector<std::string> recent;  // the last log lines
    double stuck_since = 0;           // searching outside any room since
    bool dumped = false;
};

// Passes new log lines of a game that tell of a failure to the book.
void scan_log(botclient& b, int index, error_book& book) {
    engine::game::scope s(*b.game);
    auto* l = torvane::log::ins();
    if (!l || l->messagenumber() - 1 <= b.seen) return;
    const std::string& m = l->message();
    for (size_t pos = m.find('\n'); pos != std::string::npos; pos = m.find('\n', pos + 1)) {
        size_t dash = m.find("- ", pos);
        if (dash == std::string::npos) break;
        int number = std::atoi(m.c_str() + pos + 1);
        size_t next = m.find('\n', pos + 1);
        if (number > b.seen) {
            std::string text = m.substr(dash + 2, next == std::string::npos ? std::string::npos : next - dash - 2);
            b.recent.push_back(std::to_string(number) + " " + text);
            if (b.recent.size() > 60) b.recent.erase(b.recent.begin());
            if (is_error_line(text)) book.add("bot " + std::to_string(index) + ": " + text);
            else if (is_opponent_gone(text)) book.gone();
        }
    }
    b.seen = l->messagenumber() - 1;
}

struct tally {
    long matches = 0, throws = 0, hits = 0, errors = 0, gone = 0;
    int induel = 0, searching = 0, menu = 0;
    // Of the searching: alone in a room, in one with an opponent, outside any room and free to ask
    // for one, outside any and waiting for the room service.
    int alone = 0, paired = 0, asking = 0, held = 0;
};

// Runs `count` bots (numbered from `first`) until `end` on the real clock; calls `report` every
// `every` seconds and once at the end.
void run_bots(const options& o, const app::client_config& services, int first, int count, double end, double every,
              error_book& book, const std::function<void(const tally&, bool last)>& report) {
    std::vector<botclient> bots(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& b = bots[static_cast<size_t>(i)];
        engine::game_config gc;
        gc.headless = true;
        gc.seed = 1000 + static_cast<uint64_t>(first + i);
        gc.data_dir = (std::filesystem::path(o.data_dir) / ("bot" + std::to_string(first + i))).string();
        std::filesystem::create_directories(gc.data_dir);
        b.game = std::make_unique<engine::game>(gc);
        app::start_client(*b.game, services);
        b.ai = std::make_unique<torvane::bot>(*b.game, torvane::botconfig::of(o.level));
    }
    const double step = 1.0 / o.fps;
    double next_frame = now_seconds(), next_report = now_seconds() + every;
    const double began = now_seconds();
    int dumps = 0;
    for (;;) {
        double t = now_seconds();
        for (size_t i = 0; i < bots.size(); ++i) {
            // Bot n starts n / ramp seconds in, counted over every worker.
            if (o.ramp > 0 && t - began < static_cast<double>(first + static_cast<int>(i)) / o.ramp) continue;
            bots[i].game->frame();
            scan_log(bots[i], first + static_cast<int>(i), book);
        }
        bool last = t >= end;
        if (t >= next_report || last) {
            tally y;
            for (auto& b : bots) {
                y.matches += b.ai->matches();
                y.throws += b.ai->throws();
                y.hits += b.ai->hits();
                switch (b.ai->current()) {
                    case torvane::bot::phase::duel: ++y.induel; break;
                    case torvane::bot::phase::searching: {
                        ++y.searching;
                        // Where a search stands: waiting alone, or paired and not yet in the duel.
                        engine::game::scope scope(*b.game);
                        auto* conn = torvane::networkconnection::ins();
                        auto* net = conn ? conn->net() : nullptr;
                        if (net && net->client().in_room())
                            ++(net->client().player_count() < 2 ? y.alone : y.paired);
                        else
                            ++(net && net->client().connected_and_ready() ? y.asking : y.held);
                        // A search screen up with no room and nothing asked is a bot that will wait
                        // for ever: the first few such bots show how they got there.
                        bool idle = net && !net->client().in_room() && net->client().connected_and_ready();
                        if (!idle) b.stuck_since = 0;
                        else if (b.stuck_since == 0) b.stuck_since = t;
                        if (idle && t - b.stuck_since > 20 && !b.dumped && dumps < 3) {
                            b.dumped = true;
                            ++dumps;
                            std::string lines;
                            for (auto& l : b.recent) lines += "  " + l + "\n";
                            std::printf("bot %d has searched outside any room for %.0f s; its last log lines:\n%s",
                                        first + static_cast<int>(&b - bots.data()), t - b.stuck_since, lines.c_str());
                        }
                        break;
                    }
                    default: ++y.menu; break;
                }
            }
            {
                std::lock_guard<std::mutex> l(book.m);
                y.errors = book.count;
                y.gone = book.opponent_gone;
            }
            report(y, last);
            next_report += every;
        }
        if (last) break;
        next_frame += step;
        double wait = next_frame - now_seconds();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        else if (wait < -1)
            next_frame = now_seconds();  // behind by more than a second: do not try to catch up
    }
}

struct sample {
    double at;
    std::map<std::string, long> rss;
};

// One report line: where the bots stand and every process's memory.
void print_report(const sample& s, const tally& y) {
    std::printf("t=%.0fs matches=%ld in_duel=%d searching=%d (alone %d, paired %d, roomless %d "
                "+ %d waiting) menu=%d errors=%ld opponent_left_first=%ld",
                s.at, y.matches, y.induel, y.searching, y.alone, y.paired, y.asking, y.held, y.menu, y.errors,
                y.gone);
    for (auto& [name, kib] : s.rss) std::printf(" rss[%s]=%ldKiB", name.c_str(), kib);
    std::printf("\n");
    std::fflush(stdout);
}

void print_summary(const std::vector<sample>& samples, double seconds, const tally& total, error_book& book) {
    if (samples.empty()) return;
    double warm = seconds / 6;
    const sample* base = &samples.front();
    for (auto& s : samples)
        if (s.at <= warm) base = &s;
    const sample& last = samples.back();
    std::printf("summary: %.0f s, matches=%ld (%.1f per minute), throws=%ld, hits=%ld, error_lines=%ld, "
                "opponent_left_first=%ld\n",
                last.at, total.matches, last.at > 0 ? total.matches / (last.at / 60) : 0.0, total.throws, total.hits,
                total.errors, total.gone);
    for (auto& [name, kib] : last.rss) {
        long before = base->rss.count(name) ? base->rss.at(name) : 0;
        long peak = 0;
        for (auto& s : samples)
            if (s.at >= base->at && s.rss.count(name)) peak = std::max(peak, s.rss.at(name));
        std::printf("memory %s: after warm-up (%.0f s) %ld KiB, at the end %ld KiB (%+.1f%%), highest since warm-up %ld KiB\n",
                    name.c_str(), base->at, before, kib, before ? 100.0 * double(kib - before) / double(before) : 0.0,
                    peak);
    }
    std::lock_guard<std::mutex> l(book.m);
    for (auto& e : book.first) std::printf("error line: %s\n", e.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    options o = parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    if (o.data_dir.empty()) {
        char tmpl[] = "/tmp/torvane-soak-XXXXXX";
        if (!mkdtemp(tmpl)) usage("cannot make a data folder");
        o.data_dir = tmpl;
    }
    error_book book;
    auto tap = std::make_unique<stderr_tap>(book);

    std::unique_ptr<app::embedded_services> embedded;
    app::client_config services;
    if (o.server.empty()) {
        app::embedded_config ec;
        ec.data_dir = o.data_dir;
        ec.fast_password_hashing = true;
        embedded = std::make_unique<app::embedded_services>(ec);
        std::string err;
        if (!embedded->start(&err)) {
            std::fprintf(stderr, "bench_soak: %s\n", err.c_str());
            return 1;
        }
        services = embedded->client_config();
    } else {
        services.room_host = o.server;
        services.room_port = o.rooms_port;
        services.backend_base = "http://" + o.server + ":" + std::to_string(o.http_port);
        services.social_base = services.backend_base + "/social";
    }
    std::printf("soak: %d bots in %d process(es), %.0f s, services %s (rooms %s:%d, backend %s), data %s\n", o.bots,
                o.processes, o.seconds, o.server.empty() ? "embedded" : "external", services.room_host.c_str(),
                services.room_port, services.backend_base.c_str(), o.data_dir.c_str());
    std::fflush(stdout);

    const double start = now_seconds(), end = start + o.seconds;
    std::vector<sample> samples;
    auto watched = [&](std::map<std::string, long>& rss) {
        for (int pid : o.watch) rss["pid " + std::to_string(pid)] = rss_kib(pid);
    };

    if (o.processes == 1) {
        tally total;
        run_bots(o, services, 0, o.bots, end, o.report, book, [&](const tally& y, bool) {
            sample s{now_seconds() - start, {}};
            s.rss[o.server.empty() ? "soak (bots and services)" : "soak (bots)"] = rss_kib(getpid());
            watched(s.rss);
            samples.push_back(s);
            total = y;
            print_report(s, y);
        });
        tap.reset();
        print_summary(samples, o.seconds, total, book);
        return 0;
    }

    // Workers: each runs its share of the bots and writes one line per report to its pipe.
    struct worker {
        int pid = 0, fd = -1;
        std::string pending;
        tally last;
        bool done = false;
    };
    std::vector<worker> workers(static_cast<size_t>(o.processes));
    int first = 0;
    for (int k = 0; k < o.processes; ++k) {
        int count = o.bots / o.processes + (k < o.bots % o.processes ? 1 : 0);
        int fds[2];
        if (pipe(fds) != 0) usage("pipe failed");
        std::fflush(stdout);
        pid_t parent = getpid();
        int pid = fork();
        if (pid == 0) {
            // A worker left running after its parent is gone would play on unwatched.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(1);
            close(fds[0]);
            // The services run on the parent's threads, which this copy does not have: it must not
            // try to stop them.
            (void)embedded.release();
            run_bots(o, services, first, count, end, o.report, book, [&](const tally& y, bool last) {
                char line[256];
                int n = std::snprintf(line, sizeof line, "%ld %ld %ld %ld %ld %d %d %d %d %d %d %d %d\n",
                                      y.matches, y.throws, y.hits, y.errors, y.gone, y.induel, y.searching, y.menu,
                                      y.alone, y.paired, y.asking, y.held, last ? 1 : 0);
                if (write(fds[1], line, static_cast<size_t>(n)) < 0) {
                }
            });
            {
                std::lock_guard<std::mutex> l(book.m);
                for (auto& e : book.first) std::printf("worker %d error line: %s\n", k, e.c_str());
            }
            std::fflush(stdout);
            _exit(0);
        }
        close(fds[1]);
        workers[static_cast<size_t>(k)].pid = pid;
        workers[static_cast<size_t>(k)].fd = fds[0];
        first += count;
    }
    tally total;
    double next = start + o.report;
    for (;;) {
        std::vector<pollfd> pf;
        for (auto& w : workers)
            if (!w.done) pf.push_back({w.fd, POLLIN, 0});
        if (pf.empty()) break;
        poll(pf.data(), pf.size(), 200);
        for (auto& w : workers) {
            if (w.done) continue;
            char buf[1024];
            int fl = fcntl(w.fd, F_GETFL);
            fcntl(w.fd, F_SETFL, fl | O_NONBLOCK);
            ssize_t n = read(w.fd, buf, sizeof buf);
            if (n == 0) w.done = true;
            if (n > 0) w.pending.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = w.pending.find('\n')) != std::string::npos; w.pending.erase(0, nl + 1)) {
                std::istringstream in(w.pending.substr(0, nl));
                int lastflag = 0;
                in >> w.last.matches >> w.last.throws >> w.last.hits >> w.last.errors >> w.last.gone >> w.last.induel >>
                    w.last.searching >> w.last.menu >> w.last.alone >> w.last.paired >>
                    w.last.asking >> w.last.held >> lastflag;
            }
        }
        double t = now_seconds();
        bool all_done = std::all_of(workers.begin(), workers.end(), [](const worker& w) { return w.done; });
        if (t >= next || all_done) {
            next += o.report;
            sample s{t - start, {}};
            tally y;
            for (size_t k = 0; k < workers.size(); ++k) {
                auto& w = workers[k];
                y.matches += w.last.matches;
                y.throws += w.last.throws;
                y.hits += w.last.hits;
                y.errors += w.last.errors;
                y.gone += w.last.gone;
                y.induel += w.last.induel;
                y.searching += w.last.searching;
                y.menu += w.last.menu;
                y.alone += w.last.alone;
                y.paired += w.last.paired;
                y.asking += w.last.asking;
                y.held += w.last.held;
                if (!w.done) s.rss["worker " + std::to_string(k)] = rss_kib(w.pid);
            }
            if (embedded) s.rss["soak (services)"] = rss_kib(getpid());
            watched(s.rss);
            {
                std::lock_guard<std::mutex> l(book.m);
                y.errors += book.count;
            }
            if (!all_done) samples.push_back(s);
            total = y;
            print_report(s, y);
        }
    }
    for (auto& w : workers) {
        int status = 0;
        waitpid(w.pid, &status, 0);
        close(w.fd);
    }
    tap.reset();
    print_summary(samples, o.seconds, total, book);
    return 0;
}
