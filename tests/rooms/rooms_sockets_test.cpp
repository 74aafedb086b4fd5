// How the room service spreads its peers over sockets and threads: the socket count and table size
// for a limit, rooms that span sockets and threads while the server runs on its own threads, and a
// limit past one socket's table that every client reaches.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "recorder.h"
#include "room_server.h"
#include "services/rooms/room_client.h"

namespace {

using rooms_test::recorder;
using services::call_target;
using steady = std::chrono::steady_clock;

TEST(rooms_sockets, the_plan_gives_each_socket_room_for_the_spread) {
    struct row {
        size_t max_peers;
        int threads;
        size_t per_socket;
        size_t sockets;
        size_t table;
    };
    const row rows[] = {
        {64, 1, 4095, 1, 96},        // the embedded service: one socket, tight
        {4063, 1, 4095, 1, 4095},    // the whole limit and its 32 still fit one table
        {4095, 1, 4095, 1, 4095},    // torvane-server's default limit: one socket, full to the brim
        {4096, 1, 4095, 2, 4095},    // one past: a second socket on the port
        {8016, 1, 4095, 3, 4095},    // 4,000 duels: two would expect 98% of their tables
        {32000, 1, 4095, 11, 4095},  // the largest --max-peers
        {8, 3, 4095, 3, 40},         // threads need a socket each, each with the whole limit
        {8016, 4, 4095, 4, 4095},    // more threads than the limit needs sockets
        {40, 1, 8, 7, 8},            // a small ceiling, as the tests use to open several sockets
        {0, 0, 0, 1, 1},             // nonsense is clamped, not divided by
    };
    for (const auto& r : rows) {
        auto plan = rooms::plan_sockets(r.max_peers, r.threads, r.per_socket);
        EXPECT_EQ(plan.sockets, r.sockets) << r.max_peers << " peers, " << r.threads << " threads";
        EXPECT_EQ(plan.peers_per_socket, r.table) << r.max_peers << " peers, " << r.threads << " threads";
        // Either every socket holds the whole limit, or together they hold it with a quarter to spare.
        size_t limit = std::max<size_t>(r.max_peers, 1);
        if (plan.peers_per_socket < limit) {
            EXPECT_GE(plan.sockets * plan.peers_per_socket * 3, limit * 4);
        }
    }
}

// The server on its own threads (run), the clients polled here on the real clock.
struct running_server {
    explicit running_server(rooms::config cfg)
        : server([&] {
              cfg.port = 0;
              cfg.bind = "127.0.0.1";
              cfg.log = [](const char*, const std::string&) {};
              return cfg;
          }()) {
        started = server.start();
        if (started) thread = std::thread([this] { server.run(); });
    }
    ~running_server() {
        server.stop();
        if (thread.joinable()) thread.join();
    }
    // Polls the clients until `done` holds (the outer limit only stops a hang).
    bool poll_until(std::vector<std::unique_ptr<services::room_client>>& clients,
                    const std::function<bool()>& done) {
        auto deadline = steady::now() + std::chrono::minutes(2);
        while (steady::now() < deadline) {
            for (auto& c : clients) c->poll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    rooms::room_server server;
    bool started = false;
    std::thread thread;
};

TEST(rooms_sockets, a_room_spans_sockets_and_threads_while_the_server_runs) {
    struct row {
        int threads;
        size_t per_socket;
        int sockets;
    };
    // One thread on one socket, one thread on seven, and threads that hand messages to each other.
    const row rows[] = {{1, 4095, 1}, {1, 8, 7}, {3, 8, 7}, {2, 4095, 2}};
    for (const auto& r : rows) {
        SCOPED_TRACE("threads " + std::to_string(r.threads) + ", per socket " + std::to_string(r.per_socket));
        rooms::config cfg;
        cfg.max_peers = 40;
        cfg.threads = r.threads;
        cfg.max_peers_per_socket = r.per_socket;
        running_server rs(cfg);
        ASSERT_TRUE(rs.started);
        EXPECT_EQ(rs.server.sockets(), r.sockets);
        const int n = 9, rounds = 20;
        std::vector<std::unique_ptr<services::room_client>> cs;
        std::vector<std::unique_ptr<recorder>> recs;
        for (int i = 0; i < n; ++i) {
            cs.push_back(std::make_unique<services::room_client>());
            recs.push_back(std::make_unique<recorder>(*cs.back()));
            ASSERT_TRUE(cs.back()->connect("127.0.0.1", rs.server.port(), "0.1"));
        }
        ASSERT_TRUE(rs.poll_until(cs, [&] {
            for (auto& c : cs)
                if (!c->connected_and_ready()) return false;
            return true;
        }));
        ASSERT_TRUE(cs[0]->create_room("wide", n, {}, {}));
        ASSERT_TRUE(rs.poll_until(cs, [&] { return cs[0]->in_room(); }));
        for (int i = 1; i < n; ++i) ASSERT_TRUE(cs[i]->join_room("wide"));
        ASSERT_TRUE(rs.poll_until(cs, [&] {
            for (auto& c : cs)
                if (c->player_count() != n) return false;
            return true;
        }));
        // Bursts from everyone at once, so messages cross threads while their owners sleep or work.
        for (int k = 0; k < rounds; ++k) {
            for (int i = 0; i < n; ++i) ASSERT_TRUE(cs[i]->call(999, "hit", call_target::others, {i, k}));
            for (auto& c : cs) c->poll();
        }
        auto calls = [&](int i) {
            int got = 0;
            for (auto& e : recs[i]->events) got += e.rfind("call 999 hit", 0) == 0;
            return got;
        };
        bool all = rs.poll_until(cs, [&] {
            for (int i = 0; i < n; ++i)
                if (calls(i) < (n - 1) * rounds) return false;
            return true;
        });
        EXPECT_TRUE(all);
        for (int i = 0; i < n; ++i) EXPECT_EQ(calls(i), (n - 1) * rounds) << "client " << i;
        // Each sender's calls arrive in the order they were sent, wherever the two peers are served.
        for (int i = 0; i < n; ++i) {
            std::vector<int> next(n, 0);
            for (auto& args : recs[i]->call_args) {
                int from = std::get<int>(args[0]), k = std::get<int>(args[1]);
                EXPECT_EQ(k, next[from]) << "client " << i << " from " << from;
                next[from] = k + 1;
            }
        }
    }
}

// A limit larger than one socket's table: every client up to it gets in, none is left knocking on a
// socket that is full while others have room.
TEST(rooms_sockets, a_limit_past_one_sockets_table_lets_everyone_in) {
    const int peers = 4600;
    rooms::config cfg;
    cfg.max_peers = peers;
    cfg.peer_timeout = 60;               // these clients never say hello
    cfg.limits.handshake_seconds = 30;   // a loaded machine may take its time over handshakes
    cfg.limits.connects_per_second = 0;  // every client comes from the one loopback address
    cfg.limits.peers_per_address = 0;
    cfg.limits.half_open_per_address = 0;
    running_server rs(cfg);
    ASSERT_TRUE(rs.started);
    EXPECT_EQ(rs.server.sockets(), 2);
    // Many client sockets with a few peers each, so the kernel's spread is close to real clients'.
    const int hosts = 460;
    std::vector<ENetHost*> hs;
    ENetAddress addr{};
    enet_address_set_host(&addr, "127.0.0.1");
    addr.port = static_cast<enet_uint16>(rs.server.port());
    for (int i = 0; i < hosts; ++i) hs.push_back(enet_host_create(nullptr, peers / hosts, 2, 0, 0));
    int connected = 0, asked = 0;
    auto deadline = steady::now() + std::chrono::minutes(4);  // only against a hang
    while (connected < peers && steady::now() < deadline) {
        // A gradual wave, as players arrive.
        for (int k = 0; k < 64 && asked < peers; ++k, ++asked)
            enet_host_connect(hs[asked % hosts], &addr, 2, 0);
        for (auto* h : hs) {
            ENetEvent ev;
            while (enet_host_service(h, &ev, 0) > 0)
                if (ev.type == ENET_EVENT_TYPE_CONNECT) ++connected;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(connected, peers);
    // The server counts a peer once its handshake's last step arrives: keep the clients served.
    auto until = steady::now() + std::chrono::minutes(2);
    while (rs.server.stats().peers < static_cast<size_t>(peers) && steady::now() < until) {
        for (auto* h : hs) {
            ENetEvent ev;
            while (enet_host_service(h, &ev, 0) > 0) {
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(rs.server.stats().peers, static_cast<size_t>(peers));
    for (auto* h : hs) enet_host_destroy(h);
}

}  // namespace
