// A lobby and game nodes as real room servers on loopback ports in one process, sharing a room
// directory in memory, with clients on one manual clock: pumping serves every server and client in
// turn until the traffic of the moment has arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "directory.h"
#include "redis_directory.h"
#include "redis_server.h"
#include "room_server.h"
#include "services/rooms/room_client.h"

namespace cluster_test {

struct manual_clock {
    double now = 1000.0;
    double wall = 1.8e9;  // seconds since 1970, moved with `now`
};

inline const std::string test_secret = "a secret the lobby and its nodes share, for tests";

class cluster_harness {
  public:
    struct server {
        std::string name;
        std::unique_ptr<rooms::room_server> rooms;
        bool running = true;  // false: it stops answering, as if its machine died
        std::vector<std::string> log;
    };

    // The directory in memory, or in a real Redis server of this test process (whose node entries
    // expire on the real clock).
    explicit cluster_harness(bool on_redis = false, int game_nodes = 2, rooms::limits limits = {})
        : cluster_harness(on_redis ? testing_redis::redis_server::shared().url() : std::string(), game_nodes,
                          limits) {}
    // On the Redis server at `redis_url` (empty: the directory in memory).
    explicit cluster_harness(const std::string& redis_url, int game_nodes = 2, rooms::limits limits = {})
        : on_redis(!redis_url.empty()), limits(limits) {
        if (on_redis) {
            static std::atomic<int> serial{0};
            directory = std::make_shared<rooms::redis_directory>(
                redis_url, [this](const std::string& l) { directory_log.push_back(l); },
                numbered("t", serial++) + ":");
        } else {
            directory = std::make_shared<rooms::memory_directory>([this] { return clock.now; });
        }
        lobby = &add(rooms::server_role::lobby, "lobby");
        for (int i = 1; i <= game_nodes; ++i) add(rooms::server_role::game, numbered("g", i));
    }
    static std::string numbered(std::string stem, int n) {
        stem += std::to_string(n);
        return stem;
    }
    ~cluster_harness() {
        clients.clear();
        servers.clear();
    }

    server& add(rooms::server_role role, const std::string& name) {
        rooms::config cfg;
        cfg.port = 0;
        cfg.bind = "127.0.0.1";
        cfg.limits = limits;
        cfg.cluster.role = role;
        cfg.cluster.directory = directory;
        cfg.cluster.node_id = name;
        cfg.cluster.key = rooms::ticket_key::from_secret(test_secret);
        cfg.cluster.wall_clock = [this] { return clock.wall; };
        auto s = std::make_unique<server>();
        s->name = name;
        server* raw = s.get();
        cfg.log = [raw](const char* level, const std::string& line) {
            raw->log.push_back(std::string(level) + " " + line);
        };
        s->rooms = std::make_unique<rooms::room_server>(cfg, [this] { return clock.now; });
        started = s->rooms->start() && started;
        servers.push_back(std::move(s));
        return *servers.back();
    }

    server& node(const std::string& name) {
        for (auto& s : servers)
            if (s->name == name) return *s;
        throw std::out_of_range(name);
    }

    services::room_client& add_client() {
        clients.push_back(std::make_unique<services::room_client>([this] { return clock.now; }));
        return *clients.back();
    }

    // Forgets a client (its destructor says goodbye to its server).
    void remove(services::room_client& c) {
        std::erase_if(clients, [&](auto& p) { return p.get() == &c; });
    }

    bool connect(services::room_client& c, const std::string& version = "0.1") {
        if (!c.connect("127.0.0.1", lobby->rooms->port(), version)) return false;
        pump();
        return c.connected_and_ready();
    }

    void pump(int max_rounds = 4000) {
        int quiet = 0;
        for (int i = 0; i < max_rounds && quiet < 3; ++i) {
            int n = 0;
            for (auto& s : servers)
                if (s->running) n += s->rooms->service(0);
            for (auto& c : clients)
                if (c) n += c->poll();
            for (auto& f : extra_pollers) n += f();
            quiet = n == 0 ? quiet + 1 : 0;
        }
    }

    void advance(double seconds, double step = 1.0 / 60) {
        double end = clock.now + seconds;
        while (clock.now < end) {
            double dt = std::min(end - clock.now, step);
            clock.now += dt;
            clock.wall += dt;
            pump();
        }
    }

    // Time for a node that stopped beating to drop out of the directory, while the others beat on.
    void outlive_silent_nodes() {
        if (!on_redis) return advance(node_ttl + 1);
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(node_ttl + 0.5);
        while (std::chrono::steady_clock::now() < end) {
            advance(0.1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Which node holds the client's room, by the directory.
    std::string node_of(services::room_client& c) {
        auto* r = c.current_room();
        if (!r) return {};
        auto e = directory->find_room(r->name);
        return e ? e->node : std::string();
    }

    static constexpr double node_ttl = 3;  // the servers' default
    bool on_redis = false;
    rooms::limits limits;
    manual_clock clock;
    std::vector<std::string> directory_log;
    std::shared_ptr<rooms::directory> directory;
    std::vector<std::unique_ptr<server>> servers;
    server* lobby = nullptr;
    std::vector<std::unique_ptr<services::room_client>> clients;
    std::vector<std::function<int()>> extra_pollers;
    bool started = true;
};

}  // namespace cluster_test
