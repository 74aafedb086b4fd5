#include "room_server.h"

#include <enet/enet.h>

#include <ctime>
#include <mutex>
#include <unordered_map>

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

}  // namespace

struct room_server::impl final : transport {
    config cfg;
    ENetHost* host = nullptr;
    std::unique_ptr<room_logic> logic;
    std::unordered_map<peer_id, ENetPeer*> by_id;
    peer_id next_id = 1;
    std::atomic<bool> stopping{false};
    double busy = 0;

    void log(const char* level, const std::string& line) const {
        if (cfg.log)
            cfg.log(level, line);
        else
            default_log(level, line);
    }

    void send(const peer_id* peers, size_t count, int channel, const uint8_t* data, size_t size) override {
        ENetPacket* packet = enet_packet_create(data, size, channel == 0 ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (!packet) return;
        for (size_t i = 0; i < count; ++i) {
            auto it = by_id.find(peers[i]);
            if (it != by_id.end()) enet_peer_send(it->second, static_cast<enet_uint8>(channel), packet);
        }
        if (packet->referenceCount == 0) enet_packet_destroy(packet);
    }

    void close(peer_id peer) override {
        auto it = by_id.find(peer);
        if (it != by_id.end()) enet_peer_disconnect_later(it->second, 0);
    }

    void drop(peer_id peer) override {
        auto it = by_id.find(peer);
        if (it == by_id.end()) return;
        ENetPeer* p = it->second;
        by_id.erase(it);
        p->data = nullptr;
        enet_peer_reset(p);
    }

    static peer_id id_of(ENetPeer* p) { return static_cast<peer_id>(reinterpret_cast<uintptr_t>(p->data)); }

    void handle(ENetEvent& ev) {
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT: {
                peer_id id = next_id++;
                if (next_id == 0) next_id = 1;
                ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
                by_id[id] = ev.peer;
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
                    by_id.erase(id);
                    ev.peer->data = nullptr;
                    logic->disconnected(id);
                }
                break;
            }
            case ENET_EVENT_TYPE_NONE: break;
        }
    }
};

room_server::room_server(config cfg, std::function<double()> clock) : p_(std::make_unique<impl>()) {
    p_->cfg = std::move(cfg);
    p_->logic = std::make_unique<room_logic>(p_->cfg, *p_, std::move(clock));
}

room_server::~room_server() {
    if (!p_->host) return;
    // Tell everyone we are going, so clients see a disconnect at once rather than a timeout.
    for (auto& [id, peer] : p_->by_id) enet_peer_disconnect_now(peer, 0);
    p_->by_id.clear();
    enet_host_destroy(p_->host);
}

bool room_server::start() {
    init_enet();
    ENetAddress address{};
    if (enet_address_set_host(&address, p_->cfg.bind.c_str()) != 0) {
        p_->log("error", "cannot resolve bind address " + log_safe(p_->cfg.bind));
        return false;
    }
    address.port = static_cast<enet_uint16>(p_->cfg.port);
    size_t peers = std::min<size_t>(std::max<size_t>(p_->cfg.max_peers, 1), ENET_PROTOCOL_MAXIMUM_PEER_ID);
    p_->host = enet_host_create(&address, peers, 2, 0, 0);
    if (!p_->host) {
        p_->log("error", "cannot bind " + log_safe(p_->cfg.bind) + ":" + std::to_string(p_->cfg.port));
        return false;
    }
    // A peer must not make the server assemble or buffer more than one message's worth.
    // (ENet drops larger ones silently; up to this size the peer gets closed with a reason.)
    p_->host->maximumPacketSize = 16 * p_->cfg.limits.max_message_bytes;
    p_->host->maximumWaitingData = 64 * p_->cfg.limits.max_message_bytes;
    p_->log("info", "listening on " + p_->cfg.bind + ":" + std::to_string(port()) + " region " + p_->cfg.region);
    return true;
}

int room_server::port() const { return p_->host ? p_->host->address.port : 0; }

int room_server::service(int timeout_ms) {
    if (!p_->host) return 0;
    double t0 = thread_cpu();
    ENetEvent ev;
    int handled = 0;
    int r = enet_host_service(p_->host, &ev, static_cast<enet_uint32>(timeout_ms > 0 ? timeout_ms : 0));
    while (r > 0) {
        p_->handle(ev);
        ++handled;
        r = enet_host_check_events(p_->host, &ev);
    }
    p_->logic->tick();
    enet_host_flush(p_->host);
    // A blocked wait costs no processor time, so this is the work alone.
    p_->busy += thread_cpu() - t0;
    return handled;
}

void room_server::run() {
    while (!p_->stopping.load()) service(5);
}

void room_server::stop() { p_->stopping = true; }

room_stats room_server::stats() const { return p_->logic->stats(); }

double room_server::busy_seconds() const { return p_->busy; }

}  // namespace rooms
