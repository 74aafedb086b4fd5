#include "room_shards.h"

#include <atomic>
#include <random>
#include <thread>

#include "directory.h"
#include "ticket.h"

namespace rooms {

struct room_shards::impl {
    std::shared_ptr<memory_directory> directory = std::make_shared<memory_directory>();
    std::unique_ptr<room_server> lobby;
    std::vector<std::unique_ptr<room_server>> shards;
    std::atomic<bool> stopping{false};
};

namespace {

// The lobby and its shards share a key made at start and never kept anywhere.
ticket_key fresh_key() {
    // Each call to rd() supplies one byte, its low eight bits. The 32 bytes clear the 16-byte
    // minimum of from_secret.
    std::random_device rd;
    std::string secret(32, '\0');
    for (auto& c : secret) c = static_cast<char>(rd());
    return *ticket_key::from_secret(secret);
}

}  // namespace

room_shards::room_shards(config cfg, int shards, int first_shard_port, std::string public_host)
    : p_(std::make_unique<impl>()) {
    auto key = fresh_key();
    config lobby = cfg;
    lobby.threads = 1;
    lobby.cluster = {};
    lobby.cluster.role = server_role::lobby;
    lobby.cluster.directory = p_->directory;
    lobby.cluster.key = key;
    // One count of peers for the lobby and every shard: max_peers and the cap per address are the
    // whole process's, whichever of them a client is on.
    if (!lobby.admission)
        lobby.admission = std::make_shared<peer_admission>(cfg.max_peers, cfg.limits.peers_per_address);
    // And one bound on the data waiting in all of them, split evenly.
    lobby.limits.max_waiting_bytes =
        cfg.limits.max_waiting_bytes / static_cast<size_t>(std::max(1, shards) + 1);
    p_->lobby = std::make_unique<room_server>(lobby);
    for (int i = 0; i < std::max(1, shards); ++i) {
        config game = lobby;
        game.cluster.role = server_role::game;
        game.cluster.node_id = "shard-" + std::to_string(i + 1);
        game.cluster.public_host = public_host;
        game.port = first_shard_port > 0 ? first_shard_port + i : 0;
        game.region = cfg.region;
        p_->shards.push_back(std::make_unique<room_server>(game));
    }
}

room_shards::~room_shards() {
    stop();
}

bool room_shards::start() {
    // Shards first, so they are in the directory before the lobby takes its first client.
    for (auto& s : p_->shards) {
        if (!s->start()) return false;
        s->service(0);  // its first heartbeat
    }
    return p_->lobby->start();
}

int room_shards::port() const {
    return p_->lobby->port();
}

std::vector<int> room_shards::shard_ports() const {
    std::vector<int> out;
    for (auto& s : p_->shards) out.push_back(s->port());
    return out;
}

void room_shards::run() {
    std::vector<std::thread> threads;
    // Capturing s by reference is sound because it names a vector element, and the vector doesn't
    // change after construction.
    for (auto& s : p_->shards) threads.emplace_back([&s] { s->run(); });
    if (!p_->stopping.load()) p_->lobby->run();
    // Shards must be told to stop before the joins, which would otherwise wait on their run loops
    // whenever the lobby's loop ended first.
    for (auto& s : p_->shards) s->stop();
    for (auto& t : threads) t.join();
}

void room_shards::stop() {
    p_->stopping = true;
    p_->lobby->stop();
    for (auto& s : p_->shards) s->stop();
}

std::vector<room_stats> room_shards::shard_stats() const {
    std::vector<room_stats> out;
    for (auto& s : p_->shards) out.push_back(s->stats());
    return out;
}

room_stats room_shards::lobby_stats() const {
    return p_->lobby->stats();
}

double room_shards::busy_seconds() const {
    // A sum over threads, so it can grow faster than wall time.
    double b = p_->lobby->busy_seconds();
    for (auto& s : p_->shards) b += s->busy_seconds();
    return b;
}

}  // namespace rooms
