#include "room_server.h"

#include <enet/enet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace rooms {

namespace {

void init_enet() {
    static std::once_flag once;
    std::call_once(once, [] { enet_initialize(); });
}

double thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr int shard_shift = 24;

double real_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A datagram that opens a connection: addressed to no peer yet, first command CONNECT.
bool is_connect(const uint8_t* data, size_t size) {
    if (size < sizeof(enet_uint16)) return false;
    enet_uint16 header = static_cast<enet_uint16>(data[0] << 8 | data[1]);
    if ((header & ENET_PROTOCOL_MAXIMUM_PEER_ID) != ENET_PROTOCOL_MAXIMUM_PEER_ID) return false;
    if (header & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return false;  // never ours; ENet drops it
    size_t at = (header & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
    return size > at && (data[at] & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT;
}

}  // namespace

// The server is one or more shards: each an ENet host on the same UDP port (SO_REUSEPORT, so the
// kernel spreads clients over them by address) with its own thread. The room rules are one
// room_logic behind a mutex; a message for a peer of another shard goes to that shard's inbox.
struct room_server::impl final : transport {
    struct command {
        enum kind_t { send, close, drop } kind;
        peer_id peer;
        int channel;
        ENetPacket* packet;
    };
    struct shard {
        int index = 0;
        impl* owner = nullptr;
        ENetHost* host = nullptr;
        int wake_fd = -1;
        std::unordered_map<peer_id, ENetPeer*> by_id;  // only this shard's thread touches it
        peer_id next_serial = 1;
        std::mutex inbox_mu;
        std::vector<command> inbox;
        std::vector<command> draining;
        // Reading the thread's CPU clock is a system call, too dear for every service round: rounds
        // time themselves on the monotonic clock (no system call) and the CPU clock is read once a
        // second. A window counts the smaller of the two, so neither another thread's CPU (a caller
        // that serves between frames of its own) nor time spent descheduled inflates it.
        std::atomic<double> busy{0};
        std::atomic<double> busy_open{0};  // wall time inside rounds of the window still open
        double cpu_mark = -1;
        double next_cpu_read = 0;
        // Connection attempts per source address (token buckets on the real clock), and when each
        // peer slot's half-open handshake began.
        struct bucket {
            double tokens;
            double at;
        };
        std::unordered_map<enet_uint32, bucket> connect_budget;
        std::vector<double> handshake_began;
        double next_sweep = 0;
    };

    // The shard whose thread is inside enet_host_service, for the intercept hook.
    static thread_local shard* servicing;

    // Runs for every datagram before ENet reads it: a CONNECT beyond its source's pace is dropped
    // before it can take a peer slot, so a flood of half-open handshakes from a few addresses never
    // fills the server.
    static int ENET_CALLBACK intercept(ENetHost* host, ENetEvent*) {
        shard* s = servicing;
        impl* self = s ? s->owner : nullptr;
        if (!self || !is_connect(host->receivedData, host->receivedDataLength)) return 0;
        const auto& l = self->cfg.limits;
        if (l.connects_per_second <= 0) return 0;
        double now = real_seconds();
        if (s->connect_budget.size() > 65536) {
            for (auto it = s->connect_budget.begin(); it != s->connect_budget.end();)
                it = it->second.tokens + (now - it->second.at) * l.connects_per_second >= l.connect_burst
                         ? s->connect_budget.erase(it)
                         : std::next(it);
        }
        auto [it, fresh] =
            s->connect_budget.try_emplace(host->receivedAddress.host, shard::bucket{l.connect_burst, now});
        auto& b = it->second;
        if (!fresh) {
            b.tokens = std::min(l.connect_burst, b.tokens + (now - b.at) * l.connects_per_second);
            b.at = now;
        }
        if (b.tokens < 1) return 1;
        b.tokens -= 1;
        return 0;
    }

    // Frees the slots of handshakes that were never completed within their time.
    void sweep_handshakes(shard& s) {
        double now = real_seconds();
        if (now < s.next_sweep) return;
        s.next_sweep = now + 0.1;
        s.handshake_began.resize(s.host->peerCount, 0);
        for (size_t i = 0; i < s.host->peerCount; ++i) {
            ENetPeer* p = &s.host->peers[i];
            if (p->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
                s.handshake_began[i] = 0;
            } else if (s.handshake_began[i] == 0) {
                s.handshake_began[i] = now;
            } else if (now - s.handshake_began[i] > cfg.limits.handshake_seconds) {
                s.handshake_began[i] = 0;
                enet_peer_reset(p);
            }
        }
    }

    config cfg;
    std::vector<std::unique_ptr<shard>> shards;
    std::mutex logic_mu;
    std::unique_ptr<room_logic> logic;
    shard* current = nullptr;  // the shard running the logic (set under logic_mu)
    std::atomic<bool> stopping{false};
    int bound_port = 0;

    void log(const char* level, const std::string& line) const {
        if (cfg.log)
            cfg.log(level, line);
        else
            default_log(level, line);
    }

    shard* owner_of(peer_id id) {
        size_t s = id >> shard_shift;
        return s < shards.size() ? shards[s].get() : nullptr;
    }

    void post(shard& s, command c) {
        {
            std::lock_guard<std::mutex> lock(s.inbox_mu);
            s.inbox.push_back(c);
        }
        uint64_t one = 1;
        if (s.wake_fd >= 0) (void)!::write(s.wake_fd, &one, sizeof one);
    }

    void send(const peer_id* peers, size_t count, int channel, const uint8_t* data, size_t size) override {
        enet_uint32 flags = channel == 0 ? ENET_PACKET_FLAG_RELIABLE : 0;
        ENetPacket* local = nullptr;
        for (size_t i = 0; i < count; ++i) {
            shard* s = owner_of(peers[i]);
            if (!s) continue;
            if (s == current) {
                auto it = s->by_id.find(peers[i]);
                if (it == s->by_id.end()) continue;
                if (!local) local = enet_packet_create(data, size, flags);
                if (local) enet_peer_send(it->second, static_cast<enet_uint8>(channel), local);
            } else {
                // Packets are not shared across threads: ENet's reference count is not atomic.
                ENetPacket* p = enet_packet_create(data, size, flags);
                if (p) post(*s, {command::send, peers[i], channel, p});
            }
        }
        if (local && local->referenceCount == 0) enet_packet_destroy(local);
    }

    void close(peer_id peer) override { route(peer, command::close); }
    void drop(peer_id peer) override { route(peer, command::drop); }

    void route(peer_id peer, command::kind_t kind) {
        shard* s = owner_of(peer);
        if (!s) return;
        if (s == current)
            apply(*s, {kind, peer, 0, nullptr});
        else
            post(*s, {kind, peer, 0, nullptr});
    }

    void apply(shard& s, const command& c) {
        auto it = s.by_id.find(c.peer);
        if (it == s.by_id.end()) {
            if (c.packet) enet_packet_destroy(c.packet);
            return;
        }
        switch (c.kind) {
            case command::send:
                if (enet_peer_send(it->second, static_cast<enet_uint8>(c.channel), c.packet) != 0)
                    enet_packet_destroy(c.packet);
                break;
            case command::close:
                enet_peer_disconnect_later(it->second, 0);
                break;
            case command::drop: {
                ENetPeer* p = it->second;
                s.by_id.erase(it);
                p->data = nullptr;
                enet_peer_reset(p);
                break;
            }
        }
    }

    void drain_inbox(shard& s) {
        {
            std::lock_guard<std::mutex> lock(s.inbox_mu);
            s.draining.swap(s.inbox);
        }
        for (auto& c : s.draining) apply(s, c);
        s.draining.clear();
    }

    static peer_id id_of(ENetPeer* p) { return static_cast<peer_id>(reinterpret_cast<uintptr_t>(p->data)); }

    void handle(shard& s, ENetEvent& ev) {
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT: {
                peer_id id = static_cast<peer_id>(s.index) << shard_shift | s.next_serial;
                s.next_serial = s.next_serial % ((1u << shard_shift) - 1) + 1;
                ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
                s.by_id[id] = ev.peer;
                auto ms = static_cast<enet_uint32>(cfg.peer_timeout * 1000);
                enet_peer_timeout(ev.peer, 0, ms, ms);
                logic->connected(id);
                break;
            }
            case ENET_EVENT_TYPE_RECEIVE: {
                peer_id id = id_of(ev.peer);
                if (id) logic->received(id, ev.channelID, ev.packet->data, ev.packet->dataLength);
                enet_packet_destroy(ev.packet);
                break;
            }
            case ENET_EVENT_TYPE_DISCONNECT: {
                peer_id id = id_of(ev.peer);
                if (id) {
                    s.by_id.erase(id);
                    ev.peer->data = nullptr;
                    logic->disconnected(id);
                }
                break;
            }
            case ENET_EVENT_TYPE_NONE:
                break;
        }
    }

    // One round of a shard: what other shards sent it, then its socket, then the answers.
    int service(shard& s, int timeout_ms) {
        if (timeout_ms > 0) {
            pollfd fds[2] = {{s.host->socket, POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
            ::poll(fds, s.wake_fd >= 0 ? 2 : 1, timeout_ms);
            uint64_t n;
            if (s.wake_fd >= 0 && (fds[1].revents & POLLIN)) (void)!::read(s.wake_fd, &n, sizeof n);
        }
        double t0 = real_seconds();
        if (s.cpu_mark < 0) {
            s.cpu_mark = thread_cpu();
            s.next_cpu_read = t0 + 1;
        }
        drain_inbox(s);
        ENetEvent ev;
        int handled = 0;
        servicing = &s;
        int r = enet_host_service(s.host, &ev, 0);
        servicing = nullptr;
        if (r > 0) {
            std::lock_guard<std::mutex> lock(logic_mu);
            current = &s;
            while (r > 0) {
                handle(s, ev);
                ++handled;
                r = enet_host_check_events(s.host, &ev);
            }
            if (s.index == 0) logic->tick();
            current = nullptr;
        } else if (s.index == 0) {
            std::lock_guard<std::mutex> lock(logic_mu);
            current = &s;
            logic->tick();
            current = nullptr;
        }
        sweep_handshakes(s);
        enet_host_flush(s.host);
        double t1 = real_seconds();
        double open = s.busy_open.load(std::memory_order_relaxed) + (t1 - t0);
        if (t1 >= s.next_cpu_read) {
            double cpu = thread_cpu();
            double used = cpu - s.cpu_mark;
            s.busy.store(s.busy.load(std::memory_order_relaxed) + (used >= 0 ? std::min(open, used) : open),
                         std::memory_order_relaxed);
            s.cpu_mark = cpu;
            s.next_cpu_read = t1 + 1;
            open = 0;
        }
        s.busy_open.store(open, std::memory_order_relaxed);
        return handled;
    }

    bool open_shard(shard& s, ENetAddress& address, size_t peers) {
        s.host = enet_host_create(nullptr, peers, 2, 0, 0);
        if (!s.host) return false;
        s.host->intercept = &impl::intercept;
        int one = 1;
        if (shards.size() > 1) setsockopt(s.host->socket, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(address.port);
        sin.sin_addr.s_addr = address.host;
        if (::bind(s.host->socket, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return false;
        socklen_t len = sizeof sin;
        getsockname(s.host->socket, reinterpret_cast<sockaddr*>(&sin), &len);
        s.host->address.host = address.host;
        s.host->address.port = ntohs(sin.sin_port);
        address.port = s.host->address.port;  // later shards join the port the first one got
        // Thousands of peers share one socket: give bursts (a wave of connections) room to land.
        enet_socket_set_option(s.host->socket, ENET_SOCKOPT_RCVBUF, 4 << 20);
        enet_socket_set_option(s.host->socket, ENET_SOCKOPT_SNDBUF, 4 << 20);
        // A peer must not make the server assemble or buffer more than a few messages' worth.
        // (ENet drops larger ones silently; up to this size the peer gets closed with a reason.)
        s.host->maximumPacketSize = 16 * cfg.limits.max_message_bytes;
        s.host->maximumWaitingData = 64 * cfg.limits.max_message_bytes;
        s.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        return true;
    }
};

thread_local room_server::impl::shard* room_server::impl::servicing = nullptr;

room_server::room_server(config cfg, std::function<double()> clock) : p_(std::make_unique<impl>()) {
    p_->cfg = std::move(cfg);
    p_->logic = std::make_unique<room_logic>(p_->cfg, *p_, std::move(clock));
}

room_server::~room_server() {
    stop();
    for (auto& s : p_->shards) {
        if (!s->host) continue;
        p_->drain_inbox(*s);
        // Tell everyone we are going, so clients see a disconnect at once rather than a timeout.
        for (auto& [id, peer] : s->by_id) enet_peer_disconnect_now(peer, 0);
        s->by_id.clear();
        enet_host_destroy(s->host);
        if (s->wake_fd >= 0) ::close(s->wake_fd);
    }
}

bool room_server::start() {
    init_enet();
    ENetAddress address{};
    if (enet_address_set_host(&address, p_->cfg.bind.c_str()) != 0) {
        p_->log("error", "cannot resolve bind address " + log_safe(p_->cfg.bind));
        return false;
    }
    address.port = static_cast<enet_uint16>(p_->cfg.port);
    int n = std::clamp(p_->cfg.threads, 1, 16);
    // The kernel spreads clients over the shards by address, not evenly, so each shard has room for
    // the whole limit (and a few more, to tell a newcomer the server is full rather than say nothing);
    // the limit itself is counted over all of them.
    size_t peers = std::max<size_t>(p_->cfg.max_peers, 1);
    size_t per_shard = std::min<size_t>(peers + 32, ENET_PROTOCOL_MAXIMUM_PEER_ID);
    for (int i = 0; i < n; ++i) {
        auto s = std::make_unique<impl::shard>();
        s->index = i;
        s->owner = p_.get();
        p_->shards.push_back(std::move(s));
    }
    for (auto& s : p_->shards) {
        if (!p_->open_shard(*s, address, per_shard)) {
            p_->log("error", "cannot bind " + log_safe(p_->cfg.bind) + ":" + std::to_string(p_->cfg.port));
            return false;
        }
    }
    p_->bound_port = address.port;
    p_->logic->set_bound_port(address.port);
    p_->log("info", "listening on " + p_->cfg.bind + ":" + std::to_string(port()) + " region " +
                        p_->cfg.region + " threads " + std::to_string(n));
    return true;
}

int room_server::port() const {
    return p_->bound_port;
}

int room_server::service(int timeout_ms) {
    int handled = 0;
    for (size_t i = 0; i < p_->shards.size(); ++i)
        if (p_->shards[i]->host) handled += p_->service(*p_->shards[i], i == 0 ? timeout_ms : 0);
    return handled;
}

void room_server::run() {
    std::vector<std::thread> others;
    for (size_t i = 1; i < p_->shards.size(); ++i)
        others.emplace_back([this, i] {
            while (!p_->stopping.load()) p_->service(*p_->shards[i], 5);
        });
    if (!p_->shards.empty() && p_->shards[0]->host)
        while (!p_->stopping.load()) p_->service(*p_->shards[0], 5);
    for (auto& t : others) t.join();
}

void room_server::stop() {
    p_->stopping = true;
    uint64_t one = 1;
    for (auto& s : p_->shards)
        if (s->wake_fd >= 0) (void)!::write(s->wake_fd, &one, sizeof one);
}

room_stats room_server::stats() const {
    std::lock_guard<std::mutex> lock(p_->logic_mu);
    return p_->logic->stats();
}

double room_server::busy_seconds() const {
    double b = 0;
    for (auto& s : p_->shards)
        b += s->busy.load(std::memory_order_relaxed) + s->busy_open.load(std::memory_order_relaxed);
    return b;
}

}  // namespace rooms
