// Shards in one process: a lobby on the rooms port sends each room to a shard of its own thread and
// port, and the clients play there as on one server; the same through the real torvane-server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <enet/enet.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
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

struct clients {
    std::vector<std::unique_ptr<room_client>> all;
    std::vector<std::unique_ptr<recorder>> recs;

    room_client& add() {
        all.push_back(std::make_unique<room_client>());
        recs.push_back(std::make_unique<recorder>(*all.back()));
        return *all.back();
    }
    // Polls everyone until `done` holds (the default outer limit only stops a hang).
    bool until(const std::function<bool()>& done, double seconds = 120) {
        auto deadline = steady::now() + std::chrono::duration<double>(seconds);
        while (steady::now() < deadline) {
            for (auto& c : all) c->poll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }
    int calls(size_t i, const std::string& method) const {
        int n = 0;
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

TEST(rooms_shards, max_peers_is_the_whole_of_the_lobby_and_its_shards) {
    rooms::config cfg;
    cfg.port = 0;
    cfg.bind = "127.0.0.1";
    cfg.max_peers = 5;
    cfg.log = [](const char*, const std::string&) {};
    rooms::room_shards shards(cfg, 2);
    ASSERT_TRUE(shards.start());
    struct serving {
        rooms::room_shards& s;
        std::thread t{[this] { s.run(); }};
        ~serving() {
            s.stop();
            t.join();
        }
    } run{shards};
    clients cs;
    // Four players go on to rooms of the shards, one at a time (a player on its way is counted at
    // the lobby and the shard for a moment).
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(cs.add().connect("127.0.0.1", shards.port(), "0.1"));
    ASSERT_TRUE(cs.until([&] {
        for (auto& c : cs.all)
            if (!c->connected_and_ready()) return false;
        return true;
    }));
    for (int i = 0; i < 4; ++i) {
        if (i % 2 == 0)
            ASSERT_TRUE(cs.all[i]->create_room("duel-" + std::to_string(i), 2, {}, {}));
        else
            ASSERT_TRUE(cs.all[i]->join_room("duel-" + std::to_string(i - 1)));
        ASSERT_TRUE(cs.until([&] { return cs.all[i]->in_room(); })) << i;
    }
    ASSERT_TRUE(cs.until([&] { return shards.lobby_stats().peers == 0; }));
    // A fifth is the last one in; a sixth hears the whole server is full, wherever the others are.
    room_client& fifth = cs.add();
    ASSERT_TRUE(fifth.connect("127.0.0.1", shards.port(), "0.1"));
    ASSERT_TRUE(cs.until([&] { return fifth.connected_and_ready(); }));
    room_client& sixth = cs.add();
    ASSERT_TRUE(sixth.connect("127.0.0.1", shards.port(), "0.1"));
    EXPECT_TRUE(cs.until([&] { return cs.recs.back()->saw("disconnected server full"); }));
    EXPECT_FALSE(sixth.connected_and_ready());
    // A place once free is anyone's again.
    fifth.disconnect();
    ASSERT_TRUE(cs.until([&] { return shards.lobby_stats().peers == 0; }));
    room_client& seventh = cs.add();
    ASSERT_TRUE(seventh.connect("127.0.0.1", shards.port(), "0.1"));
    EXPECT_TRUE(cs.until([&] { return seventh.connected_and_ready(); }));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(cs.all[i]->in_room()) << i;
}

// Starts torvane-server with `args` on a free rooms port; the port, the server and its log file.
struct server_run {
    int port = testing_support::free_port(SOCK_DGRAM);
    std::string log;
    testing_support::child_process server;
    explicit server_run(std::vector<std::string> args) {
        log = testing::TempDir() + "/rooms_server_" + std::to_string(getpid()) + "_" + std::to_string(port) +
              ".log";
        std::remove(log.c_str());
        testing_support::child_options o;
        o.output = log;
        args.insert(args.begin(),
                    {TORVANE_SERVER_PROGRAM, "--rooms-port", std::to_string(port), "--http-port", "0"});
        server.start(args, o);
    }
    ~server_run() { std::remove(log.c_str()); }
};

TEST(rooms_shards, torvane_server_refuses_a_cap_per_address_out_of_range) {
    for (const char* bad : {"0", "-1", "32001", "many"}) {
        server_run run({"--max-peers-per-address", bad});
        auto st = run.server.wait_for(std::chrono::minutes(2));
        ASSERT_TRUE(st.has_value()) << bad;
        EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 2) << bad;
    }
}

TEST(rooms_shards, torvane_server_caps_the_peers_of_one_address) {
    server_run run({"--max-peers-per-address", "3", "--peer-timeout", "300"});  // these never say hello
    // Peers from 127.0.0.2 ask for five slots, again and again as ENet retries; 127.0.0.3 for two.
    auto host_at = [](const char* source, size_t peers) {
        ENetAddress at{};
        enet_address_set_host_ip(&at, source);
        return enet_host_create(&at, peers, 2, 0, 0);
    };
    ENetHost* greedy = host_at("127.0.0.2", 5);
    ENetHost* modest = host_at("127.0.0.3", 2);
    ASSERT_TRUE(greedy && modest);
    auto connected = [](ENetHost* h) {
        int n = 0;
        for (size_t i = 0; i < h->peerCount; ++i) n += h->peers[i].state == ENET_PEER_STATE_CONNECTED;
        return n;
    };
    ENetAddress to{};
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = static_cast<enet_uint16>(run.port);
    auto deadline = steady::now() + std::chrono::minutes(2);  // only against a hang
    int greedy_most = 0;
    // Until the server has started, handshakes go unanswered and time out: ask again.
    while (steady::now() < deadline && (greedy_most < 3 || connected(modest) < 2)) {
        for (ENetHost* h : {greedy, modest}) {
            for (size_t i = 0; i < h->peerCount; ++i)
                if (h->peers[i].state == ENET_PEER_STATE_DISCONNECTED) enet_host_connect(h, &to, 2, 0);
            ENetEvent ev;
            while (enet_host_service(h, &ev, 0) > 0)
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
        }
        greedy_most = std::max(greedy_most, connected(greedy));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(connected(modest), 2);
    // A while more of asking never takes the greedy address past its three (but for the few told
    // why they are closed, each for a moment).
    auto more = steady::now() + std::chrono::seconds(2);
    while (steady::now() < more) {
        for (size_t i = 0; i < greedy->peerCount; ++i)
            if (greedy->peers[i].state == ENET_PEER_STATE_DISCONNECTED) enet_host_connect(greedy, &to, 2, 0);
        ENetEvent ev;
        while (enet_host_service(greedy, &ev, 0) > 0)
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
        greedy_most = std::max(greedy_most, connected(greedy));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_LE(greedy_most, 3 + 4) << "at most a few past the cap, each only long enough to hear why";
    // Once it stops asking, three stay.
    for (size_t i = 0; i < greedy->peerCount; ++i)
        if (greedy->peers[i].state != ENET_PEER_STATE_CONNECTED) enet_peer_reset(&greedy->peers[i]);
    auto settle = steady::now() + std::chrono::seconds(1);
    while (steady::now() < settle) {
        for (ENetHost* h : {greedy, modest}) {
            ENetEvent ev;
            while (enet_host_service(h, &ev, 0) > 0)
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(connected(greedy), 3);
    EXPECT_EQ(connected(modest), 2);
    enet_host_destroy(greedy);
    enet_host_destroy(modest);
    std::ifstream in(run.log);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("address 127.0.0.2 holds its 3 peers"), std::string::npos) << ss.str();
}

TEST(rooms_shards, torvane_server_with_several_room_threads_serves_rooms_from_shards) {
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
    auto deadline = steady::now() + std::chrono::minutes(2);  // the lobby answers once it has started
    bool up = false;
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
        if (at != std::string::npos) listening.insert(line.substr(at, line.find(' ', at + 13) - at));
    }
    EXPECT_EQ(listening.size(), 3u) << "see " << log;
    std::remove(log.c_str());
}

}  // namespace
