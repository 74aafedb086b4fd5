// Load driver for several title-backend nodes: a real PostgreSQL server and a real Redis server
// (both started here, from the Debian packages, in temporary folders on unix sockets), two backend
// nodes in this process sharing them (`--database` + `--redis` as torvane-server would), and many
// keep-alive clients spread over both nodes. Prints how long the first node took to load the board
// into Redis, logins/s, statistics updates/s, GetLeaderboard/s and the latency of
// GetLeaderboardAroundPlayer (p50/p99, one client and all clients, against the goal of a p99 of at
// most 1 ms) with the processor time per answer split over the clients, the nodes, Redis and
// PostgreSQL.
//
//   backend_load_cluster [players] [seconds per phase] [client threads]
//
// Players are seeded with one INSERT ... SELECT FROM generate_series per table. The PostgreSQL test
// server runs with fsync off (as in the tests), so the write figures are an upper bound of what a
// durable server gives; the read figures do not depend on it.
#include <httplib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "postgres_server.h"
#include "redis_server.h"
#include "titlebackend/postgres_storage.h"
#include "titlebackend/server.h"
#include "titlebackend/shared_state.h"

using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

const char* const other_statistics[] = {"gold",    "emblem",  "knife",        "pknifes",      "uknifes",
                                        "emblems", "curtime", "quarryopened", "chestdaytimer"};

// Runs `work(thread, client)` on every thread until `seconds` pass; thread t talks to node t % 2.
// Processor seconds of the calling thread.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor seconds the client threads of the last run_for used.
double clients_cpu = 0;

template <typename F>
int64_t run_for(const std::vector<int>& ports, int threads, double seconds, F work) {
    std::atomic<int64_t> ok{0}, failed{0};
    std::mutex cpu_mutex;
    clients_cpu = 0;
    auto until = clock_type::now() +
                 std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", ports[static_cast<size_t>(t) % ports.size()]);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
            double started = thread_cpu_seconds();
            while (clock_type::now() < until) (work(t, c, rng) ? ok : failed)++;
            std::lock_guard lock(cpu_mutex);
            clients_cpu += thread_cpu_seconds() - started;
        });
    }
    for (auto& t : pool) t.join();
    if (failed) std::printf("  (%lld requests failed)\n", static_cast<long long>(failed.load()));
    return ok;
}

bool post(httplib::Client& c, const char* op, const json& body, const std::string& ticket,
          std::string* out = nullptr) {
    httplib::Headers h;
    if (!ticket.empty()) h.emplace("X-Authorization", ticket);
    auto r = c.Post((std::string("/Client/") + op).c_str(), h, body.dump(), "application/json");
    if (!r || r->status != 200) {
        static std::atomic<int> reported{0};
        if (reported++ < 3)
            std::printf("  %s failed: %s\n", op,
                        r ? (std::to_string(r->status) + " " + r->body).c_str()
                          : httplib::to_string(r.error()).c_str());
        return false;
    }
    if (out) *out = r->body;
    return true;
}

json login_body(int i) {
    return {{"TitleId", "torvane"},
            {"CustomId", "seed-" + std::to_string(i)},
            {"CreateAccount", false},
            {"InfoRequestParameters",
             {{"GetUserData", true}, {"GetUserAccountInfo", true}, {"GetPlayerStatistics", true}}}};
}

// Processor seconds used so far by this process and by the servers it started (Redis, PostgreSQL
// and its backends: every live descendant), read from /proc; load on a shared machine does not
// change it the way it changes wall time.
struct cpu_use {
    double all = 0, redis = 0, postgres = 0;
};
cpu_use cpu_seconds() {
    std::map<int, int> parent;
    std::map<int, std::pair<std::string, double>> used;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        int pid = std::atoi(e.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream in(e.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string f[13];  // after the name: state, ppid, ..., utime (12th), stime (13th)
        for (auto& x : f) fields >> x;
        parent[pid] = std::atoi(f[1].c_str());
        used[pid] = {text.substr(open + 1, close - open - 1),
                     (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / tick};
    }
    int self = getpid();
    cpu_use total;
    for (const auto& [pid, use] : used) {
        int p = pid;
        for (int hops = 0; p > 1 && p != self && hops < 16; ++hops) p = parent.count(p) ? parent[p] : 0;
        if (p != self) continue;
        total.all += use.second;
        if (use.first.rfind("redis", 0) == 0) total.redis += use.second;
        if (use.first.rfind("postgres", 0) == 0) total.postgres += use.second;
    }
    return total;
}


void seed(const std::string& url, int players) {
    titlebackend::postgres_storage schema(url);  // runs the schema steps
    pqxx::connection c(url);
    pqxx::work w(c);
    w.exec_params(
        "INSERT INTO players(playfab_id, custom_id, display_name, created_at) "
        "SELECT upper(lpad(to_hex(i), 16, '0')), 'seed-' || (i - 1), 'P' || (i - 1), 1700000000 "
        "FROM generate_series(1, $1) AS i",
        players);
    // A rating-like spread with many ties, and the other nine statistics the game keeps.
    w.exec(
        "INSERT INTO statistics(player_id, name, value, seq) "
        "SELECT id, 'Score', floor(random() * 3000)::int, nextval('statistic_seq') FROM players");
    for (const char* n : other_statistics)
        w.exec_params(
            "INSERT INTO statistics(player_id, name, value, seq) "
            "SELECT id, $1, floor(random() * 100)::int, nextval('statistic_seq') FROM players",
            std::string(n));
    w.commit();
    pqxx::nontransaction(c).exec("ANALYZE");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int players = argc > 1 ? std::atoi(argv[1]) : 1000000;
    double phase = argc > 2 ? std::atof(argv[2]) : 3.0;
    int threads = argc > 3 ? std::atoi(argv[3]) : 16;

    auto t0 = clock_type::now();
    std::string database = testing_backend::postgres_server::shared().fresh_database();
    testing_redis::redis_server redis;
    std::printf("PostgreSQL and Redis up in %.1f s\n", seconds_since(t0));
    t0 = clock_type::now();
    seed(database, players);
    std::printf("seeded %d players (10 statistics each) into PostgreSQL in %.1f s\n", players,
                seconds_since(t0));

    titlebackend::server_config config;
    config.port = 0;
    config.database_url = database;
    config.redis_url = redis.url();
    config.rate_per_second = 1e9;  // the shared limiter runs, but never refuses
    config.rate_burst = 1e9;
    config.threads = std::max(32, threads);
    config.log = [](const char* level, const std::string& m) {
        if (m.find("loaded into Redis") != std::string::npos || std::string(level) == "error")
            std::printf("  node: %s\n", m.c_str());
    };
    t0 = clock_type::now();
    titlebackend::server first(config);
    if (!first.start()) return 1;
    std::printf("first node up, Score loaded into Redis, in %.2f s\n", seconds_since(t0));
    t0 = clock_type::now();
    titlebackend::server second(config);
    if (!second.start()) return 1;
    std::printf("second node up (board already in Redis) in %.2f s\n", seconds_since(t0));
    std::vector<int> ports{first.port(), second.port()};

    int64_t logins = run_for(ports, threads, phase, [&](int, httplib::Client& c, std::mt19937& rng) {
        return post(c, "LoginWithCustomID",
                    login_body(static_cast<int>(rng() % static_cast<unsigned>(players))), {});
    });
    std::printf("logins:                     %8.0f /s  (%d clients over 2 nodes)\n",
                static_cast<double>(logins) / phase, threads);

    std::vector<std::string> tickets;
    {
        httplib::Client c("127.0.0.1", ports[0]);
        c.set_keep_alive(true);
        c.set_tcp_nodelay(true);
        std::mt19937 rng(99);
        for (int i = 0; i < 2000; ++i) {
            std::string body;
            if (post(c, "LoginWithCustomID",
                     login_body(static_cast<int>(rng() % static_cast<unsigned>(players))), {}, &body))
                tickets.push_back(json::parse(body)["data"]["SessionTicket"]);
        }
    }
    if (tickets.empty()) return 1;

    int64_t updates = run_for(ports, threads, phase, [&](int, httplib::Client& c, std::mt19937& rng) {
        json stats = json::array();
        stats.push_back({{"StatisticName", "Score"}, {"Value", static_cast<int>(rng() % 3000)}});
        for (const char* n : other_statistics)
            stats.push_back({{"StatisticName", n}, {"Value", static_cast<int>(rng() % 100)}});
        return post(c, "UpdatePlayerStatistics", {{"Statistics", stats}}, tickets[rng() % tickets.size()]);
    });
    std::printf("UpdatePlayerStatistics:     %8.0f /s  (10 statistics each)\n",
                static_cast<double>(updates) / phase);

    int64_t boards = run_for(ports, threads, phase, [&](int, httplib::Client& c, std::mt19937& rng) {
        json body{{"StatisticName", "Score"},
                  {"StartPosition", 0},
                  {"MaxResultsCount", 30},
                  {"ProfileConstraints", {{"ShowStatistics", true}, {"ShowDisplayName", true}}}};
        return post(c, "GetLeaderboard", body, tickets[rng() % tickets.size()]);
    });
    std::printf("GetLeaderboard (top 30):    %8.0f /s\n", static_cast<double>(boards) / phase);

    for (int clients : {1, threads}) {
        std::vector<std::vector<double>> per_thread(static_cast<size_t>(clients));
        cpu_use cpu_before = cpu_seconds();
        run_for(ports, clients, phase, [&](int t, httplib::Client& c, std::mt19937& rng) {
            auto start = clock_type::now();
            bool ok =
                post(c, "GetLeaderboardAroundPlayer", {{"StatisticName", "Score"}, {"MaxResultsCount", 1}},
                     tickets[rng() % tickets.size()]);
            per_thread[static_cast<size_t>(t)].push_back(
                std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
            return ok;
        });
        cpu_use cpu_after = cpu_seconds();
        std::vector<double> all;
        for (auto& v : per_thread) all.insert(all.end(), v.begin(), v.end());
        std::sort(all.begin(), all.end());
        auto pct = [&](double p) {
            return all.empty() ? 0.0 : all[static_cast<size_t>(p * static_cast<double>(all.size() - 1))];
        };
        std::printf(
            "GetLeaderboardAroundPlayer: p50 %6.0f us  p99 %6.0f us  (%d client%s, %zu requests, %d "
            "players)\n",
            pct(0.50), pct(0.99), clients, clients == 1 ? "" : "s", all.size(), players);
        double answers = std::max<double>(1.0, static_cast<double>(all.size()));
        double total = cpu_after.all - cpu_before.all, redis_cpu = cpu_after.redis - cpu_before.redis,
               pg_cpu = cpu_after.postgres - cpu_before.postgres;
        std::printf(
            "  processor time per answer: %.0f us (clients, both nodes, Redis and PostgreSQL together)\n"
            "    of which the clients %.0f us, the nodes %.0f us, Redis %.0f us, PostgreSQL %.0f us\n",
            total * 1e6 / answers, clients_cpu * 1e6 / answers,
            (total - clients_cpu - redis_cpu - pg_cpu) * 1e6 / answers, redis_cpu * 1e6 / answers,
            pg_cpu * 1e6 / answers);
        std::printf("  goal p99 <= 1000 us with %d client%s: %s\n", clients, clients == 1 ? "" : "s",
                    pct(0.99) <= 1000.0 ? "met" : "NOT met");
    }

    // Where one answer's time goes, without HTTP: the board read (window and the players' cards in
    // one Redis round trip, as a node makes it) and, for comparison, the profile read from PostgreSQL
    // it makes only for a card Redis lacks (one client, the nodes idle).
    {
        titlebackend::shared_state shared(redis.url(), "", "torvane", 1,
                                          [](const char*, const std::string&) {});
        titlebackend::redis_board board(shared, first.store(), "Score");
        std::mt19937 rng(5);
        std::vector<double> redis_us, storage_us;
        auto until = clock_type::now() +
                     std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(phase));
        while (clock_type::now() < until) {
            int64_t id = 1 + static_cast<int64_t>(rng() % 2000);  // as many players as the clients ask for
            auto t = clock_type::now();
            board.around_shown(id, 1, nullptr);
            redis_us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t).count());
            t = clock_type::now();
            first.store().players_by_ids({id});
            storage_us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t).count());
        }
        for (auto* v : {&redis_us, &storage_us}) {
            std::sort(v->begin(), v->end());
            std::printf(
                "  %-40s p50 %6.0f us  p99 %6.0f us\n",
                v == &redis_us ? "board read (Redis, with cards):" : "profile read (PostgreSQL, on a miss):",
                (*v)[v->size() / 2], (*v)[static_cast<size_t>(0.99 * static_cast<double>(v->size() - 1))]);
        }
    }
    first.stop();
    second.stop();
    return 0;
}
