// The room service split into a lobby and a game node, with 100 ms each way and 2% loss between
// them: the lobby, the room directory (Redis), the title backend and two headless bot clients on
// one side of the wire, the game node on the other. The game node's heartbeats reach the directory
// across the faults, the lobby places the room there, and the clients, redirected across the same
// wire, play the match to its end.
#include <gtest/gtest.h>

#include "network_namespaces.h"

namespace testing_netfault {
namespace {

TEST(netfault, a_match_completes_on_a_game_node_100_ms_and_2_percent_loss_away_from_its_lobby) {
    temp_folder dir;
    faulty_link link(dir.path(), 100, 2);
    if (!link.skip.empty()) GTEST_SKIP() << link.skip;
    ASSERT_EQ(link.error, "");
    network_namespace &hub = link.left, &far = link.right;

    // The namespaces are the test's own: nothing else listens on 10.199.0.1.
    std::ofstream(dir / "redis.conf")
        << "port 6379\nbind 10.199.0.1 127.0.0.1\nprotected-mode no\nsave \"\"\n"
           "appendonly no\ndir "
        << dir.path() << "\n";
    child_process redis = hub.start({"redis-server", dir / "redis.conf"}, dir / "redis.log");
    std::string out;
    for (int i = 0; i < 300 && out != "PONG\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        hub.run({"redis-cli", "-h", "127.0.0.1", "PING"}, &out);
    }
    ASSERT_EQ(out, "PONG\n") << read_text(dir / "redis.log");
    std::ofstream(dir / "ticket-secret") << "the secret this lobby and its game node share\n";

    child_process backend =
        hub.start({TORVANE_SERVER_PROGRAM, "--bind", "10.199.0.1", "--rooms-port", "0", "--http-port", "8080",
                   "--data-dir", dir / "backend", "--rate-limit", "0"},
                  dir / "backend.log");
    child_process lobby = hub.start({TORVANE_SERVER_PROGRAM, "--role", "lobby", "--bind", "10.199.0.1",
                                     "--rooms-port", "5055", "--http-port", "0", "--redis",
                                     "redis://127.0.0.1:6379", "--ticket-secret-file", dir / "ticket-secret"},
                                    dir / "lobby.log");
    child_process game = far.start({TORVANE_SERVER_PROGRAM, "--role", "game", "--bind", "10.199.0.2",
                                    "--rooms-port", "5056", "--http-port", "0", "--redis",
                                    "redis://10.199.0.1:6379", "--ticket-secret-file", dir / "ticket-secret"},
                                   dir / "game.log");
    // The game node is in the directory once a heartbeat has crossed the wire.
    out.clear();
    for (int i = 0; i < 200 && out.find("10.199.0.2") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hub.run({"redis-cli", "-h", "127.0.0.1", "--scan", "--pattern", "torvane:rooms:*"}, &out);
    }
    ASSERT_NE(out.find("10.199.0.2"), std::string::npos) << out << read_text(dir / "game.log");

    auto clients = start_bots(hub, dir, "10.199.0.1");
    std::string died;
    auto [a, b] = play_out(dir, {&redis, &backend, &lobby, &game}, std::chrono::seconds(160), &died);
    EXPECT_EQ(died, "") << read_text(dir / "lobby.log") << read_text(dir / "game.log");
    long dropped = dropped_packets(far);
    for (auto& c : clients) c.stop(std::chrono::seconds(5));

    ASSERT_FALSE(a.empty()) << "client 0 finished no match:\n" << read_text(dir / "client0.log");
    ASSERT_FALSE(b.empty()) << "client 1 finished no match:\n" << read_text(dir / "client1.log");
    EXPECT_TRUE(played_to_the_end({a, b})) << a << " / " << b;
    // The match was the far node's: the lobby placed it there.
    EXPECT_NE(read_text(dir / "lobby.log").find("on node 10.199.0.2:5056"), std::string::npos)
        << read_text(dir / "lobby.log");
    EXPECT_GT(dropped, 0);
}

}  // namespace
}  // namespace testing_netfault
