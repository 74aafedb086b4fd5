// A full match between two headless bot clients (the real `torvane` program) and the real
// `torvane-server`, each side in a network namespace of its own, over a wire that delays every
// frame 100 ms each way and drops 2% of the packets in and out of the server: both clients still
// play the match to its end (a win, a loss or a draw, not a lost connection).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "network_namespaces.h"

namespace testing_netfault {
namespace {

TEST(netfault, a_match_completes_at_100_ms_each_way_and_2_percent_loss_between_clients_and_server) {
    temp_folder dir;
    faulty_link link(dir.path(), 100, 2);
    if (!link.skip.empty()) GTEST_SKIP() << link.skip;
    ASSERT_EQ(link.error, "");
    network_namespace &client_side = link.left, &server_side = link.right;
    // The wire really is that slow: the shortest of several round trips takes both delays.
    double rtt = shortest_round_trip(client_side, server_side, "10.199.0.2", 6);
    ASSERT_GE(rtt, 195.0);
    ASSERT_LT(rtt, 400.0);

    // The namespaces are the test's own: the usual ports are free in them.
    child_process server =
        server_side.start({TORVANE_SERVER_PROGRAM, "--bind", "10.199.0.2", "--rooms-port", "5055",
                           "--http-port", "8080", "--data-dir", dir / "server", "--rate-limit", "0"},
                          dir / "server.log");
    auto clients = start_bots(client_side, dir, "10.199.0.2");
    // A match lasts two minutes at most; logging in and pairing take a few seconds more.
    std::string died;
    auto [a, b] = play_out(dir, {&server}, std::chrono::seconds(160), &died);
    EXPECT_EQ(died, "") << read_text(dir / "server.log");
    long dropped = dropped_packets(server_side);
    for (auto& c : clients) c.stop(std::chrono::seconds(5));
    server.stop(std::chrono::seconds(5));

    ASSERT_FALSE(a.empty()) << "client 0 finished no match:\n" << read_text(dir / "client0.log");
    ASSERT_FALSE(b.empty()) << "client 1 finished no match:\n" << read_text(dir / "client1.log");
    EXPECT_TRUE(played_to_the_end({a, b})) << a << " / " << b;
    // The loss was real: the rules dropped packets of this match.
    EXPECT_GT(dropped, 0);
}

}  // namespace
}  // namespace testing_netfault
