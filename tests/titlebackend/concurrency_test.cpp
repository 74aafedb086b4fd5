/*
 * Sends requests to one server from many threads at once and then checks that its answers agree
 * with its storage. The threads only count failures or fill their own slot, and the checks run
 * after they are joined, when nothing is writing any more.
 */
#include <algorithm>
#include <random>
#include <thread>
#include <tuple>

#include "backend_fixture.h"

namespace testing_backend {
namespace {

using concurrent = backend_fixture;

TEST_F(concurrent, updates_from_many_clients_leave_board_and_storage_in_the_same_order) {
    // 8 threads with 60 updates each make 480 requests spread over 24 players.
    constexpr int players = 24, threads = 8, updates_per_thread = 60;
    std::vector<player_handle> who;
    for (int i = 0; i < players; ++i) who.push_back(new_player("c" + std::to_string(i), "Player" + std::to_string(i)));

    std::vector<std::thread> pool;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", server->port());
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            // Seeding with the thread's number repeats the same choices in each run; only the
            // interleaving varies.
            std::mt19937 rng(t);
            for (int i = 0; i < updates_per_thread; ++i) {
                // Several threads write the same players, and values repeat, so ties are decided under contention.
                const auto& p = who[rng() % players];
                json body{{"Statistics", {{{"StatisticName", "Score"}, {"Value", static_cast<int>(rng() % 6)}},
                                          {{"StatisticName", "gold"}, {"Value", i}}}}};
                auto r = c.Post("/Client/UpdatePlayerStatistics", {{"X-Authorization", p.ticket}}, body.dump(),
                                "application/json");
                if (!r || r->status != 200) ++failures;
            }
        });
    }
    for (auto& t : pool) t.join();
    EXPECT_EQ(failures, 0);

    // The order storage implies, worked out from its rows.
    std::vector<std::tuple<int, int64_t, std::string>> rows;
    // Negating the value makes an ascending sort put high scores first, and the sequence number
    // breaks ties in favour of the lower one: value 5 with seq 9 gives (-5, 9), ahead of (-5, 12)
    // and of (-3, 1).
    server->store().for_each_statistic("Score", [&](int64_t id, const titlebackend::statistic& s) {
        rows.emplace_back(-s.value, s.seq, server->store().player_by_id(id)->playfab_id);
    });
    std::sort(rows.begin(), rows.end());
    // A limit of 100 is above the 24 players, so the board comes back whole and can be compared
    // row by row.
    answer board = call("GetLeaderboard", {{"StatisticName", "Score"}, {"MaxResultsCount", 100}}, who[0].ticket);
    ASSERT_EQ(board.data()["Leaderboard"].size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(board.data()["Leaderboard"][i]["PlayFabId"], std::get<2>(rows[i])) << i;
        EXPECT_EQ(board.data()["Leaderboard"][i]["StatValue"], -std::get<0>(rows[i])) << i;
    }
}

TEST_F(concurrent, racing_first_logins_of_one_identity_share_one_account) {
    constexpr int threads = 8;
    // Sized up front so that each thread writes its own element and needs no lock.
    std::vector<std::string> ids(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", server->port());
            json body{{"TitleId", "torvane"}, {"CustomId", "same-device"}, {"CreateAccount", true}};
            auto r = c.Post("/Client/LoginWithCustomID", body.dump(), "application/json");
            if (r && r->status == 200) ids[t] = json::parse(r->body)["data"]["PlayFabId"];
        });
    }
    for (auto& t : pool) t.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
    // If all the logins failed, the ids would be equal but empty; this check rules that out.
    EXPECT_FALSE(ids[0].empty());
    EXPECT_EQ(server->store().list_players(100).size(), 1u);
}

}  // namespace
}  // namespace testing_backend
