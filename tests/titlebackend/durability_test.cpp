// The real server program is killed with SIGKILL in the middle of a burst of statistics updates; every
// update it answered with success must be in the database afterwards.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "backend_fixture.h"
#include "titlebackend/sqlite_storage.h"
#include "free_port.h"

namespace testing_backend {
namespace {

// Writers post rising scores and note each value once it is acknowledged; after the kill, the
// stored score is compared with the last noted one.
TEST(durability, kill_9_during_a_burst_loses_no_acknowledged_update) {
    std::string dir = make_temp_dir();
    int port = testing_support::free_port();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves with _exit on failure, so it does not run the test program's exit
        // handlers or flush output buffers copied from the parent.
        if (!freopen("/dev/null", "w", stderr)) _exit(126);
        std::string p = std::to_string(port);
        execl(TORVANE_SERVER_PROGRAM, TORVANE_SERVER_PROGRAM, "--http-port", p.c_str(), "--rooms-port", "0",
              "--data-dir", dir.c_str(), "--rate-limit", "0", static_cast<char*>(nullptr));
        // Reached only if execl fails, since a successful call replaces the process.
        _exit(127);
    }

    httplib::Client c("127.0.0.1", port);
    // One deadline covers both the start-up and the burst, 20 seconds together.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!c.Get("/zolgettime/gettime.php") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    constexpr int writers = 4;
    std::vector<std::string> tickets;
    for (int i = 0; i < writers; ++i) {
        json body{{"TitleId", "torvane"}, {"CustomId", "w" + std::to_string(i)}, {"CreateAccount", true}};
        auto r = c.Post("/Client/LoginWithCustomID", body.dump(), "application/json");
        ASSERT_TRUE(r && r->status == 200) << "server did not come up";
        tickets.push_back(json::parse(r->body)["data"]["SessionTicket"]);
    }

    // Each writer has its own element, read only after the threads are joined; the shared total is
    // atomic because the main thread watches it meanwhile.
    std::vector<int> acknowledged(writers, 0);
    std::atomic<int> total{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < writers; ++i) {
        pool.emplace_back([&, i] {
            httplib::Client w("127.0.0.1", port);
            w.set_keep_alive(true);
            w.set_tcp_nodelay(true);
            w.set_read_timeout(5, 0);
            for (int value = 1; value < 1000000; ++value) {
                json body{{"Statistics", {{{"StatisticName", "Score"}, {"Value", value}}}}};
                auto r = w.Post("/Client/UpdatePlayerStatistics", {{"X-Authorization", tickets[i]}}, body.dump(),
                                "application/json");
                if (!r || r->status != 200) return;  // the server is gone
                // Noted only after a 200 has arrived, so it can trail the database by the one
                // request in flight.
                acknowledged[i] = value;
                ++total;
            }
        });
    }
    while (total < 300 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The writers are still posting at this moment, so the kill lands among unfinished requests.
    kill(child, SIGKILL);
    int status = 0;
    // Reaping the child makes sure the server is gone before its database is opened here.
    waitpid(child, &status, 0);
    for (auto& t : pool) t.join();
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(total, 300);

    titlebackend::sqlite_storage store(titlebackend::database_path(dir));
    for (int i = 0; i < writers; ++i) {
        auto p = store.player_by_custom_id("w" + std::to_string(i));
        ASSERT_TRUE(p);
        auto stats = store.statistics_of(p->id);
        ASSERT_EQ(stats.size(), 1u);
        // A later value may have been stored without its answer arriving; an earlier one may not.
        EXPECT_GE(stats[0].value, acknowledged[i]) << "writer " << i;
        // With 80 acknowledged, 81 may have been in flight, so 80 and 81 both pass; 79 would be a
        // lost update, and 82 was never sent.
        EXPECT_LE(stats[0].value, acknowledged[i] + 1) << "writer " << i;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace testing_backend
