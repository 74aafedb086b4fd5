// Shards in one process: a lobby on the rooms port sends each room to a shard of its own thread and
// port, and the clients play there as on one server; the same through the real torvane-server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "child_process.h"
#include "recorder.h"
#include "room_shards.h"
#include "services/rooms/room_client.h"
#include "free_port.h"

namespace {

using rooms_test::recorder;
using services::call_target;
using services::room_client;
using steady = std::chrono::steady_clock;

// Plays two-player rooms through a lobby port and checks that the calls in each arrive complete
// and in order, first with the shards in this process, then with the server as a child process.
// The struct keeps each client and its recorder at the same index and polls all clients from the
// test's own thread. The shared duel routine connects, creates, joins and calls in stages, and
// waits for every client to finish a stage before it starts the next. It returns with the clients
// still in their rooms, so the first test can count rooms and peers before it drops them.
struct clients {
    std::vector<std::unique_ptr<room_client>> all;
    std::vector<std::unique_ptr<recorder>> recs;

    room_client& add() {
        all.push_back(std::make_unique<room_client>());
        recs.push_back(std::make_unique<recorder>(*all.back()));
        return *all.back();
    }
    // Polls everyone until `done` holds or the time is up.
    bool until(const std::function<bool()>& done, double seconds = 10) {
        auto deadline = steady::now() + std::chrono::duration<double>(seconds);
        while (steady::now() < deadline) {
            // Polls before asking `done`, so the check sees what this very pass delivered.
            for (auto& c : all) c->poll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }
    int calls(size_t i, const std::string& method) const {
        int n = 0;
        // rfind from position 0 can match only at the start, so this is a prefix test: "hit" would
        // count "hits" too.
        for (auto& e : recs[i]->events) n += e.rfind("call 999 " + method, 0) == 0;
        return n;
    }
};

// Pairs play in rooms the lobby placed on shards; every call reaches the opponent, in order.
void play_duels(int port, int duels, clients& cs) {
    // Client 2 * d creates room d and client 2 * d + 1 joins it, so 6 duels use clients 0 to 11.
    for (int d = 0; d < 2 * duels; ++d) ASSERT_TRUE(cs.add().connect("127.0.0.1", port, "0.1"));
    ASSERT_TRUE(cs.until([&] {
        for (auto& c : cs.all)
            if (!c->connected_and_ready()) return false;
        return true;
    }));
    for (int d = 0; d < duels; ++d)
        ASSERT_TRUE(cs.all[2 * d]->create_room("duel-" + std::to_string(d), 2, {}, {}));
    // The rooms must exist before anyone joins by name, as joining an unknown name fails.
    ASSERT_TRUE(cs.until([&] {
        for (int d = 0; d < duels; ++d)
            if (!cs.all[2 * d]->in_room()) return false;
        return true;
    }));
    for (int d = 0; d < duels; ++d) ASSERT_TRUE(cs.all[2 * d + 1]->join_room("duel-" + std::to_string(d)));
    // Calls are not kept for later joiners, so both sides must see two players before the first
    // call.
    ASSERT_TRUE(cs.until([&] {
        for (auto& c : cs.all)
            if (c->player_count() != 2) return false;
        return true;
    }));
    const int rounds = 10;
    for (int k = 0; k < rounds; ++k)
        for (size_t i = 0; i < cs.all.size(); ++i)
            ASSERT_TRUE(cs.all[i]->call(999, "hit", call_target::others, {k}));
    // Waits for at least ten calls; the exact comparison below then also catches duplicates.
    EXPECT_TRUE(cs.until([&] {
        for (size_t i = 0; i < cs.all.size(); ++i)
            if (cs.calls(i, "hit") < rounds) return false;
        return true;
    }));
    for (size_t i = 0; i < cs.all.size(); ++i) {
        EXPECT_EQ(cs.calls(i, "hit"), rounds) << "client " << i;
        // A recorder hears one opponent here, so the arguments must run 0, 1, 2 up to 9; a lost or
        // swapped call breaks the sequence.
        int next = 0;
        for (auto& args : cs.recs[i]->call_args) EXPECT_EQ(std::get<int>(args[0]), next++) << "client " << i;
    }
}

TEST(rooms_shards, the_lobby_spreads_whole_rooms_over_the_shards) {
    rooms::config cfg;
    // Port 0 lets the system pick a free port, so the real one is read from shards.port() after
    // start().
    cfg.port = 0;
    cfg.bind = "127.0.0.1";
    cfg.log = [](const char*, const std::string&) {};
    rooms::room_shards shards(cfg, 3);
    ASSERT_TRUE(shards.start());
    auto listed = shards.shard_ports();
    std::set<int> ports(listed.begin(), listed.end());
    EXPECT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports.count(shards.port()), 0u);
    // run() gets its own thread, which leaves this one free to poll the clients.
    std::thread t([&] { shards.run(); });
    clients cs;
    play_duels(shards.port(), 6, cs);
    // Each room lives whole on one shard, and the lobby used them all.
    size_t rooms = 0, used = 0, peers = 0;
    for (auto& s : shards.shard_stats()) {
        rooms += s.rooms;
        used += s.rooms > 0;
        peers += s.peers;
        // The totals alone would miss a split pair: shards with 1 and 3 peers and a room each also
        // add up to 4 peers in 2 rooms.
        EXPECT_EQ(s.peers, 2 * s.rooms);
    }
    EXPECT_EQ(rooms, 6u);
    EXPECT_EQ(peers, 12u);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(shards.lobby_stats().peers, 0u);  // everyone moved on to their room
    cs.all.clear();
    shards.stop();
    t.join();
}

TEST(rooms_shards, torvane_server_with_several_room_threads_serves_rooms_from_shards) {
    // The port must be known before the child starts, because it goes on its command line.
    int port = testing_support::free_port(SOCK_DGRAM);
    std::string log = testing::TempDir() + "/rooms_shards_server_" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    testing_support::child_options o;
    o.output = log;
    testing_support::child_process server(
        {TORVANE_SERVER_PROGRAM, "--rooms-port", std::to_string(port), "--http-port", "0", "--room-threads",
         "2", "--room-shard-port", "0"},
        o);
    // The lobby answers once it is up.
    clients probe;
    auto deadline = steady::now() + std::chrono::seconds(10);
    bool up = false;
    // Each try uses a fresh client and waits up to a second for it, until one is ready or ten
    // seconds have passed.
    while (!up && steady::now() < deadline) {
        probe.all.clear();
        probe.recs.clear();
        room_client& c = probe.add();
        if (c.connect("127.0.0.1", port, "0.1")) up = probe.until([&] { return c.connected_and_ready(); }, 1);
    }
    ASSERT_TRUE(up) << "no lobby on port " << port;
    probe.all.clear();
    clients cs;
    play_duels(port, 2, cs);
    cs.all.clear();
    auto st = server.stop(std::chrono::seconds(5));
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0);
    // The lobby and two shards listened, each on a port of its own.
    std::ifstream in(log);
    std::string line;
    std::set<std::string> listening;
    while (std::getline(in, line)) {
        auto at = line.find("listening on 127.0.0.1:");
        // "listening on " is 13 characters long, so the search for the closing space starts at the
        // address. The set keeps one entry per address and port, however often it is logged.
        if (at != std::string::npos) listening.insert(line.substr(at, line.find(' ', at + 13) - at));
    }
    EXPECT_EQ(listening.size(), 3u) << "see " << log;
    std::remove(log.c_str());
}

}  // namespace
