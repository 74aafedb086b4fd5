// Load driver for the title backend: a real server on loopback over a database seeded with
// 1,000,000 players, driven by many keep-alive clients. Prints logins/s, statistics updates/s,
// GetLeaderboard/s and the latency of GetLeaderboardAroundPlayer.
//
//   backend_load [players] [seconds per phase] [client threads]
//   SYNC=full|normal|off picks the database's sync mode (normal is the server's default).
#include <httplib.h>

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

std::string seeded_custom_id(int i) { return "seed-" + std::to_string(i); }

// Runs `work(thread, client)` on every thread until `seconds` pass; returns the successes counted.
template <typename F>
int64_t run_for(int port, int threads, double seconds, F work) {
    std::atomic<int64_t> ok{0}, failed{0};
    auto until = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
            while (clock_type::now() < until) (work(t, c, rng) ? ok : failed)++;
        });
    }
    for (auto& t : pool) t.join();
    if (failed) std::printf("  (%lld requests failed)\n", static_cast<long long>(failed.load()));
    return ok;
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
    auto store = std::make_unique<titlebackend::sqlite_storage>(titlebackend::database_path(dir), titlebackend::sqlite_options{std::getenv("SYNC") ? std::getenv("SYNC") : "normal"});
    {
        std::mt19937 rng(1);
        const char* names[] = {"gold", "emblem", "knife", "pknifes", "uknifes", "emblems", "quarryopened", "curtime", "chestdaytimer"};
        std::vector<titlebackend::seed_player> batch;
        for (int i = 0; i < players; ++i) {
            char id[17];
            std::snprintf(id, sizeof id, "%016X", i + 1);
            titlebackend::seed_player p{id, seeded_custom_id(i), "P" + std::to_string(i), {}};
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
    config.log = [](const char*, const std::string&) {};
    titlebackend::server server(config, std::move(store));
    t0 = clock_type::now();
    if (!server.start()) return 1;
    int port = server.port();
    std::printf("server up, Score ranked in memory, in %.2f s\n", seconds_since(t0));

    // Logins of existing players, each answer with account info and statistics.
    int64_t logins = run_for(port, threads, phase, [&](int, httplib::Client& c, std::mt19937& rng) {
        return post(c, "LoginWithCustomID", login_body(static_cast<int>(rng() % players)), {});
    });
    std::printf("logins:                     %8.0f /s  (%d clients)\n", logins / phase, threads);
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

    // The game's save: ten statistics in one update, the rating among them.
    int64_t updates = run_for(port, threads, phase, [&](int, httplib::Client& c, std::mt19937& rng) {
        json stats = json::array();
        stats.push_back({{"StatisticName", "Score"}, {"Value", static_cast<int>(rng() % 3000)}});
        for (const char* n : {"gold", "emblem", "knife", "pknifes", "uknifes", "emblems", "quarryopened", "curtime", "chestdaytimer"})
            stats.push_back({{"StatisticName", n}, {"Value", static_cast<int>(rng() % 100)}});
        return post(c, "UpdatePlayerStatistics", {{"Statistics", stats}}, tickets[rng() % tickets.size()]);
    });
    std::printf("UpdatePlayerStatistics:     %8.0f /s  (10 statistics each)\n", updates / phase);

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

    int64_t boards = run_for(port, threads, phase, [&](int, httplib::Client& c, std::mt19937& rng) {
        json body{{"StatisticName", "Score"}, {"StartPosition", 0}, {"MaxResultsCount", 30},
                  {"ProfileConstraints", {{"ShowStatistics", true}, {"ShowDisplayName", true}}}};
        return post(c, "GetLeaderboard", body, tickets[rng() % tickets.size()]);
    });
    std::printf("GetLeaderboard (top 30):    %8.0f /s\n", boards / phase);

    // Latency of one player's position, alone and under load from the other clients.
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
    }

    server.stop();
    std::filesystem::remove_all(dir);
    return 0;
}
