#include <algorithm>
#include <thread>

#include "app/server_parts.h"
#include "room_server.h"

namespace app {

namespace {

class rooms_part final : public server_part {
public:
    explicit rooms_part(rooms::config cfg) : server_(std::move(cfg)) {}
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
    rooms::room_server server_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<server_part> make_rooms_part(const server_options& options) {
    std::string port = options.get("rooms-port", "5055");
    if (port == "off") return nullptr;
    long p = options.get_int_in("rooms-port", 5055, 0, 65535);
    if (p == 0) return nullptr;  // no room service in this process
    rooms::config cfg;
    cfg.port = static_cast<int>(p);
    cfg.bind = options.get("bind", "127.0.0.1");
    long peers = options.get_int_in("max-peers", 4095, 1, 4095);
    cfg.max_peers = static_cast<size_t>(peers);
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
    // One serving thread per few cores; a small machine keeps one.
    cfg.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u));
    cfg.log = [](const char* level, const std::string& line) { server_log(level, "rooms", line); };
    return std::make_unique<rooms_part>(std::move(cfg));
}

}  // namespace app
