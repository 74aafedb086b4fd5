#include "room_server.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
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

constexpr int shard_shift = 24;  // a peer id is its socket and a serial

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

std::string address_text(enet_uint32 host) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = host;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// A few handshakes past an address's cap still complete, so that their clients hear why they are
// closed; beyond those the address's handshakes go unanswered.
constexpr size_t refusal_room = 4;

}  // namespace

peer_admission::verdict peer_admission::arrive(uint32_t address) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t& held = held_[address];
    ++held;
    if (per_address_ && held > per_address_) return verdict::address_full;
    if (admitted_ >= max_peers_) return verdict::server_full;
    ++admitted_;
    return verdict::admitted;
}

void peer_admission::leave(uint32_t address, bool admitted) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = held_.find(address);
    if (it != held_.end() && --it->second == 0) held_.erase(it);
    if (admitted && admitted_ > 0) --admitted_;
}

size_t peer_admission::held(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = held_.find(address);
    return it == held_.end() ? 0 : it->second;
}

size_t peer_admission::admitted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return admitted_;
}

// The server is one or more sockets (ENet hosts, on one UDP port through SO_REUSEPORT when there are
// several; the kernel spreads clients over them by address) served by one or more threads. One
// thread serves every socket it owns from a single poll, so with one thread a message from a peer
// of one socket to a peer of another is sent straight away. The room rules are one room_logic
// behind a mutex; only a message for a peer that another thread serves goes to that thread's inbox,
// and the thread is woken once at the end of the sender's round, and only if it sleeps.
struct room_server::impl final : transport {
    struct command {
        enum kind_t { send, close, drop } kind;
        peer_id peer;
        int channel;
        ENetPacket* packet;
    };
    struct worker;
    struct shard {
        int index = 0;
        impl* owner = nullptr;
        worker* crew = nullptr;  // the thread that serves this socket
        ENetHost* host = nullptr;
        struct link {
            ENetPeer* peer;
            enet_uint32 address;
            bool admitted;  // counted against max_peers (else refused, and closing)
        };
        std::unordered_map<peer_id, link> by_id;  // only the serving thread touches it
        peer_id next_serial = 1;
        // Connection attempts per source address (token buckets on the real clock).
        struct bucket {
            double tokens;
            double at;
        };
        std::unordered_map<enet_uint32, bucket> connect_budget;
        // Half-open handshakes: for each peer slot, when its handshake began (0: none) and which
        // one it is; the slots oldest first; how many there are and from each address. All as of
        // the last walk over the slots, plus the handshakes let through since (whose slots are not
        // known until the next walk), less those that completed or were displaced. ENet takes the
        // first free slot for a handshake and frees some on its own, so the table is walked every
        // 0.1 s, and at once when a handshake must be displaced and none is known.
        std::vector<double> handshake_began;
        std::vector<enet_uint32> handshake_connect;
        std::deque<size_t> oldest;
        size_t half_open = 0;
        size_t unplaced = 0;    // let through since the last walk
        size_t free_slots = 0;  // at most this many (a handshake let through may have found none)
        std::unordered_map<enet_uint32, size_t> half_open_from;
        double next_sweep = 0;
        // Peers with messages waiting in ENet (begun, or out of order), what each had at the end of
        // the socket's last service, and their sum. A peer is watched from its first datagram of a
        // round until it has nothing waiting.
        std::vector<ENetPeer*> watched;
        std::vector<uint8_t> watching;
        std::vector<size_t> waiting;
        size_t waiting_total = 0;
        std::atomic<size_t> waiting_seen{0};  // waiting_total, for other threads
        // Something was queued for this socket's peers this round (sent by a flush or by the
        // socket's next service), and when its timers (resends, pings, time-outs) next want a
        // service even if nothing arrives.
        bool dirty = false;
        double next_timers = 0;
    };
    struct worker {
        int index = 0;
        std::vector<shard*> sockets;
        std::vector<pollfd> fds;  // the sockets, then the wake-up
        int wake_fd = -1;
        std::mutex inbox_mu;
        std::vector<command> inbox;
        std::vector<command> draining;
        std::atomic<bool> asleep{false};
        std::vector<worker*> to_wake;  // threads this one posted to during its round
        // Reading the thread's CPU clock is a system call, too dear for every service round: rounds
        // time themselves on the monotonic clock (no system call) and the CPU clock is read once a
        // second. A window counts the smaller of the two, so neither another thread's CPU (a caller
        // that serves between frames of its own) nor time spent descheduled inflates it.
        std::atomic<double> busy{0};
        std::atomic<double> busy_open{0};  // wall time inside rounds of the window still open
        double cpu_mark = -1;
        double next_cpu_read = 0;
        double round_began = 0;
    };

    // The socket whose thread is inside enet_host_service, for the intercept hook.
    static thread_local shard* servicing;

    // Runs for every datagram before ENet reads it. A datagram for a peer marks that peer to be
    // watched for data waiting. A CONNECT beyond its source's pace, or from an address that holds
    // its share of slots or of half-open handshakes, is dropped before it can take a peer slot; one
    // let through when the socket holds its most half-open handshakes (or has no slot free)
    // displaces the oldest, so a flood of handshakes from any number of addresses never locks
    // others out.
    static int ENET_CALLBACK intercept(ENetHost* host, ENetEvent*) {
        shard* s = servicing;
        impl* self = s ? s->owner : nullptr;
        if (!self || host->receivedDataLength < 2) return 0;
        const uint8_t* d = host->receivedData;
        if (!is_connect(d, host->receivedDataLength)) {
            size_t id = static_cast<size_t>((d[0] << 8 | d[1]) & ENET_PROTOCOL_MAXIMUM_PEER_ID);
            if (id < host->peerCount && id < s->watching.size() && !s->watching[id]) {
                s->watching[id] = 1;
                s->watched.push_back(&host->peers[id]);
            }
            return 0;
        }
        const auto& l = self->cfg.limits;
        double now = real_seconds();
        if (!self->paced(*s, host->receivedAddress.host, now)) return 1;
        enet_uint32 from = host->receivedAddress.host;
        auto ho = s->half_open_from.find(from);
        size_t mine = ho == s->half_open_from.end() ? 0 : ho->second;
        if (l.half_open_per_address && mine >= l.half_open_per_address) return 1;
        size_t cap = self->admission->per_address();
        if (cap && self->admission->held(from) + mine >= cap + refusal_room) return 1;
        auto crowded = [&] {
            return (l.max_half_open && s->half_open >= l.max_half_open) || s->free_slots == 0;
        };
        if (crowded() && !self->displace_oldest(*s) && s->unplaced > 0) {
            self->walk_slots(*s, now);
            if (crowded()) self->displace_oldest(*s);
        }
        ++s->half_open;
        ++s->unplaced;
        ++s->half_open_from[from];
        if (s->free_slots > 0) --s->free_slots;
        return 0;
    }

    bool paced(shard& sh, enet_uint32 address, double now) {
        shard* s = &sh;
        const auto& l = cfg.limits;
        if (l.connects_per_second <= 0) return true;
        if (s->connect_budget.size() > 65536) {
            for (auto it = s->connect_budget.begin(); it != s->connect_budget.end();)
                it = it->second.tokens + (now - it->second.at) * l.connects_per_second >= l.connect_burst
                         ? s->connect_budget.erase(it)
                         : std::next(it);
        }
        auto [it, fresh] = s->connect_budget.try_emplace(address, shard::bucket{l.connect_burst, now});
        auto& b = it->second;
        if (!fresh) {
            b.tokens = std::min(l.connect_burst, b.tokens + (now - b.at) * l.connects_per_second);
            b.at = now;
        }
        if (b.tokens < 1) return false;
        b.tokens -= 1;
        return true;
    }

    // Walks the peer slots: finds the half-open handshakes (oldest first), frees the slots of
    // those not completed within their time, and counts what is free.
    void walk_slots(shard& s, double now) {
        size_t n = s.host->peerCount;
        s.handshake_began.resize(n, 0);
        s.handshake_connect.resize(n, 0);
        s.half_open = 0;
        s.unplaced = 0;
        s.free_slots = 0;
        s.half_open_from.clear();
        std::vector<std::pair<double, size_t>> open;
        for (size_t i = 0; i < n; ++i) {
            ENetPeer* p = &s.host->peers[i];
            double& began = s.handshake_began[i];
            if (p->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
                began = 0;
                s.free_slots += p->state == ENET_PEER_STATE_DISCONNECTED;
                continue;
            }
            if (began == 0 || s.handshake_connect[i] != p->connectID) {
                began = now;
                s.handshake_connect[i] = p->connectID;
            } else if (now - began > cfg.limits.handshake_seconds) {
                began = 0;
                enet_peer_reset(p);
                ++s.free_slots;
                continue;
            }
            ++s.half_open;
            ++s.half_open_from[p->address.host];
            open.emplace_back(began, i);
        }
        std::sort(open.begin(), open.end());
        s.oldest.clear();
        for (auto& [t, i] : open) s.oldest.push_back(i);
    }

    void sweep_handshakes(shard& s, double now) {
        if (now < s.next_sweep) return;
        s.next_sweep = now + 0.1;
        walk_slots(s, now);
    }

    // A known half-open handshake is no longer counted (it completed, or is being displaced).
    void forget_handshake(shard& s, size_t slot) {
        if (slot >= s.handshake_began.size() || s.handshake_began[slot] == 0) return;
        s.handshake_began[slot] = 0;
        if (s.half_open > 0) --s.half_open;
        auto it = s.half_open_from.find(s.host->peers[slot].address.host);
        if (it != s.half_open_from.end() && --it->second == 0) s.half_open_from.erase(it);
    }

    // A handshake completed: it is no longer half-open, whether a walk had found it or not.
    void completed_handshake(shard& s, size_t slot, enet_uint32 from) {
        if (slot < s.handshake_began.size() && s.handshake_began[slot] != 0) return forget_handshake(s, slot);
        if (s.unplaced == 0) return;
        --s.unplaced;
        if (s.half_open > 0) --s.half_open;
        auto it = s.half_open_from.find(from);
        if (it != s.half_open_from.end() && --it->second == 0) s.half_open_from.erase(it);
    }

    // Resets the oldest half-open handshake known; false when none is.
    bool displace_oldest(shard& s) {
        while (!s.oldest.empty()) {
            size_t i = s.oldest.front();
            s.oldest.pop_front();
            ENetPeer* p = &s.host->peers[i];
            if (s.handshake_began[i] == 0 || p->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT ||
                p->connectID != s.handshake_connect[i])
                continue;
            forget_handshake(s, i);
            enet_peer_reset(p);
            ++s.free_slots;
            return true;
        }
        return false;
    }

    // Brings the sum of data waiting up to date for the peers that sent something; past the
    // socket's share of the limit, cuts off the peers holding the most until a quarter is free.
    void account_waiting(shard& s, std::unique_lock<std::mutex>& lock, worker& w) {
        size_t keep = 0;
        for (ENetPeer* p : s.watched) {
            size_t i = static_cast<size_t>(p - s.host->peers);
            size_t now_waiting = p->totalWaitingData;
            s.waiting_total = s.waiting_total - s.waiting[i] + now_waiting;
            s.waiting[i] = now_waiting;
            if (now_waiting)
                s.watched[keep++] = p;
            else
                s.watching[i] = 0;
        }
        s.watched.resize(keep);
        size_t cap = std::max<size_t>(cfg.limits.max_waiting_bytes / shards.size(), 1);
        if (s.waiting_total > cap) {
            std::vector<ENetPeer*> heavy = s.watched;
            std::sort(heavy.begin(), heavy.end(), [&](ENetPeer* a, ENetPeer* b) {
                return s.waiting[static_cast<size_t>(a - s.host->peers)] >
                       s.waiting[static_cast<size_t>(b - s.host->peers)];
            });
            for (ENetPeer* p : heavy) {
                if (s.waiting_total <= cap - cap / 4) break;
                size_t i = static_cast<size_t>(p - s.host->peers);
                size_t held = s.waiting[i];
                peer_id id = id_of(p);
                if (id) {
                    if (!lock.owns_lock()) {
                        lock.lock();
                        current = &w;
                    }
                    logic->cut_off(
                        id, std::to_string(held) +
                                " bytes of unfinished messages waiting while the server holds its most");
                    release(s, id);
                    p->data = nullptr;
                    enet_peer_disconnect_now(p, 0);
                } else {
                    forget_handshake(s, i);
                    enet_peer_reset(p);
                }
                s.waiting_total -= held;
                s.waiting[i] = 0;
                ++s.free_slots;
            }
            keep = 0;
            for (ENetPeer* p : s.watched) {
                size_t i = static_cast<size_t>(p - s.host->peers);
                if (s.waiting[i])
                    s.watched[keep++] = p;
                else
                    s.watching[i] = 0;
            }
            s.watched.resize(keep);
        }
        s.waiting_seen.store(s.waiting_total, std::memory_order_relaxed);
    }

    // The peer's slot is no longer held: it leaves the counts.
    void release(shard& s, peer_id id) {
        auto it = s.by_id.find(id);
        if (it == s.by_id.end()) return;
        admission->leave(it->second.address, it->second.admitted);
        s.by_id.erase(it);
    }

    config cfg;
    std::shared_ptr<peer_admission> admission;
    std::vector<std::unique_ptr<shard>> shards;
    std::vector<std::unique_ptr<worker>> workers;
    std::mutex logic_mu;
    std::unique_ptr<room_logic> logic;
    worker* current = nullptr;  // the thread running the logic (set under logic_mu)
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

    void post(worker& w, command c) {
        {
            std::lock_guard<std::mutex> lock(w.inbox_mu);
            w.inbox.push_back(c);
        }
        // Seen after the push: a thread going to sleep checks its inbox after raising the flag.
        if (!w.asleep.load()) return;
        if (current) {
            if (std::find(current->to_wake.begin(), current->to_wake.end(), &w) == current->to_wake.end())
                current->to_wake.push_back(&w);
        } else {
            wake(w);
        }
    }

    static void wake(worker& w) {
        uint64_t one = 1;
        if (w.wake_fd >= 0) (void)!::write(w.wake_fd, &one, sizeof one);
    }

    void send(const peer_id* peers, size_t count, int channel, const uint8_t* data, size_t size) override {
        enet_uint32 flags = channel == 0 ? ENET_PACKET_FLAG_RELIABLE : 0;
        ENetPacket* local = nullptr;
        for (size_t i = 0; i < count; ++i) {
            shard* s = owner_of(peers[i]);
            if (!s) continue;
            if (s->crew == current) {
                auto it = s->by_id.find(peers[i]);
                if (it == s->by_id.end()) continue;
                if (!local) local = enet_packet_create(data, size, flags);
                if (local && enet_peer_send(it->second.peer, static_cast<enet_uint8>(channel), local) == 0)
                    s->dirty = true;
            } else {
                // Packets are not shared across threads: ENet's reference count is not atomic.
                ENetPacket* p = enet_packet_create(data, size, flags);
                if (p) post(*s->crew, {command::send, peers[i], channel, p});
            }
        }
        if (local && local->referenceCount == 0) enet_packet_destroy(local);
    }

    void close(peer_id peer) override { route(peer, command::close); }
    void drop(peer_id peer) override { route(peer, command::drop); }

    void route(peer_id peer, command::kind_t kind) {
        shard* s = owner_of(peer);
        if (!s) return;
        if (s->crew == current)
            apply({kind, peer, 0, nullptr});
        else
            post(*s->crew, {kind, peer, 0, nullptr});
    }

    void apply(const command& c) {
        shard* s = owner_of(c.peer);
        auto it = s ? s->by_id.find(c.peer) : std::unordered_map<peer_id, shard::link>::iterator{};
        if (!s || it == s->by_id.end()) {
            if (c.packet) enet_packet_destroy(c.packet);
            return;
        }
        switch (c.kind) {
            case command::send:
                if (enet_peer_send(it->second.peer, static_cast<enet_uint8>(c.channel), c.packet) != 0)
                    enet_packet_destroy(c.packet);
                else
                    s->dirty = true;
                break;
            case command::close:
                enet_peer_disconnect_later(it->second.peer, 0);
                s->dirty = true;
                break;
            case command::drop: {
                ENetPeer* p = it->second.peer;
                release(*s, c.peer);
                p->data = nullptr;
                enet_peer_reset(p);
                ++s->free_slots;
                break;
            }
        }
    }

    void drain_inbox(worker& w) {
        {
            std::lock_guard<std::mutex> lock(w.inbox_mu);
            if (w.inbox.empty()) return;
            w.draining.swap(w.inbox);
        }
        for (auto& c : w.draining) apply(c);
        w.draining.clear();
    }

    static peer_id id_of(ENetPeer* p) { return static_cast<peer_id>(reinterpret_cast<uintptr_t>(p->data)); }

    void handle(shard& s, ENetEvent& ev) {
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT: {
                peer_id id = static_cast<peer_id>(s.index) << shard_shift | s.next_serial;
                s.next_serial = s.next_serial % ((1u << shard_shift) - 1) + 1;
                ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
                enet_uint32 from = ev.peer->address.host;
                completed_handshake(s, static_cast<size_t>(ev.peer - s.host->peers), from);
                auto verdict = admission->arrive(from);
                s.by_id[id] = {ev.peer, from, verdict == peer_admission::verdict::admitted};
                auto ms = static_cast<enet_uint32>(cfg.peer_timeout * 1000);
                enet_peer_timeout(ev.peer, 0, ms, ms);
                peer_origin origin{address_text(from), {}};
                if (verdict == peer_admission::verdict::server_full) origin.refusal = "server full";
                if (verdict == peer_admission::verdict::address_full) {
                    origin.refusal = "too many connections from one address";
                    log("warn", "address " + origin.address + " holds its " +
                                    std::to_string(admission->per_address()) + " peers");
                }
                logic->connected(id, origin);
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
                    release(s, id);
                    ev.peer->data = nullptr;
                    logic->disconnected(id);
                }
                ++s.free_slots;  // ENet has reset it
                break;
            }
            case ENET_EVENT_TYPE_NONE:
                break;
        }
    }

    // Waits up to timeout_ms for any of the thread's sockets or its inbox.
    void wait(worker& w, int timeout_ms) {
        w.asleep.store(true);
        bool pending;
        {
            std::lock_guard<std::mutex> lock(w.inbox_mu);
            pending = !w.inbox.empty();
        }
        // With work waiting the poll only looks, so the round still knows which sockets to read.
        int ready = ::poll(w.fds.data(), w.fds.size(), pending || stopping.load() ? 0 : timeout_ms);
        if (ready < 0)
            for (auto& f : w.fds) f.revents = POLLIN;  // interrupted: read everything
        w.asleep.store(false);
        uint64_t n;
        if (w.fds.back().revents & POLLIN) (void)!::read(w.wake_fd, &n, sizeof n);
    }

    // How often a socket with nothing to read is serviced anyway, for ENet's resends, pings and
    // time-outs (an idle thread wakes this often too).
    static constexpr double timer_seconds = 0.005;

    // One round of a thread: what other threads sent it, then its sockets, then the answers.
    // Only sockets with datagrams waiting (or with timers due) are serviced, and only those it
    // queued something for are flushed: each enet_host_service walks every peer slot of its socket
    // twice, and each flush once more, which with thousands of slots costs more than the datagrams.
    int service(worker& w, int timeout_ms) {
        bool known = false;  // which sockets have datagrams waiting
        if (timeout_ms > 0) {
            wait(w, timeout_ms);
            known = true;
        }
        double t0 = real_seconds();
        w.round_began = t0;
        if (w.cpu_mark < 0) {
            w.cpu_mark = thread_cpu();
            w.next_cpu_read = t0 + 1;
        }
        drain_inbox(w);
        int handled = 0;
        std::unique_lock<std::mutex> lock(logic_mu, std::defer_lock);
        for (size_t i = 0; i < w.sockets.size(); ++i) {
            shard* s = w.sockets[i];
            bool readable = !known || (w.fds[i].revents & (POLLIN | POLLERR));
            if (!readable && t0 < s->next_timers) continue;
            s->next_timers = t0 + timer_seconds;
            ENetEvent ev;
            servicing = s;
            int r = enet_host_service(s->host, &ev, 0);
            servicing = nullptr;
            if (r <= 0) continue;
            if (!lock.owns_lock()) {
                lock.lock();
                current = &w;
            }
            while (r > 0) {
                handle(*s, ev);
                ++handled;
                r = enet_host_check_events(s->host, &ev);
            }
        }
        for (shard* s : w.sockets)
            if (!s->watched.empty()) account_waiting(*s, lock, w);
        if (w.index == 0) {
            if (!lock.owns_lock()) {
                lock.lock();
                current = &w;
            }
            logic->tick();
        }
        if (lock.owns_lock()) {
            current = nullptr;
            lock.unlock();
        }
        for (shard* s : w.sockets) {
            sweep_handshakes(*s, t0);
            if (!s->dirty) continue;
            s->dirty = false;
            enet_host_flush(s->host);
        }
        for (worker* other : w.to_wake) wake(*other);
        w.to_wake.clear();
        double t1 = real_seconds();
        double open = w.busy_open.load(std::memory_order_relaxed) + (t1 - t0);
        if (t1 >= w.next_cpu_read) {
            double cpu = thread_cpu();
            double used = cpu - w.cpu_mark;
            w.busy.store(w.busy.load(std::memory_order_relaxed) + (used >= 0 ? std::min(open, used) : open),
                         std::memory_order_relaxed);
            w.cpu_mark = cpu;
            w.next_cpu_read = t1 + 1;
            open = 0;
        }
        w.busy_open.store(open, std::memory_order_relaxed);
        return handled;
    }

    // A thread's loop. While traffic flows, a round starts at most every batch_seconds: what arrives
    // in between is handled together, so the thread and the clients it answers are woken once per
    // round rather than once a datagram. An idle thread still answers the first datagram at once.
    void serve(worker& w) {
        while (!stopping.load()) {
            if (service(w, 5) == 0 || cfg.batch_seconds <= 0) continue;
            double left = w.round_began + cfg.batch_seconds - real_seconds();
            if (left <= 0) continue;
            timespec ts{0, static_cast<long>(std::min(left, 0.01) * 1e9)};
            nanosleep(&ts, nullptr);
        }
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
        address.port = s.host->address.port;  // later sockets join the port the first one got
        // Thousands of peers share one socket: give bursts (a wave of connections) room to land.
        enet_socket_set_option(s.host->socket, ENET_SOCKOPT_RCVBUF, 4 << 20);
        enet_socket_set_option(s.host->socket, ENET_SOCKOPT_SNDBUF, 4 << 20);
        // A peer must not make the server assemble or buffer more than a few messages' worth.
        // (ENet drops larger ones silently; up to this size the peer gets closed with a reason.)
        // ENet lets a peer go past its waiting limit by one message, begun before it was reached.
        s.host->maximumPacketSize = 2 * cfg.limits.max_message_bytes;
        s.host->maximumWaitingData = std::max<size_t>(cfg.limits.peer_waiting_bytes, 1);
        s.watching.assign(s.host->peerCount, 0);
        s.waiting.assign(s.host->peerCount, 0);
        walk_slots(s, real_seconds());
        return true;
    }
};

thread_local room_server::impl::shard* room_server::impl::servicing = nullptr;

socket_plan plan_sockets(size_t max_peers, int threads, size_t peers_per_socket) {
    size_t ceiling = std::clamp<size_t>(peers_per_socket, 1, ENET_PROTOCOL_MAXIMUM_PEER_ID);
    size_t peers = std::max<size_t>(max_peers, 1);
    size_t n = static_cast<size_t>(std::clamp(threads, 1, 16));
    // One socket holds everyone when it can (and a few more where there is room, to tell a newcomer
    // the server is full rather than say nothing). Past that, the kernel hashes clients over the
    // sockets by address, which is not even: the sockets are counted so each expects at most three
    // quarters of its table, leaving the rest for the spread.
    if (peers > ceiling) n = std::max(n, (peers * 4 + ceiling * 3 - 1) / (ceiling * 3));
    n = std::min<size_t>(n, max_sockets);
    return {n, std::min(peers + 32, ceiling)};
}

room_server::room_server(config cfg, std::function<double()> clock) : p_(std::make_unique<impl>()) {
    p_->cfg = std::move(cfg);
    p_->admission = p_->cfg.admission ? p_->cfg.admission
                                      : std::make_shared<peer_admission>(p_->cfg.max_peers,
                                                                         p_->cfg.limits.peers_per_address);
    p_->logic = std::make_unique<room_logic>(p_->cfg, *p_, std::move(clock));
}

room_server::~room_server() {
    stop();
    for (auto& w : p_->workers) p_->drain_inbox(*w);
    for (auto& s : p_->shards) {
        if (!s->host) continue;
        // Tell everyone we are going, so clients see a disconnect at once rather than a timeout.
        for (auto& [id, l] : s->by_id) {
            enet_peer_disconnect_now(l.peer, 0);
            p_->admission->leave(l.address, l.admitted);
        }
        s->by_id.clear();
        enet_host_destroy(s->host);
    }
    for (auto& w : p_->workers)
        if (w->wake_fd >= 0) ::close(w->wake_fd);
}

bool room_server::start() {
    init_enet();
    ENetAddress address{};
    if (enet_address_set_host(&address, p_->cfg.bind.c_str()) != 0) {
        p_->log("error", "cannot resolve bind address " + log_safe(p_->cfg.bind));
        return false;
    }
    address.port = static_cast<enet_uint16>(p_->cfg.port);
    int threads = std::clamp(p_->cfg.threads, 1, 16);
    socket_plan plan = plan_sockets(p_->cfg.max_peers, threads, p_->cfg.max_peers_per_socket);
    for (int i = 0; i < threads; ++i) {
        auto w = std::make_unique<impl::worker>();
        w->index = i;
        w->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        p_->workers.push_back(std::move(w));
    }
    // Whole sockets per thread, dealt in turn.
    for (size_t i = 0; i < plan.sockets; ++i) {
        auto s = std::make_unique<impl::shard>();
        s->index = static_cast<int>(i);
        s->owner = p_.get();
        s->crew = p_->workers[i % p_->workers.size()].get();
        s->crew->sockets.push_back(s.get());
        p_->shards.push_back(std::move(s));
    }
    for (auto& s : p_->shards) {
        if (!p_->open_shard(*s, address, plan.peers_per_socket)) {
            p_->log("error", "cannot bind " + log_safe(p_->cfg.bind) + ":" + std::to_string(p_->cfg.port));
            return false;
        }
        s->crew->fds.push_back({s->host->socket, POLLIN, 0});
    }
    for (auto& w : p_->workers) w->fds.push_back({w->wake_fd, POLLIN, 0});
    p_->bound_port = address.port;
    p_->logic->set_bound_port(address.port);
    p_->log("info", "listening on " + p_->cfg.bind + ":" + std::to_string(port()) + " region " +
                        p_->cfg.region + " threads " + std::to_string(threads) + " sockets " +
                        std::to_string(plan.sockets));
    return true;
}

int room_server::port() const {
    return p_->bound_port;
}

int room_server::sockets() const {
    return static_cast<int>(p_->shards.size());
}

int room_server::service(int timeout_ms) {
    int handled = 0;
    for (size_t i = 0; i < p_->workers.size(); ++i)
        handled += p_->service(*p_->workers[i], i == 0 ? timeout_ms : 0);
    return handled;
}

void room_server::run() {
    if (p_->workers.empty()) return;
    std::vector<std::thread> others;
    for (size_t i = 1; i < p_->workers.size(); ++i)
        others.emplace_back([this, i] { p_->serve(*p_->workers[i]); });
    p_->serve(*p_->workers[0]);
    for (auto& t : others) t.join();
}

void room_server::stop() {
    p_->stopping = true;
    for (auto& w : p_->workers) impl::wake(*w);
}

room_stats room_server::stats() const {
    std::lock_guard<std::mutex> lock(p_->logic_mu);
    return p_->logic->stats();
}

size_t room_server::waiting_bytes() const {
    size_t n = 0;
    for (auto& s : p_->shards) n += s->waiting_seen.load(std::memory_order_relaxed);
    return n;
}

double room_server::busy_seconds() const {
    double b = 0;
    for (auto& w : p_->workers)
        b += w->busy.load(std::memory_order_relaxed) + w->busy_open.load(std::memory_order_relaxed);
    return b;
}

}  // namespace rooms
