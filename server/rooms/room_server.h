// The room service on ENet: a library with a small run loop, so a test or a benchmark can run it
// on a loopback port with its own clock, and torvane-server runs it on the real one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "room_logic.h"

namespace rooms {

// The sockets a server opens for a peer limit and a number of threads, and the peer table of each.
struct socket_plan {
    size_t sockets = 1;
    size_t peers_per_socket = 0;
};
constexpr size_t max_sockets = 64;
socket_plan plan_sockets(size_t max_peers, int threads, size_t peers_per_socket);

// The peers a server holds, counted as they complete their handshake and until their slot is free,
// for every thread and socket of it (and for every server that shares it): the whole limit, and
// what each address holds. Addresses are IPv4, in network order, as ENet keeps them.
class peer_admission {
public:
    // per_address 0: no cap per address.
    peer_admission(size_t max_peers, size_t per_address)
        : max_peers_(max_peers), per_address_(per_address) {}
    enum class verdict { admitted, server_full, address_full };
    // A peer from `address` completed its handshake: it is counted whatever the verdict, and an
    // admitted one counts against the limit too.
    verdict arrive(uint32_t address);
    void leave(uint32_t address, bool admitted);
    size_t held(uint32_t address) const;
    size_t admitted() const;
    size_t per_address() const { return per_address_; }

private:
    mutable std::mutex mu_;
    size_t max_peers_, per_address_;
    size_t admitted_ = 0;
    std::unordered_map<uint32_t, size_t> held_;
};

class room_server {
public:
    // An empty clock means the steady real clock, in seconds.
    explicit room_server(config cfg, std::function<double()> clock = {});
    ~room_server();
    room_server(const room_server&) = delete;
    room_server& operator=(const room_server&) = delete;

    // Binds the port; false (with a log line) when it cannot.
    bool start();
    // The bound port (the system's choice when the configured one is 0).
    int port() const;
    // The sockets serving the port (several when one cannot hold the limit, or one per thread).
    int sockets() const;
    // Waits up to timeout_ms for traffic, handles everything that arrived, sends the answers.
    // Returns the number of network events handled.
    int service(int timeout_ms);
    // Serves until stop() on this thread and, with more than one thread configured, on others it
    // starts and joins. stop() may be called from any thread. Each thread serves whole sockets.
    void run();
    void stop();

    room_stats stats() const;
    // Bytes of unfinished or out-of-order messages waiting in the server's sockets, as of the last
    // round of each.
    size_t waiting_bytes() const;
    // Seconds of processor time the serving threads have used (waiting excluded). The processor
    // clock is read once a second; the second still open is counted as time spent serving.
    double busy_seconds() const;

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

}  // namespace rooms
