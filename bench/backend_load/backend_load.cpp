// Load driver for the title backend: a real server on loopback over a database seeded with
// 1,000,000 players, driven by many keep-alive clients. Prints logins/s, statistics updates/s,
// GetLeaderboard/s and the latency of GetLeaderboardAroundPlayer.
//
// Each phase also prints the server's processor time and context switches per request: the
// process's totals less what the client threads used themselves (each client thread reads its own
// RUSAGE_THREAD), so these hold on a busy machine where the rates do not.
//
// Logins and statistics updates are then compared with plain SQLite: one thread with its own
// connection to the same file (same journal, sync mode and cache size, SQLite's own defaults
// otherwise) running the same statements in one transaction per operation. The ratio is printed
// with PASS or FAIL against the floor of 0.8.
//
//   backend_load [players] [seconds per phase] [client threads]
//   SYNC=full|normal|off picks the database's sync mode (normal is the server's default).
//   IO_THREADS=n sets the server's socket threads (default: the server's own, two per processor it may
//   run on). PHASES=logins,updates,boards,around runs only those phases (default: all).
#include <httplib.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "titlebackend/server.h"
#include "titlebackend/sqlite_storage.h"

using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// Processor time in microseconds and context switches, of the process or of the calling thread.
struct usage {
    double cpu_us = 0;
    int64_t switches = 0;  // voluntary and involuntary

    static usage of(int who) {
        rusage r{};
        getrusage(who, &r);
        auto us = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
        };
        return {us(r.ru_utime) + us(r.ru_stime), static_cast<int64_t>(r.ru_nvcsw + r.ru_nivcsw)};
    }
    usage operator-(const usage& o) const { return {cpu_us - o.cpu_us, switches - o.switches}; }
    usage& operator+=(const usage& o) {
        cpu_us += o.cpu_us;
        switches += o.switches;
        return *this;
    }
};

// What the server spent on the last phase run_for drove: the process less its client threads.
usage last_server_usage;
int64_t last_requests = 0;

void print_server_usage() {
    double n = static_cast<double>(std::max<int64_t>(1, last_requests));
    std::printf("  server: %.1f us processor time and %.2f context switches per request\n",
                last_server_usage.cpu_us / n, static_cast<double>(last_server_usage.switches) / n);
}

std::string seeded_custom_id(int i) { return "seed-" + std::to_string(i); }

// Runs `work(thread, client)` on every thread until `seconds` pass; returns the successes counted.
template <typename F>
int64_t run_for(int port, int threads, double seconds, F work) {
    std::atomic<int64_t> ok{0}, failed{0};
    auto until = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
    std::mutex clients_mutex;
    usage clients;
    usage before = usage::of(RUSAGE_SELF);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            usage mine = usage::of(RUSAGE_THREAD);
            {
                httplib::Client c("127.0.0.1", port);
                c.set_keep_alive(true);
                c.set_tcp_nodelay(true);
                std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
                while (clock_type::now() < until) (work(t, c, rng) ? ok : failed)++;
            }
            mine = usage::of(RUSAGE_THREAD) - mine;
            std::lock_guard<std::mutex> lock(clients_mutex);
            clients += mine;
        });
    }
    for (auto& t : pool) t.join();
    last_server_usage = usage::of(RUSAGE_SELF) - before - clients;
    last_requests = ok + failed;
    if (failed) std::printf("  (%lld requests failed)\n", static_cast<long long>(failed.load()));
    return ok;
}

// Plain SQLite on one thread, on its own connection to the backend's file: `op(rng)` runs one
// operation's statements. Warms its cache for a third of the time, then counts for `seconds`.
class plain_sqlite {
  public:
    plain_sqlite(const std::string& path, const char* synchronous, int cache_mb) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK)
            die("open");
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL");
        exec(std::string("PRAGMA synchronous=") + synchronous);
        exec("PRAGMA cache_size=-" + std::to_string(cache_mb * 1024));
    }
    ~plain_sqlite() {
        for (auto* s : statements_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) die(sql);
        statements_.push_back(s);
        return s;
    }
    // Steps to the end, then resets.
    void run(sqlite3_stmt* s) {
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) die("step");
        sqlite3_reset(s);
    }
    template <typename F>
    double rate(double seconds, F op) {
        std::mt19937 rng(12345);
        auto warm = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                            std::chrono::duration<double>(seconds / 3));
        while (clock_type::now() < warm) op(rng);
        int64_t n = 0;
        auto t0 = clock_type::now();
        auto until =
            t0 + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
        for (; clock_type::now() < until; ++n) op(rng);
        return static_cast<double>(n) / seconds_since(t0);
    }

  private:
    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(sql.c_str());
    }
    [[noreturn]] void die(const char* what) {
        std::fprintf(stderr, "plain sqlite: %s: %s\n", what, sqlite3_errmsg(db_));
        std::exit(1);
    }
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

void print_floor(const char* what, double server_rate, double plain_rate) {
    double ratio = plain_rate > 0 ? server_rate / plain_rate : 0;
    std::printf("  plain SQLite, one thread: %8.0f /s   %s at %.2f of plain SQLite: %s (floor 0.80)\n",
                plain_rate, what, ratio, ratio >= 0.8 ? "PASS" : "FAIL");
}

bool post(httplib::Client& c, const char* op, const json& body, const std::string& ticket, std::string* out = nullptr) {
    httplib::Headers h;
    if (!ticket.empty()) h.emplace("X-Authorization", ticket);
    auto r = c.Post((std::string("/Client/") + op).c_str(), h, body.dump(), "application/json");
    if (!r || r->status != 200) {
        static std::atomic<int> reported{0};
        if (reported++ < 3)
            std::printf("  %s failed: %s\n", op, r ? (std::to_string(r->status) + " " + r->body).c_str() : httplib::to_string(r.error()).c_str());
        return false;
    }
    if (out) *out = r->body;
    return true;
}

json login_body(int i) {
    return {{"TitleId", "torvane"},
            {"CustomId", seeded_custom_id(i)},
            {"CreateAccount", false},
            {"InfoRequestParameters", {{"GetUserData", true}, {"GetUserAccountInfo", true}, {"GetPlayerStatistics", true}}}};
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int players = argc > 1 ? std::atoi(argv[1]) : 1000000;
    double phase = argc > 2 ? std::atof(argv[2]) : 3.0;
    int threads = argc > 3 ? std::atoi(argv[3]) : 16;

    std::string dir = (std::filesystem::temp_directory_path() / ("torvane-backend-load-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);

    auto t0 = clock_type::now();
    const std::string sync = std::getenv("SYNC") ? std::getenv("SYNC") : "normal";
    const char* synchronous = sync == "full" ? "FULL" : sync == "off" ? "OFF" : "NORMAL";
    const std::string db_path = titlebackend::database_path(dir);
    auto store = std::make_unique<titlebackend::sqlite_storage>(db_path, titlebackend::sqlite_options{sync});
    {
        std::mt19937 rng(1);
        const char* names[] = {"gold", "emblem", "knife", "pknifes", "uknifes", "emblems", "quarryopened", "curtime", "chestdaytimer"};
        std::vector<titlebackend::seed_player> batch;
        for (int i = 0; i < players; ++i) {
            char id[17];
            std::snprintf(id, sizeof id, "%016X", i + 1);
            std::string name(1, 'P');
            name += std::to_string(i);
            titlebackend::seed_player p{id, seeded_custom_id(i), std::move(name), {}};
            // A rating-like spread with many ties, and the other nine statistics the game keeps.
            p.statistics.push_back({"Score", static_cast<int32_t>(rng() % 3000)});
            for (const char* n : names) p.statistics.push_back({n, static_cast<int32_t>(rng() % 100)});
            batch.push_back(std::move(p));
            if (batch.size() == 50000 || i + 1 == players) {
                store->seed(batch, 1700000000);
                batch.clear();
            }
        }
    }
    std::printf("seeded %d players (10 statistics each) in %.1f s\n", players, seconds_since(t0));

    titlebackend::server_config config;
    config.port = 0;
    config.rate_per_second = 1e9;  // the limiter runs, but never refuses
    config.rate_burst = 1e9;
    config.threads = std::max(64, threads * 2);
    if (const char* io = std::getenv("IO_THREADS")) config.io_threads = std::atoi(io);
    config.log = [](const char*, const std::string&) {};
    titlebackend::server server(config, std::move(store));
    t0 = clock_type::now();
    if (!server.start()) return 1;
    int port = server.port();
    std::printf("server up, Score ranked in memory, in %.2f s\n", seconds_since(t0));

    // PHASES=logins,updates,boards,around runs only those (default: all).
    const std::string phases = std::getenv("PHASES") ? std::getenv("PHASES") : "all";
    auto want = [&](const char* name) { return phases == "all" || phases.find(name) != std::string::npos; };

    if (want("logins")) {
        // Logins of existing players, each answer with account info and statistics.
        int64_t logins = run_for(port, threads, phase, [&](int, httplib::Client& c, std::mt19937& rng) {
            return post(c, "LoginWithCustomID", login_body(static_cast<int>(rng() % players)), {});
        });
        std::printf("logins:                     %8.0f /s  (%d clients)\n", logins / phase, threads);
        print_server_usage();
        {
            // What a login asks of storage, without HTTP: player, session and statistics in one write.
            std::atomic<int64_t> done{0};
            auto until = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(phase / 2));
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    std::mt19937 rng(static_cast<unsigned>(t) + 11u);
                    titlebackend::digest d{};
                    while (clock_type::now() < until) {
                        for (auto& b : d) b = static_cast<unsigned char>(rng());
                        server.store().login(seeded_custom_id(static_cast<int>(rng() % players)), 0, false, false,
                                             [] { return std::string(); }, 0, d, 1);
                        ++done;
                    }
                });
            for (auto& t : pool) t.join();
            std::printf("  storage alone:            %8.0f /s\n", done / (phase / 2));
        }
        {
            // The statements a login runs: the player by its custom id, a new session, its statistics.
            plain_sqlite plain(db_path, synchronous, titlebackend::sqlite_options{}.cache_mb);
            sqlite3_stmt* begin = plain.prepare("BEGIN IMMEDIATE");
            sqlite3_stmt* commit = plain.prepare("COMMIT");
            sqlite3_stmt* find = plain.prepare(
                "SELECT id, playfab_id, display_name, social_user_id, friends_granted, created_at FROM players "
                "WHERE custom_id = ?1");
            sqlite3_stmt* open =
                plain.prepare("INSERT INTO sessions(ticket_hash, player_id, expires_at) VALUES(?1, ?2, ?3)");
            sqlite3_stmt* stats =
                plain.prepare("SELECT name, value, seq FROM statistics WHERE player_id = ?1 ORDER BY name");
            double rate = plain.rate(phase, [&](std::mt19937& rng) {
                plain.run(begin);
                std::string id = seeded_custom_id(static_cast<int>(rng() % static_cast<unsigned>(players)));
                sqlite3_bind_text(find, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
                int64_t player = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
                sqlite3_reset(find);
                unsigned char ticket[32];
                for (auto& b : ticket) b = static_cast<unsigned char>(rng());
                sqlite3_bind_blob(open, 1, ticket, sizeof ticket, SQLITE_TRANSIENT);
                sqlite3_bind_int64(open, 2, player);
                sqlite3_bind_int64(open, 3, 1);
                plain.run(open);
                sqlite3_bind_int64(stats, 1, player);
                plain.run(stats);
                plain.run(commit);
            });
            print_floor("logins", logins / phase, rate);
        }
    }

    // Tickets of random players for the phases that follow.
    std::vector<std::string> tickets;
    {
        httplib::Client c("127.0.0.1", port);
        c.set_keep_alive(true);
        c.set_tcp_nodelay(true);
        std::mt19937 rng(99);
        for (int i = 0; i < 2000; ++i) {
            std::string body;
            if (post(c, "LoginWithCustomID", login_body(static_cast<int>(rng() % players)), {}, &body))
                tickets.push_back(json::parse(body)["data"]["SessionTicket"]);
        }
    }

    if (want("updates")) {
        // The game's save: ten statistics in one update, the rating among them.
        int64_t updates = run_for(port, threads, phase, [&](int, httplib::Client& c, std::mt19937& rng) {
            json stats = json::array();
            stats.push_back({{"StatisticName", "Score"}, {"Value", static_cast<int>(rng() % 3000)}});
            for (const char* n : {"gold", "emblem", "knife", "pknifes", "uknifes", "emblems", "quarryopened", "curtime", "chestdaytimer"})
                stats.push_back({{"StatisticName", n}, {"Value", static_cast<int>(rng() % 100)}});
            return post(c, "UpdatePlayerStatistics", {{"Statistics", stats}}, tickets[rng() % tickets.size()]);
        });
        std::printf("UpdatePlayerStatistics:     %8.0f /s  (10 statistics each)\n", updates / phase);
        print_server_usage();

        {
            // The same saves straight into storage, without HTTP: what the database alone sustains.
            std::atomic<int64_t> done{0};
            auto until = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(phase));
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    std::mt19937 rng(static_cast<unsigned>(t) + 5u);
                    std::vector<titlebackend::statistic_update> u{{"Score", 0}};
                    for (const char* n : {"gold", "emblem", "knife", "pknifes", "uknifes", "emblems", "quarryopened", "curtime", "chestdaytimer"})
                        u.push_back({n, 0});
                    while (clock_type::now() < until) {
                        for (auto& x : u) x.value = static_cast<int32_t>(rng() % 3000);
                        server.store().update_statistics(1 + static_cast<int64_t>(rng() % static_cast<unsigned>(players)), u,
                                                         [](const titlebackend::statistic&) {}, 100);
                        ++done;
                    }
                });
            for (auto& t : pool) t.join();
            std::printf("  storage alone:            %8.0f /s\n", done / phase);
        }
        {
            // The statements a save runs: one upsert per statistic, then the player's count of names.
            plain_sqlite plain(db_path, synchronous, titlebackend::sqlite_options{}.cache_mb);
            sqlite3_stmt* begin = plain.prepare("BEGIN IMMEDIATE");
            sqlite3_stmt* commit = plain.prepare("COMMIT");
            sqlite3_stmt* upsert = plain.prepare(
                "INSERT INTO statistics(player_id, name, value, seq) VALUES(?1, ?2, ?3, ?4) "
                "ON CONFLICT(player_id, name) DO UPDATE SET value = excluded.value, seq = excluded.seq "
                "WHERE value <> excluded.value");
            sqlite3_stmt* count = plain.prepare("SELECT COUNT(*) FROM statistics WHERE player_id = ?1");
            const char* names[] = {"Score",   "gold",    "emblem",       "knife",   "pknifes",
                                   "uknifes", "emblems", "quarryopened", "curtime", "chestdaytimer"};
            int64_t seq = int64_t{1} << 40;  // above anything the server has handed out
            double rate = plain.rate(phase, [&](std::mt19937& rng) {
                plain.run(begin);
                int64_t player = 1 + static_cast<int64_t>(rng() % static_cast<unsigned>(players));
                for (const char* n : names) {
                    sqlite3_bind_int64(upsert, 1, player);
                    sqlite3_bind_text(upsert, 2, n, -1, SQLITE_STATIC);
                    sqlite3_bind_int64(upsert, 3, static_cast<int>(rng() % (n == names[0] ? 3000 : 100)));
                    sqlite3_bind_int64(upsert, 4, ++seq);
                    plain.run(upsert);
                }
                sqlite3_bind_int64(count, 1, player);
                plain.run(count);
                plain.run(commit);
            });
            print_floor("updates", updates / phase, rate);
        }
    }

    if (want("boards")) {
        int64_t boards = run_for(port, threads, phase, [&](int, httplib::Client& c, std::mt19937& rng) {
            json body{{"StatisticName", "Score"}, {"StartPosition", 0}, {"MaxResultsCount", 30},
                      {"ProfileConstraints", {{"ShowStatistics", true}, {"ShowDisplayName", true}}}};
            return post(c, "GetLeaderboard", body, tickets[rng() % tickets.size()]);
        });
        std::printf("GetLeaderboard (top 30):    %8.0f /s\n", boards / phase);
        print_server_usage();
    }

    // Latency of one player's position, alone and under load from the other clients.
    if (want("around")) {
        for (int clients : {1, threads}) {
            std::vector<std::vector<double>> per_thread(static_cast<size_t>(clients));
            run_for(port, clients, phase, [&](int t, httplib::Client& c, std::mt19937& rng) {
                auto start = clock_type::now();
                bool ok = post(c, "GetLeaderboardAroundPlayer", {{"StatisticName", "Score"}, {"MaxResultsCount", 1}},
                               tickets[rng() % tickets.size()]);
                per_thread[static_cast<size_t>(t)].push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
                return ok;
            });
            std::vector<double> all;
            for (auto& v : per_thread) all.insert(all.end(), v.begin(), v.end());
            std::sort(all.begin(), all.end());
            auto pct = [&](double p) { return all.empty() ? 0.0 : all[static_cast<size_t>(p * static_cast<double>(all.size() - 1))]; };
            std::printf("GetLeaderboardAroundPlayer: p50 %6.0f us  p99 %6.0f us  (%d client%s, %zu requests, %d players)\n",
                        pct(0.50), pct(0.99), clients, clients == 1 ? "" : "s", all.size(), players);
            print_server_usage();
        }
    }

    server.stop();
    std::filesystem::remove_all(dir);
    return 0;
}
