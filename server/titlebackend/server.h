// The title backend's HTTP server: the backend operations under /Client/, the social sign-in
// stand-in under /social/ and the time endpoint, all in one listener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "titlebackend/storage.h"

namespace titlebackend {

struct server_config {
    static constexpr int default_sessions_per_player = 8;
    std::string bind = "127.0.0.1";
    int port = 8080;  // 0: the system picks one; port() tells which
    std::string title_id = "torvane";
    std::string data_dir;  // holds backend.sqlite when no storage is handed to the server
    // A PostgreSQL connection URI (postgresql://...): the backend keeps its data there instead.
    std::string database_url;
    // A Redis URL (redis://[:password@]host:port[/db] or unix:///path): leaderboards, session lookups
    // and rate limits are then shared with every node that names the same Redis and storage.
    std::string redis_url;
    // When set, the Redis password instead of any in redis_url (torvane-server reads it from
    // TORVANE_REDIS_PASSWORD, which, unlike an argument, other users cannot read in the process list).
    std::string redis_password;
    std::string sqlite_synchronous = "normal";
    std::string social_app_id = "torvane";
    int64_t ticket_lifetime_seconds = 24 * 3600;
    // Sessions one player holds at once: a login past it retires that player's oldest (0: no cap).
    // A player plays on a few devices at most; a login storm keeps this many rows, not one a login.
    int sessions_per_player = default_sessions_per_player;
    int64_t social_token_lifetime_seconds = 60 * 24 * 3600;
    // Social access tokens one account holds at once: a sign-in past it retires the oldest (0: no cap).
    int social_tokens_per_user = default_sessions_per_player;
    // Per player (and per social account name on sign-in): sustained requests a second and burst.
    // A rate of 0 turns the limit off.
    double rate_per_second = 10;
    double rate_burst = 40;
    size_t body_limit = 64 * 1024;
    // Threads that watch the sockets and run the handlers. A connection holds one only while its
    // handler runs, never while its client is slow or idle.
    int threads = 16;
    // Threads that watch the sockets (epoll) and answer the quick requests; they never wait on a
    // client. 0: two per processor the process may run on (default_socket_threads in http_front.h).
    int io_threads = 0;
    // An idle connection is closed after this long.
    int keep_alive_seconds = 2;
    // A request must arrive whole within this long.
    int request_seconds = 5;
    // Open connections at once from one client address, and in all.
    int per_address_connections = 64;
    int max_connections = 8192;
    // Load balancers in front (numeric addresses): their requests count against the client address
    // they forward in X-Forwarded-For, for the limits per address.
    std::vector<std::string> trusted_proxies;
    // Statistics kept ranked in memory; only these have leaderboards.
    std::vector<std::string> ranked_statistics = {"Score"};
    // Argon2id limits for social passwords; 0 takes libsodium's interactive limits.
    unsigned long long password_opslimit = 0;
    size_t password_memlimit = 0;
    // Each hash holds password_memlimit bytes while it runs, so only this many run at once; a sign-in
    // or sign-up that finds no turn within password_wait_ms is answered 503 with Retry-After.
    int password_hashes_at_once = 2;
    int password_wait_ms = 500;
    // Per client address: accounts created (backend players and social sign-ups) a second, and burst.
    double accounts_per_second = 0.1;
    double accounts_burst = 50;
    // Per client address, and per account name for social sign-ins: failed logins a second, and burst.
    double failures_per_second = 0.2;
    double failures_burst = 20;
    // Distinct statistic names one player may hold, and the title in all.
    int statistics_per_player = 100;
    int statistics_per_title = 1000;
    // Milliseconds since 1970; tests hand in a clock they move themselves.
    std::function<int64_t()> clock_ms;
    // One structured line per event; stderr when empty.
    std::function<void(const char* level, const std::string& message)> log;

    // The cheapest password hashing libsodium allows, for tests.
    void fast_password_hashing();
};

class server {
public:
    // With no storage given, opens (creating) the SQLite database under config.data_dir.
    explicit server(server_config config, std::unique_ptr<storage> store = nullptr);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Loads the ranked statistics, binds and serves on a thread of its own. False when it cannot bind.
    bool start();
    void stop();
    int port() const;
    storage& store();
    const server_config& config() const;

    class impl;

private:
    std::unique_ptr<impl> impl_;
};

// The database file under a data folder.
std::string database_path(const std::string& data_dir);

// The storage a configuration names: PostgreSQL when database_url is set, else SQLite in data_dir.
std::unique_ptr<storage> open_storage(const server_config& config);

}  // namespace titlebackend
