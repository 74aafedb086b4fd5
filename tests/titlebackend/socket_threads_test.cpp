// How the HTTP front shares its socket threads: connections spread evenly over them, limits per
// address counted over all of them, and a save that waits for its commit holding no thread.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "backend_fixture.h"
#include "raw_client.h"
#include "titlebackend/http_front.h"
#include "titlebackend/sqlite_storage.h"

namespace testing_backend {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

TEST(socket_threads, a_burst_of_keep_alive_clients_is_shared_evenly_over_the_socket_threads) {
    constexpr int socket_threads = 4, clients = 12;
    titlebackend::http_front front;
    front.get("/who", [](const titlebackend::http_request&, titlebackend::http_response& res) {
        res.set_content(std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())),
                        "text/plain");
    });
    front.set_inline([](const titlebackend::http_request&) { return true; });
    titlebackend::http_front_options o;
    o.io_threads = socket_threads;
    o.idle_seconds = 60;  // a client held up by a busy machine keeps its connection
    ASSERT_TRUE(front.start(o));

    // All clients connect at once, as a crowd of players or a balancer's pool does, and every
    // connection stays open until all are made: a client that had finished and closed before the
    // others connected would free its thread's place for a later one.
    std::vector<std::set<std::string>> served_by(clients);
    std::barrier start_line(clients), all_connected(clients), all_done(clients);
    std::vector<std::thread> pool;
    for (int i = 0; i < clients; ++i) {
        pool.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", front.port());
            c.set_keep_alive(true);
            start_line.arrive_and_wait();
            for (int n = 0; n < 5; ++n) {
                if (auto r = c.Get("/who"); r && r->status == 200)
                    served_by[static_cast<size_t>(i)].insert(r->body);
                if (n == 0) all_connected.arrive_and_wait();
            }
            all_done.arrive_and_wait();
        });
    }
    for (auto& t : pool) t.join();
    front.stop();

    std::map<std::string, int> clients_of_thread;
    for (const auto& threads : served_by) {
        ASSERT_EQ(threads.size(), 1u) << "a keep-alive connection stays on its socket thread";
        ++clients_of_thread[*threads.begin()];
    }
    EXPECT_EQ(clients_of_thread.size(), static_cast<size_t>(socket_threads));
    for (const auto& [thread, n] : clients_of_thread) EXPECT_EQ(n, clients / socket_threads);
}

using socket_threads_backend = backend_fixture;

TEST_F(socket_threads_backend, an_address_at_its_limit_gets_connections_back_as_its_own_close) {
    auto c = config();
    c.per_address_connections = 4;
    c.io_threads = 3;  // the count holds over all socket threads
    start(c);
    auto accepted = [&] {
        raw_socket s(server->port(), "127.0.0.5");
        return !s.closed_by_server(150);
    };
    std::vector<raw_socket> mine;
    for (int i = 0; i < 4; ++i) mine.emplace_back(server->port(), "127.0.0.5");
    for (auto& s : mine) EXPECT_FALSE(s.closed_by_server(50));
    EXPECT_FALSE(accepted());
    mine.pop_back();
    mine.pop_back();
    // The server sees the two go; until then a newcomer may still be refused.
    auto until = steady::now() + 2s;
    bool back = false;
    while (!back && steady::now() < until) back = accepted();
    EXPECT_TRUE(back);
    // The probe that got in has just closed; until the server sees it go, a newcomer may still be
    // refused, so each of the two places is taken with a retry.
    for (int place = 0; place < 2; ++place) {
        bool held = false;
        for (auto end = steady::now() + 2s; !held && steady::now() < end;) {
            raw_socket s(server->port(), "127.0.0.5");
            if (!s.closed_by_server(200)) {
                mine.push_back(std::move(s));
                held = true;
            }
        }
        ASSERT_TRUE(held) << "place " << place << " of the two given back";
    }
    EXPECT_FALSE(accepted()) << "four held are the address's whole share";
}

TEST_F(socket_threads_backend, a_save_waiting_for_its_commit_leaves_the_socket_thread_serving_others) {
    auto c = config();
    c.io_threads = 1;  // one thread: anything it waited on would hold up every client
    start(c);
    player_handle p = new_player("saver");

    // Another connection to the file holds the write lock, so the save's commit has to wait.
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open(titlebackend::database_path(dir).c_str(), &blocker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::string url = base_url();
    auto save = std::async(std::launch::async, [&] {
        httplib::Client saver(url);
        json body{{"Statistics", {{{"StatisticName", "Score"}, {"Value", 321}}}}};
        auto r = saver.Post("/Client/UpdatePlayerStatistics", {{"X-Authorization", p.ticket}}, body.dump(),
                            "application/json");
        return r ? r->status : 0;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(save.wait_for(0s), std::future_status::timeout) << "answered before its write could commit";

    httplib::Client other(url);
    other.set_read_timeout(1, 0);
    auto t0 = steady::now();
    auto place =
        other.Post("/Client/GetLeaderboardAroundPlayer", {{"X-Authorization", p.ticket}},
                   json{{"StatisticName", "Score"}, {"MaxResultsCount", 1}}.dump(), "application/json");
    ASSERT_TRUE(place);
    EXPECT_EQ(place->status, 200);
    EXPECT_LT(steady::now() - t0, 500ms);
    EXPECT_EQ(save.wait_for(0s), std::future_status::timeout);

    sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    ASSERT_EQ(save.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(save.get(), 200);
    answer board =
        call("GetLeaderboardAroundPlayer", {{"StatisticName", "Score"}, {"MaxResultsCount", 1}}, p.ticket);
    ASSERT_EQ(board.status, 200);
    EXPECT_EQ(board.data()["Leaderboard"][0]["StatValue"], 321);
}

TEST_F(socket_threads_backend, a_save_still_committing_when_the_server_stops_is_kept) {
    player_handle p = new_player("late");
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open(titlebackend::database_path(dir).c_str(), &blocker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string url = base_url();
    int status = 0;
    std::thread saver([&] {
        httplib::Client c(url);
        json body{{"Statistics", {{{"StatisticName", "Score"}, {"Value", 77}}}}};
        auto r = c.Post("/Client/UpdatePlayerStatistics", {{"X-Authorization", p.ticket}}, body.dump(),
                        "application/json");
        status = r ? r->status : 0;
    });
    // The server has the save once its write waits on the lock (a busy machine may take a while).
    auto* sqlite = dynamic_cast<titlebackend::sqlite_storage*>(&server->store());
    ASSERT_NE(sqlite, nullptr);
    for (auto until = steady::now() + 60s; sqlite->writes_in_progress() == 0 && steady::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_GT(sqlite->writes_in_progress(), 0u) << "the save never reached the storage";
    // The lock outlasts the front's two seconds for answers still owed, not the write's patience.
    std::thread unblock([&] {
        std::this_thread::sleep_for(2500ms);
        sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
    });
    http.reset();
    server.reset();  // the commit, and the board it updates, must not outlive the server
    unblock.join();
    saver.join();
    sqlite3_close(blocker);
    EXPECT_EQ(status, 503) << "a stop answers what it still owes: busy, try again";
    titlebackend::sqlite_storage reopened(titlebackend::database_path(dir));
    auto who = reopened.player_by_custom_id("late");
    ASSERT_TRUE(who);
    auto stats = reopened.statistics_of(who->id);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].value, 77);
}

}  // namespace
}  // namespace testing_backend
