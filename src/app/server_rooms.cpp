#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/server_parts.h"
#include "redis_client.h"
#include "redis_directory.h"
#include "room_server.h"
#include "room_shards.h"

namespace app {

namespace {

// One room server, or (with several threads and no role) a lobby and shards in this process.
template <class Server>
class rooms_part final : public server_part {
public:
    template <class... Args>
    explicit rooms_part(Args&&... args) : server_(std::forward<Args>(args)...) {}
    ~rooms_part() override { stop(); }

    const char* name() const override { return "rooms"; }

    bool start() override {
        if (!server_.start()) return false;
        thread_ = std::thread([this] { server_.run(); });
        return true;
    }

    void stop() override {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    Server server_;
    std::thread thread_;
};

[[noreturn]] void refuse(const std::string& why) {
    server_log("error", "rooms", why);
    std::exit(2);
}

// --role lobby|game: the room directory in Redis (--redis URL) and the ticket secret, which comes
// from a file (--ticket-secret-file) or the environment, never from the command line, where any
// user of the machine could read it.
void configure_cluster(const server_options& options, rooms::config& cfg) {
    if (!options.has("role")) return;
    std::string role = options.get("role", "");
    auto& c = cfg.cluster;
    if (role == "lobby")
        c.role = rooms::server_role::lobby;
    else if (role == "game")
        c.role = rooms::server_role::game;
    else
        refuse("--role wants lobby or game, got '" + rooms::log_safe(role) + "'");
    if (!options.has("redis")) refuse("--role " + role + " needs the room directory: --redis URL");
    std::string error;
    if (options.has("ticket-secret-file")) {
        c.key = rooms::ticket_key::from_file(options.get("ticket-secret-file", ""), &error);
    } else if (const char* env = std::getenv("TORVANE_TICKET_SECRET")) {
        c.key = rooms::ticket_key::from_secret(env);
        error = "TORVANE_TICKET_SECRET holds fewer than 16 bytes";
    } else {
        error = "--role " + role + " needs the secret its lobby and game nodes share: --ticket-secret-file FILE "
                "or TORVANE_TICKET_SECRET";
    }
    if (!c.key) refuse(error);
    std::string url = options.get("redis", "");
    try {
        // As for the backend's Redis: a password in the environment stays out of the process list.
        const char* password = std::getenv("TORVANE_REDIS_PASSWORD");
        c.directory = std::make_shared<rooms::redis_directory>(
            url, [](const std::string& line) { server_log("warn", "rooms", line); }, "torvane:rooms:",
            password ? password : "");
    } catch (const redis::error& e) {
        refuse(std::string("--redis: ") + e.what());
    }
    if (c.role != rooms::server_role::game) return;
    // Where clients reach this node: HOST or HOST:PORT, by default the bound address and port.
    std::string pub = options.get("public-address", "");
    if (!pub.empty()) {
        auto colon = pub.rfind(':');
        if (colon != std::string::npos && pub.find(':') == colon) {
            std::string port = pub.substr(colon + 1);
            char* end = nullptr;
            long p = std::strtol(port.c_str(), &end, 10);
            if (port.empty() || *end || p < 1 || p > 65535) refuse("--public-address wants HOST or HOST:PORT");
            c.public_port = static_cast<int>(p);
            pub = pub.substr(0, colon);
        }
        if (pub.empty() || pub.size() > 253) refuse("--public-address wants HOST or HOST:PORT");
        c.public_host = pub;
    } else if (cfg.bind == "0.0.0.0" || cfg.bind == "::") {
        refuse("a game node listening on every address needs --public-address, the address its clients reach");
    }
    std::string host = c.public_host.empty() ? cfg.bind : c.public_host;
    c.node_id = options.get("node-id", host + ":" + std::to_string(c.public_port ? c.public_port : cfg.port));
    if (c.node_id.empty() || c.node_id.size() > 64) refuse("--node-id wants 1 to 64 characters");
}

}  // namespace

std::unique_ptr<server_part> make_rooms_part(const server_options& options) {
    std::string port = options.get("rooms-port", "5055");
    if (port == "off") return nullptr;
    long p = options.get_int_in("rooms-port", 5055, 0, 65535);
    if (p == 0) return nullptr;  // no room service in this process
    rooms::config cfg;
    cfg.port = static_cast<int>(p);
    cfg.bind = options.get("bind", "127.0.0.1");
    // Past one socket's 4095 peers the service opens more sockets on the same port.
    long peers = options.get_int_in("max-peers", 4095, 1, 32000);
    cfg.max_peers = static_cast<size_t>(peers);
    // Slots one address may hold: enough for a household or a small office behind one address, far
    // short of the whole server. Many clients on one machine (a soak, a load test) need more.
    cfg.limits.peers_per_address =
        static_cast<size_t>(options.get_int_in("max-peers-per-address", 64, 1, 32000));
    std::string timeout = options.get("peer-timeout", "5");
    try {
        size_t used = 0;
        cfg.peer_timeout = std::stod(timeout, &used);
        if (used != timeout.size() || !(cfg.peer_timeout > 0)) throw std::invalid_argument(timeout);
    } catch (...) {
        server_log("error", "rooms", "--peer-timeout wants a positive number of seconds, got '" + timeout + "'");
        std::exit(2);
    }
    cfg.region = options.get("region", "local");
    // One thread relays the most per core: every room is on it and nothing is handed between threads.
    int threads = static_cast<int>(options.get_int_in("room-threads", 1, 1, 16));
    cfg.log = [](const char* level, const std::string& line) { server_log(level, "rooms", line); };
    configure_cluster(options, cfg);
    if (threads == 1 || options.has("role")) {
        cfg.threads = threads;
        return std::make_unique<rooms_part<rooms::room_server>>(std::move(cfg));
    }
    // More threads: shards that each hold whole rooms on a port of their own, behind a lobby on the
    // rooms port, so a room's messages never cross threads.
    int first = static_cast<int>(options.get_int_in("room-shard-port", p + 1 <= 65535 - threads ? p + 1 : 0, 0,
                                                    65535 - threads));
    std::string host = options.get("public-address", "");
    if (host.find(':') != std::string::npos) host = host.substr(0, host.find(':'));
    if (host.empty() && (cfg.bind == "0.0.0.0" || cfg.bind == "::"))
        refuse("room shards on every address need --public-address, the address clients reach them at");
    return std::make_unique<rooms_part<rooms::room_shards>>(std::move(cfg), threads, first, host);
}

}  // namespace app
