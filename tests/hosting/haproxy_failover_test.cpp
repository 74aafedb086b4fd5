// HAProxy, configured as docs/hosting ships it, in front of two backend nodes on one PostgreSQL and
// one Redis: logins and statistics saves are spread over both, and when one node is killed with
// SIGKILL in the middle of a burst the players keep being answered by the other, with nothing they
// were told was saved lost, and the board the survivor shows holds every save.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "backend_process.h"
#include "haproxy_process.h"
#include "postgres_server.h"
#include "redis_server.h"

namespace testing_hosting {
namespace {

using testing_backend::postgres_server;

TEST(haproxy_failover, a_node_killed_mid_burst_leaves_the_players_answered_by_the_other) {
    temp_dir dir;
    std::string database = postgres_server::shared().fresh_database();
    std::vector<std::string> node_args = {"--database",          database, "--rate-limit",    "0",
                                          "--accounts-per-hour", "0",      "--trusted-proxy", "127.0.0.1"};
    backend_process node1(node_args, dir / "node1.log"), node2(node_args, dir / "node2.log");
    ASSERT_TRUE(node1.wait_ready()) << read_text(dir / "node1.log");
    ASSERT_TRUE(node2.wait_ready()) << read_text(dir / "node2.log");
    haproxy_process proxy({node1.port(), node2.port()}, dir);
    ASSERT_TRUE(proxy.wait_ready()) << read_text(dir / "haproxy.log");

    // Logins through HAProxy reach both nodes.
    constexpr int players = 6;
    std::vector<std::string> tickets;
    std::set<std::string> served_logins;
    {
        httplib::Client c("127.0.0.1", proxy.port());
        for (int i = 0; i < players; ++i) {
            json body{
                {"TitleId", "torvane"}, {"CustomId", "lb" + std::to_string(i)}, {"CreateAccount", true}};
            auto r = c.Post("/Client/LoginWithCustomID", body.dump(), "application/json");
            ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
            tickets.push_back(json::parse(r->body)["data"]["SessionTicket"]);
            served_logins.insert(r->get_header_value("X-Served-By"));
        }
    }
    EXPECT_EQ(served_logins, (std::set<std::string>{"node1", "node2"}));

    // Each player saves a rising score as fast as it is answered.
    std::atomic<bool> killed{false}, stop{false};
    std::atomic<int> answered{0}, answered_after_kill{0};
    std::vector<int> acknowledged(players, 0), failures(players, 0);
    std::mutex served_mutex;
    std::set<std::string> served_before, served_after;
    std::vector<std::thread> pool;
    for (int i = 0; i < players; ++i) {
        pool.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", proxy.port());
            c.set_keep_alive(true);
            c.set_read_timeout(15, 0);
            for (int value = 1; !stop; ++value) {
                bool after = killed;
                json body{{"Statistics", {{{"StatisticName", "Score"}, {"Value", value}}}}};
                auto r = c.Post("/Client/UpdatePlayerStatistics", {{"X-Authorization", tickets[i]}},
                                body.dump(), "application/json");
                if (!r || r->status != 200) {
                    ++failures[i];
                    continue;
                }
                acknowledged[i] = value;
                ++answered;
                std::lock_guard<std::mutex> lock(served_mutex);
                (after ? served_after : served_before).insert(r->get_header_value("X-Served-By"));
                if (after) ++answered_after_kill;
            }
        });
    }
    // Bounded; a busy machine may need most of it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (answered < 300 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    node1.process().signal(SIGKILL);
    killed = true;
    ASSERT_TRUE(node1.process().wait_for(std::chrono::seconds(10)));
    while (answered_after_kill < 600 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // New players still get in.
    httplib::Client c("127.0.0.1", proxy.port());
    std::string late = login(c, "after-the-kill");
    stop = true;
    for (auto& t : pool) t.join();

    EXPECT_GE(answered_after_kill, 600) << "the burst stalled after the kill";
    EXPECT_FALSE(late.empty());
    EXPECT_EQ(served_before, (std::set<std::string>{"node1", "node2"}));
    EXPECT_EQ(served_after.count("node1"), 0u);
    // The requests node1 held when it died are sent again to node2: no player sees the failure.
    for (int i = 0; i < players; ++i) EXPECT_EQ(failures[i], 0) << "player " << i;

    // Every save a player was told succeeded is in the database, and the board shows what it holds.
    pqxx::connection db(database);
    pqxx::work w(db);
    std::map<std::string, int> stored;
    for (int i = 0; i < players; ++i) {
        auto row = w.exec_params1(
            "SELECT s.value, p.playfab_id FROM statistics s JOIN players p ON p.id = s.player_id "
            "WHERE p.custom_id = $1 AND s.name = 'Score'",
            "lb" + std::to_string(i));
        EXPECT_GE(row[0].as<int>(), acknowledged[i]) << "player " << i;
        EXPECT_LE(row[0].as<int>(), acknowledged[i] + 1) << "player " << i;
        stored[row[1].as<std::string>()] = row[0].as<int>();
    }
    json ask{{"StatisticName", "Score"}, {"StartPosition", 0}, {"MaxResultsCount", 100}};
    auto board =
        c.Post("/Client/GetLeaderboard", {{"X-Authorization", late}}, ask.dump(), "application/json");
    ASSERT_TRUE(board && board->status == 200) << (board ? board->body : "no answer");
    std::map<std::string, int> shown;
    json answer = json::parse(board->body);
    for (const auto& e : answer["data"]["Leaderboard"]) shown[e["PlayFabId"]] = e["StatValue"];
    EXPECT_EQ(shown, stored);
}

}  // namespace
}  // namespace testing_hosting
