// Load driver for the room service: N simulated duels on loopback against three servers in turn,
// each in a process of its own so its processor time is measured alone:
//   echo      a bare ENet server that sends every message back to its sender (the floor), on as
//             many threads as the room service is given,
//   rooms     the room service,
//   colyseus  a Node.js relay on Colyseus 0.18 (bench/rooms_load/colyseus), driven by Node clients
//             with the same pattern.
// Each client streams two views at 30 Hz and sends a reliable call every second to its opponent
// (to itself against the echo). Prints, per duel count and server: duels paired, duels that kept
// every reliable message in order, latency sender to receiver through the server, the server
// process's processor time, and at the end of each duel count the ratios side by side.
//
//   rooms_load [--duels 500,2000,4000] [--seconds 10] [--threads 8] [--server-threads 1]
//              [--peers echo,rooms,colyseus] [--colyseus DIR] [--batch-us N]
//              [--server-cpus 11] [--client-cpus 12-14] [--syscalls]
// --syscalls counts, with perf's tracepoints over the measured window, the server process's system
// calls and the packets it puts on loopback, and prints them per duel-second.
// The CPU lists pin every server process (all its threads) and every client thread or process, so
// on a shared machine the server never competes with its own clients for a core.
#include <enet/enet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "room_server.h"
#include "room_shards.h"
#include "rooms_generated.h"

#ifndef ROOMS_LOAD_COLYSEUS_DIR
// Used when the build defines no path of its own. It is relative, so it resolves against the
// directory the driver is started in; --colyseus replaces it at run time.
#define ROOMS_LOAD_COLYSEUS_DIR "bench/rooms_load/colyseus"
#endif

namespace {

namespace w = rooms::wire;
using steady = std::chrono::steady_clock;

// Zero point of now_us() and secs(). A latency is the difference of two readings taken by the same
// driver, since both clients of a duel share one, so where the zero lies does not matter.
const steady::time_point t0 = steady::now();
// Cut to 32 bits, so it wraps after about 71 minutes. Receivers subtract in uint32_t, which stays
// right across one wrap: sent at 4294967290 and received at 10 gives 16.
uint32_t now_us() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - t0).count());
}
double secs() { return std::chrono::duration<double>(steady::now() - t0).count(); }

// Latencies in µs as a histogram: 1 µs bins below 100 ms, 1 ms bins above (what the Node clients
// report too, so the two merge).
struct latencies {
    // Keyed by the start of each bin in µs. pct() relies on the map's order to walk from the
    // fastest samples up.
    std::map<uint32_t, uint64_t> bins;
    uint64_t count = 0;
    void add(uint32_t us, uint64_t n = 1) {
        // 85 stays 85; 123456 becomes 100000 + 23456 / 1000 * 1000 = 123000. A value that is
        // already a bin start maps to itself, so the Node clients' keys can pass through here
        // again.
        uint32_t bin = us < 100000 ? us : 100000 + (us - 100000) / 1000 * 1000;
        bins[bin] += n;
        count += n;
    }
    void merge(const latencies& o) {
        for (auto& [k, v] : o.bins) bins[k] += v;
        count += o.count;
    }
    // Milliseconds at rank p, without interpolation, and 0 when there are no samples. With 100
    // samples and p = 0.99, want is 98 (from 98.01), and the first bin whose running total exceeds
    // 98 holds the 99th smallest sample.
    double pct(double p) const {
        if (count == 0) return 0;
        auto want = static_cast<uint64_t>(p * static_cast<double>(count - 1));
        uint64_t seen = 0;
        for (auto& [k, v] : bins) {
            seen += v;
            if (seen > want) return k / 1000.0;
        }
        return bins.rbegin()->first / 1000.0;
    }
};

// Cores for the server processes and for the clients; empty: wherever the system puts them.
cpu_set_t server_cpus, client_cpus;
// Set by main() only after the matching list has parsed, so a set is not applied unless it names
// at least one core.
bool pin_servers = false, pin_clients = false;

// "11" or "12-14" or "1,3-5" into a set; false when it names no valid core.
bool parse_cpus(const std::string& text, cpu_set_t& set) {
    CPU_ZERO(&set);
    std::stringstream ss(text);
    std::string item;
    int any = 0;
    while (std::getline(ss, item, ',')) {
        int a = -1, b = -1;
        // A lone number fills only a, so "11" becomes 11 to 11. Text that is no number leaves a at
        // -1 and is refused by the next line, whose upper bound also keeps CPU_SET inside the
        // fixed-size set.
        if (std::sscanf(item.c_str(), "%d-%d", &a, &b) < 2) b = a;
        if (a < 0 || b < a || b >= CPU_SETSIZE) return false;
        for (int c = a; c <= b; ++c) CPU_SET(c, &set), ++any;
    }
    return any > 0;
}

// Pins the calling thread; threads it starts later inherit the mask, so this has to run before any
// are started. A failure is only reported and the run goes on unpinned.
void pin_process(bool pin, const cpu_set_t& set) {
    if (pin && sched_setaffinity(0, sizeof set, &set) != 0) std::perror("rooms_load: sched_setaffinity");
}

// Phases of the whole run, shared by the driver threads.
enum phase : int { setup = 0, warm = 1, measure = 2, drain = 3, done = 4 };
// Written by the thread that runs the phases, read by the driver threads. In setup clients connect
// and pair, from warm on they send calls, only measure is counted, in drain they send nothing new
// but still receive, and done ends the driver loops.
std::atomic<int> run_phase{setup};

// One simulated player. Its stage normally climbs from 0 to 2; a redirect puts it back to 0 and a
// lost connection sets it to -1. One driver thread owns it, and run_enet() reads its results only
// after joining that thread.
struct client {
    ENetPeer* peer = nullptr;
    int duel = 0;
    bool creator = false;
    int stage = 0;  // 0 connecting, 1 greeted, 2 in room with views (or, against the echo, connected)
    // Doubles as the joiner's marker: 0 means it has not asked for the room, -1 that it has asked,
    // and after that it is the number the server gave.
    int actor = 0;
    // Due times on the secs() clock. While the client is in stage 1, next_call paces its pings
    // instead of its calls.
    double next_state = 0, next_call = 0;
    int sent_calls = 0;      // during measure
    int received_calls = 0;  // from the opponent (or the echo), during measure
    // next_seq numbers the calls this client sends; expect_seq is the number it should hear next.
    // While expect_seq is -1 the first call heard is accepted whatever its number.
    int next_seq = 0;
    int expect_seq = -1;
    // Nothing clears this once it is set, and a duel with a broken client does not count as held.
    bool broken = false;
    // Sent on by a lobby: the shard and ticket to ask again with.
    bool hopped = false;
    std::string hop_room;
    bool hop_create = false;
    std::vector<uint8_t> ticket;
};

// One thread's share of the duels. The thread in run() works on the hosts and clients without
// locks because both players of a duel sit in the same driver, at neighbouring indexes. ready is
// read by run_enet() while the thread is still running, so it is atomic.
struct driver {
    bool echo = false;  // the server sends each message back rather than on to the opponent
    int first_duel = 0, duels = 0;
    std::vector<ENetHost*> hosts;  // many sockets, so the server's sockets each get a fair share
    std::vector<client> clients;   // 2 per duel: creator then joiner
    latencies call_lat, state_lat;
    std::atomic<int> ready{0};
    // Reused for each outgoing message in a fixed order: Clear, build the parts, finish(), send().
    // Offsets made before a Clear are invalid after it. send() copies the bytes into a packet, so
    // the builder is free again at once.
    flatbuffers::FlatBufferBuilder fbb{512};

    void send(client& c, int channel) {
        // Channel 0 is reliable and ordered and carries requests and calls. Channel 1 carries the
        // view states, where a lost message is not sent again.
        ENetPacket* p = enet_packet_create(fbb.GetBufferPointer(), fbb.GetSize(), channel == 0 ? ENET_PACKET_FLAG_RELIABLE : 0);
        // ENet owns the packet once the send succeeds. On failure it is still ours and would leak
        // if not destroyed here.
        if (enet_peer_send(c.peer, static_cast<enet_uint8>(channel), p) != 0) enet_packet_destroy(p);
    }
    template <class T>
    void finish(w::body type, flatbuffers::Offset<T> b) {
        // The identifier goes into the buffer because the generated verifier checks for it on the
        // receiving side.
        fbb.Finish(w::Createmessage(fbb, type, b.Union()), w::messageIdentifier());
    }

    void on_call(client& c, const flatbuffers::Vector<flatbuffers::Offset<w::argument>>* args, uint32_t now, int ph) {
        // tick() sends three integers: sequence number, send time in µs, and 1 if the call was
        // sent during measure. Calls of another shape are ignored.
        if (!args || args->size() != 3) return;
        int seq = args->Get(0)->i();
        auto sent = static_cast<uint32_t>(args->Get(1)->i());
        // After 3 the next must be 4; if 5 comes instead, the client is broken for good, and the
        // expectation moves on to 6.
        if (c.expect_seq >= 0 && seq != c.expect_seq) c.broken = true;
        c.expect_seq = seq + 1;
        // The latency is recorded by the phase in which the call arrives, the count below by the
        // phase in which it was sent. A call sent at the end of measure that lands during drain is
        // therefore still counted as received.
        if (ph == measure) call_lat.add(now - sent);
        if (args->Get(2)->i() == 1) ++c.received_calls;
    }
    void on_views(const flatbuffers::Vector<flatbuffers::Offset<w::view_state>>* views, uint32_t now, int ph) {
        if (ph != measure || !views) return;
        for (auto* vs : *views) {
            // The send time sits in elements 7 and 8, so shorter views are skipped before those
            // are read.
            if (!vs->data() || vs->data()->size() < 9) continue;
            auto hi = static_cast<uint32_t>(vs->data()->Get(7));
            auto lo = static_cast<uint32_t>(vs->data()->Get(8));
            // Puts together the halves that tick() split: 3 << 16 | 3392 = 200000. Each view gives
            // a sample, so a message with two views adds two.
            state_lat.add(now - (hi << 16 | lo));
        }
    }

    void on_message(client& c, const uint8_t* data, size_t size) {
        flatbuffers::Verifier v(data, size);
        // Checked before any field is read, since the accessors follow offsets stored in the data
        // itself.
        if (!w::VerifymessageBuffer(v)) {
            c.broken = true;
            return;
        }
        auto* m = w::Getmessage(data);
        uint32_t now = now_us();
        int ph = run_phase.load(std::memory_order_relaxed);
        switch (m->body_type()) {
            case w::body_welcome: {
                // A joiner that was not redirected sends nothing here, because its creator's room
                // may not exist yet; run() asks for it later through join(). Creators and
                // redirected clients send their request at once.
                c.stage = 1;
                fbb.Clear();
                // Built from the duel number, so the joiner can work out its creator's room name
                // without being told. join() has to build it the same way.
                std::string name = "duel-" + std::to_string(c.duel);
                if (c.hopped) {
                    // At the shard: the same request again, with the lobby's ticket.
                    if (c.hop_create) {
                        std::vector<flatbuffers::Offset<w::property>> props{w::CreatepropertyDirect(fbb, "level", 1)};
                        std::vector<flatbuffers::Offset<flatbuffers::String>> keys{fbb.CreateString("level")};
                        finish(w::body_create_room,
                               w::Createcreate_roomDirect(fbb, c.hop_room.c_str(), 2, &props, &keys, &c.ticket));
                    } else {
                        finish(w::body_join_room, w::Createjoin_roomDirect(fbb, c.hop_room.c_str(), &c.ticket));
                    }
                    send(c, 0);
                } else if (c.creator) {
                    std::vector<flatbuffers::Offset<w::property>> props{w::CreatepropertyDirect(fbb, "level", 1)};
                    std::vector<flatbuffers::Offset<flatbuffers::String>> keys{fbb.CreateString("level")};
                    finish(w::body_create_room, w::Createcreate_roomDirect(fbb, name.c_str(), 2, &props, &keys));
                    send(c, 0);
                }
                break;
            }
            case w::body_redirect: {
                auto* r = m->body_as_redirect();
                // A redirect is followed once. A second one, or one without a room, a ticket or a
                // usable port, marks the client broken.
                if (c.hopped || !r->room() || !r->ticket() || r->port() <= 0) {
                    c.broken = true;
                    break;
                }
                c.hopped = true;
                // Room name and ticket are copied because r points into the packet, which run()
                // destroys as soon as this method returns.
                c.hop_room = r->room()->str();
                c.hop_create = r->create();
                c.ticket.assign(r->ticket()->begin(), r->ticket()->end());
                ENetHost* h = c.peer->host;
                // Detached first, so that later events of the old connection carry no client and
                // run() drops them; otherwise its disconnect would mark the client as broken.
                // disconnect_later still sends what is queued.
                c.peer->data = nullptr;
                enet_peer_disconnect_later(c.peer, 0);
                ENetAddress a{};
                enet_address_set_host(&a, "127.0.0.1");
                a.port = static_cast<enet_uint16>(r->port());
                // Starts the handshake again on the same host: the connect event sends hello, and
                // the welcome that follows sees hopped and repeats the request with the ticket.
                c.stage = 0;
                c.peer = enet_host_connect(h, &a, 2, 0);
                c.peer->data = &c;
                break;
            }
            case w::body_joined_room: {
                c.actor = m->body_as_joined_room()->actor();
                for (int i = 1; i <= 2; ++i) {
                    // View ids carry the actor in the upper 16 bits, so actor 2 gets 131073 and
                    // 131074. tick() computes the same ids for its states, so the two places must
                    // agree.
                    fbb.Clear();
                    w::vec3 pos(0, 0, 0);
                    w::quat rot(0, 0, 0, 1);
                    finish(w::body_instantiate, w::CreateinstantiateDirect(fbb, c.actor << 16 | i, "Bayonet1", &pos, &rot, 0));
                    send(c, 0);
                }
                c.stage = 2;
                // Only the joiner counts. It asks for the room after its creator is in, so this
                // adds one for each complete duel.
                if (!c.creator) ready.fetch_add(1);
                break;
            }
            case w::body_call_event: on_call(c, m->body_as_call_event()->args(), now, ph); break;
            case w::body_state_event: on_views(m->body_as_state_event()->views(), now, ph); break;
            // What the echo sends back is what the client sent.
            case w::body_call: on_call(c, m->body_as_call()->args(), now, ph); break;
            case w::body_state: on_views(m->body_as_state()->views(), now, ph); break;
            case w::body_closed:
            case w::body_join_failed:
            case w::body_create_failed: c.broken = true; break;
            default: break;
        }
    }

    void join(client& j) {
        fbb.Clear();
        std::string name = "duel-" + std::to_string(j.duel);
        finish(w::body_join_room, w::Createjoin_roomDirect(fbb, name.c_str()));
        send(j, 0);
    }

    void tick(double t) {
        // Read once for the whole pass. The flag inside a call and sent_calls then agree even if
        // the phase changes halfway through the loop.
        int ph = run_phase.load(std::memory_order_relaxed);
        for (auto& c : clients) {
            // A client waiting for its room keeps the server's keep-alive rule: a ping a second.
            if (c.stage == 1 && t >= c.next_call) {
                c.next_call = t + 1.0;
                fbb.Clear();
                finish(w::body_ping, w::Createping(fbb, t));
                send(c, 0);
            }
            // Clients that are not in a room have nothing to stream. From drain on nothing new is
            // sent, while run() keeps receiving, so that messages under way can still land.
            if (c.stage != 2 || ph >= drain) continue;
            if (t >= c.next_state) {
                // Adding to the due time rather than to t keeps the average at 30 Hz. A client
                // that has fallen behind catches up by one message per tick.
                c.next_state += 1.0 / 30;
                uint32_t ts = now_us();
                fbb.Clear();
                // A float holds integers exactly only up to 24 bits, so the 32-bit time travels as
                // two halves below 65536: 200000 becomes 3 and 3392.
                float pose[9] = {1, 2, 3, 0, 0, 0, 1, static_cast<float>(ts >> 16), static_cast<float>(ts & 0xffff)};
                std::vector<float> data(pose, pose + 9);
                std::vector<flatbuffers::Offset<w::view_state>> views{w::Createview_stateDirect(fbb, c.actor << 16 | 1, &data),
                                                                      w::Createview_stateDirect(fbb, c.actor << 16 | 2, &data)};
                finish(w::body_state, w::CreatestateDirect(fbb, &views));
                send(c, 1);
            }
            // States flow as soon as a client is in its room, but calls wait for warm, when
            // pairing is over or has been given up.
            if (t >= c.next_call && ph >= warm) {
                c.next_call += 1.0;
                fbb.Clear();
                std::vector<flatbuffers::Offset<w::argument>> args{
                    w::Createargument(fbb, w::arg_kind_int_value, c.next_seq++),
                    w::Createargument(fbb, w::arg_kind_int_value, static_cast<int32_t>(now_us())),
                    w::Createargument(fbb, w::arg_kind_int_value, ph == measure ? 1 : 0)};
                finish(w::body_call, w::CreatecallDirect(fbb, 999, "changehealth", w::call_target_others, &args));
                send(c, 0);
                if (ph == measure) ++c.sent_calls;
            }
        }
    }

    // Body of a driver thread. Each turn connects a few more clients, waits up to 1 ms for input,
    // handles events, sends joins that have become possible, runs tick() and flushes, so that what
    // the turn queued goes out at once. It ends when the phase is done.
    void run(int port) {
        // About 16 clients a socket: the kernel spreads sockets, not clients, over the server's
        // sockets, and real players each have their own.
        size_t sockets = std::max<size_t>(2, clients.size() / 16);
        // 1000 clients give 62 sockets and 2 * (1000 / 62 + 2) = 36 peers each. A socket gets at
        // most 17 clients here, which need 34 peers when all of them hold two connections.
        size_t per_host = 2 * (clients.size() / sockets + 2);  // a lobby peer and a shard peer at once
        for (size_t i = 0; i < sockets; ++i) {
            ENetHost* h = enet_host_create(nullptr, per_host, 2, 0, 0);
            enet_socket_set_option(h->socket, ENET_SOCKOPT_RCVBUF, 1 << 20);
            enet_socket_set_option(h->socket, ENET_SOCKOPT_SNDBUF, 1 << 20);
            hosts.push_back(h);
        }
        std::vector<pollfd> fds;
        for (auto* h : hosts) fds.push_back({h->socket, POLLIN, 0});
        ENetAddress addr{};
        enet_address_set_host(&addr, "127.0.0.1");
        addr.port = static_cast<enet_uint16>(port);
        // Each driver has another first duel and so another seed, which gives drivers different
        // send times that repeat from run to run.
        std::mt19937 rng(static_cast<unsigned>(first_duel + 1));
        std::uniform_real_distribution<double> phase_of(0, 1);
        size_t connected = 0;
        unsigned turn = 0;
        double start = secs();
        for (auto& c : clients) {
            // Spreads the first states over a thirtieth of a second and the first calls over a
            // whole second, so the clients do not all send at the same moment.
            c.next_state = start + phase_of(rng) / 30;
            c.next_call = start + phase_of(rng);
        }
        while (run_phase.load() != done) {
            // Connect gradually so the server's socket buffer is not flooded with handshakes.
            for (int k = 0; k < 4 && connected < clients.size(); ++k, ++connected) {
                auto& c = clients[connected];
                c.peer = enet_host_connect(hosts[connected % hosts.size()], &addr, 2, 0);
                // Set before the host is next serviced, so the first event already finds its
                // client. ENet keeps this address from here on, so the clients vector must not
                // grow or be reordered while run() is going.
                c.peer->data = &c;
            }
            ::poll(fds.data(), fds.size(), 1);
            // Sockets with traffic every turn; the others every few, for ENet's resends and pings.
            bool every = ++turn % 4 == 0;
            for (size_t h = 0; h < hosts.size(); ++h) {
                if (!every && !(fds[h].revents & POLLIN)) continue;
                ENetHost* host = hosts[h];
                ENetEvent ev;
                // This call does the socket work once and returns the first event.
                // enet_host_check_events below only takes out events already queued, so one busy
                // socket cannot hold up the others.
                int r = enet_host_service(host, &ev, 0);
                while (r > 0) {
                    auto* c = static_cast<client*>(ev.peer->data);
                    if (!c) {
                        // A lobby connection left behind for a shard.
                        if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
                    } else if (ev.type == ENET_EVENT_TYPE_CONNECT) {
                        if (echo) {
                            // The echo knows no hello and no rooms, so a connected client is ready
                            // to stream, and the actor number is a fixed 1.
                            c->stage = 2;
                            c->actor = 1;
                            // Creator and joiner are neighbours in the vector. Whichever connects
                            // second finds the other at stage 2 and counts the duel, so it is
                            // counted once.
                            client& other = c->creator ? *(c + 1) : *(c - 1);
                            if (other.stage == 2) ready.fetch_add(1);
                        } else {
                            fbb.Clear();
                            finish(w::body_hello, w::CreatehelloDirect(fbb, w::protocol_version, "0.1", "bot", 0,
                                                                       w::redirect_protocol_version));
                            send(*c, 0);
                        }
                    } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                        on_message(*c, ev.packet->data, ev.packet->dataLength);
                        // A received packet belongs to the receiver, so it is freed here, and
                        // on_message() must not keep pointers into it.
                        enet_packet_destroy(ev.packet);
                    } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                        // ENet also reports a connection attempt that timed out this way. Stage -1
                        // keeps tick() and the join scan below away from the peer.
                        c->broken = true;
                        c->stage = -1;
                    }
                    r = enet_host_check_events(host, &ev);
                }
            }
            // A joiner greeted before its creator's room exists waits for it.
            for (size_t i = 1; i < clients.size(); i += 2)
                if (clients[i].stage == 1 && clients[i - 1].stage == 2 && clients[i].actor == 0 && !clients[i].broken &&
                    !clients[i].hopped) {
                    join(clients[i]);
                    clients[i].actor = -1;  // asked
                }
            tick(secs());
            for (auto* host : hosts) enet_host_flush(host);
        }
        // Tells the server at once and waits for no answer. It has to come before the hosts are
        // destroyed, because the peers live inside them.
        for (auto& c : clients)
            if (c.peer) enet_peer_disconnect_now(c.peer, 0);
        for (auto* host : hosts) enet_host_destroy(host);
    }
};

// ---- server processes ----------------------------------------------------------------------

// A child process with a pipe to its stdin and one from its stdout; it dies with this process.
struct child {
    // -1 stands for no process or no descriptor here. finish() puts all three back to -1, so
    // calling it again does nothing.
    pid_t pid = -1;
    int to = -1, from = -1;
    std::string buffered;

    // Returns the next whole line without its newline. An incomplete line stays in buffered for
    // the next call, so polling with a very short timeout loses nothing. False means timeout, end
    // of file or a read error alike.
    bool read_line(std::string& line, double timeout_s) {
        double until = secs() + timeout_s;
        for (;;) {
            auto nl = buffered.find('\n');
            if (nl != std::string::npos) {
                line = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return true;
            }
            double left = until - secs();
            if (left <= 0) return false;
            pollfd p{from, POLLIN, 0};
            // The added millisecond rounds up, so a remainder below 1 ms still waits instead of
            // spinning with a timeout of 0.
            if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
            char buf[65536];
            ssize_t n = ::read(from, buf, sizeof buf);
            if (n <= 0) return false;
            buffered.append(buf, static_cast<size_t>(n));
        }
    }
    void write_line(const std::string& s) {
        // main() ignores SIGPIPE, so writing to a child that has already exited just fails instead
        // of ending the driver.
        std::string l = s + "\n";
        (void)!::write(to, l.data(), l.size());
    }
    void finish() {
        // Closing the child's stdin is the request to stop, which the servers here wait for in
        // wait_for_eof(). The child then has about two seconds (100 waits of 20 ms) before it is
        // killed, and either way it is reaped, so no zombie is left.
        if (to >= 0) ::close(to);
        to = -1;
        if (pid > 0) {
            for (int i = 0; i < 100; ++i) {
                if (waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (from >= 0) ::close(from);
        from = -1;
        pid = -1;
    }
};

// Forks; the child runs body(stdin fd, stdout fd) and exits with its result. A server child is
// pinned to the server cores before it starts any thread, a client child to the client cores.
template <class F>
child fork_child(F body, bool server = true) {
    // in runs from parent to child, out from child to parent. Each side closes the ends it does
    // not use; if the parent kept out[1] open, its reads would not see end of file when the child
    // exits.
    int in[2], out[2];
    // The child returned here has pid -1, as it has when fork fails. Code that starts a server
    // tests for pid <= 0.
    if (pipe(in) != 0 || pipe(out) != 0) return {};
    child c;
    c.pid = fork();
    if (c.pid == 0) {
        // Has the kernel kill the child when its parent dies, so a driver that is interrupted
        // leaves no servers running. The setting and the core mask both survive the exec in
        // spawn().
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (server)
            pin_process(pin_servers, server_cpus);
        else
            pin_process(pin_clients, client_cpus);
        ::close(in[1]);
        ::close(out[0]);
        // _exit rather than exit: the parent's exit handlers and its copied, unflushed stdio
        // buffers must not run or be written a second time in the child.
        _exit(body(in[0], out[1]));
    }
    ::close(in[0]);
    ::close(out[1]);
    c.to = in[1];
    c.from = out[0];
    return c;
}

// Runs a program in directory dir with its stdin and stdout on the pipes. execvp returns only on
// failure; 127 is the shell's usual code for a command that could not be run.
child spawn(const std::vector<std::string>& argv, const std::string& dir, bool server) {
    return fork_child([&](int in, int out) {
        dup2(in, 0);
        dup2(out, 1);
        if (chdir(dir.c_str()) != 0) return 127;
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        return 127;
    }, server);
}

// Processor seconds of every thread of a process, from the scheduler's nanosecond count.
double task_cpu(pid_t pid) {
    // Sums over the threads that exist at this moment. If the process is gone the directory cannot
    // be opened, ec takes the error and the result is 0.
    double total = 0;
    std::error_code ec;
    for (auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(t.path() / "schedstat");
        double ns = 0;
        // The first number in schedstat is the time spent on a processor, in nanoseconds. A thread
        // that ended before its file was read is skipped.
        if (f >> ns) total += ns * 1e-9;
    }
    return total;
}

// User and system time of this process with all its threads, which means the driver threads. The
// server children are not included.
double self_cpu() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Serves until its stdin closes; the first line it writes is "port N".
int wait_for_eof(int in) {
    // What arrives is thrown away; only the closing of the pipe matters.
    char buf[64];
    while (::read(in, buf, sizeof buf) > 0) {
    }
    return 0;
}

double batch_seconds = -1;  // -1: the server's default
bool count_syscalls = false;

// perf stat over one process for the measured window: the tracepoints counted, per duel-second.
const char* const traced[] = {"raw_syscalls:sys_enter",      "syscalls:sys_enter_recvmsg", "syscalls:sys_enter_recvfrom",
                              "syscalls:sys_enter_read",     "syscalls:sys_enter_sendmsg", "syscalls:sys_enter_sendto",
                              "syscalls:sys_enter_write",    "syscalls:sys_enter_writev",  "syscalls:sys_enter_poll",
                              "syscalls:sys_enter_epoll_wait", "syscalls:sys_enter_clock_nanosleep", "syscalls:sys_enter_futex",
                              "net:net_dev_xmit",            "context-switches"};
// start() launches perf beside the measured window; report() waits for it, reads its output file,
// prints one line and deletes the file. Both return at once unless counting was asked for.
struct syscall_count {
    child perf;
    std::string file;
    void start(pid_t server, double seconds) {
        if (!count_syscalls) return;
        // The process id keeps two drivers running at the same time from writing to one file.
        file = "/tmp/rooms_load_perf." + std::to_string(getpid()) + ".txt";
        std::vector<std::string> argv{"perf", "stat", "-x", ";", "-o", file, "-p", std::to_string(server)};
        for (auto* e : traced) {
            argv.push_back("-e");
            argv.push_back(e);
            // An empty read is a receive loop's last look.
            if (std::strcmp(e, "syscalls:sys_enter_recvmsg") == 0) {
                // perf applies a filter to the event named just before it, so these four arguments
                // must stay together and in this order. report() shows the filtered count as
                // recvmsg_empty.
                argv.push_back("-e");
                argv.push_back("syscalls:sys_exit_recvmsg");
                argv.push_back("--filter");
                argv.push_back("ret < 0");
            }
        }
        // perf counts for as long as the command after "--" runs, so the sleep sets the length of
        // the window.
        argv.insert(argv.end(), {"--", "sleep", std::to_string(seconds)});
        perf = spawn(argv, "/", false);
    }
    void report(const std::string& peer, int duels, double seconds) {
        if (!count_syscalls || perf.pid <= 0) return;
        perf.finish();
        std::ifstream f(file);
        std::string line, out;
        while (std::getline(f, line)) {
            // value;unit;event;...
            std::stringstream ss(line);
            std::string value, unit, event;
            if (!std::getline(ss, value, ';') || !std::getline(ss, unit, ';') || !std::getline(ss, event, ';')) continue;
            // Skips comment lines and events that perf could not count, whose value is text rather
            // than a number.
            if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0]))) continue;
            // A count of 300000 over 10 s and 500 duels is 60 per duel-second. Events below 0.05
            // would print as nearly nothing and are left out.
            double per = std::atof(value.c_str()) / seconds / duels;
            if (per < 0.05) continue;
            auto colon = event.rfind(':');
            // Keeps what follows the last colon, so "syscalls:sys_enter_recvmsg" ends up as
            // "recvmsg" two steps below. The bare "sys_enter" lacks the trailing underscore, is
            // not cut, and becomes all_syscalls.
            std::string name = colon == std::string::npos ? event : event.substr(colon + 1);
            if (name == "sys_exit_recvmsg") name = "recvmsg_empty";
            if (name.rfind("sys_enter_", 0) == 0) name = name.substr(10);
            if (name == "sys_enter") name = "all_syscalls";
            char buf[96];
            std::snprintf(buf, sizeof buf, " %s=%.1f", name.c_str(), per);
            out += buf;
        }
        std::remove(file.c_str());
        std::printf("rooms_load peer=%s duels=%d per duel-second:%s\n", peer.c_str(), duels, out.c_str());
        std::fflush(stdout);
    }
};

child start_rooms(size_t max_peers, int threads) {
    return fork_child([=](int in, int out) {
        rooms::config cfg;
        if (batch_seconds >= 0) cfg.batch_seconds = batch_seconds;
        // Port 0 lets the system choose a free one. The child reports it on its stdout, and
        // run_enet() reads it from there.
        cfg.port = 0;
        cfg.max_peers = max_peers;
        cfg.threads = threads;
        cfg.limits.connects_per_second = 0;  // every simulated client comes from the one loopback address
        cfg.limits.peers_per_address = 0;
        cfg.limits.half_open_per_address = 0;
        cfg.log = [](const char* level, const std::string& line) {
            // Drops routine info lines but keeps those about timeouts.
            if (std::strcmp(level, "info") != 0 || line.find("timed out") != std::string::npos)
                std::fprintf(stderr, "server %s: %s\n", level, line.c_str());
        };
        // More threads than one: shards with whole rooms behind a lobby, as torvane-server runs them.
        auto serve = [&](auto& server) {
            // The port is written only after start() has succeeded, because the parent begins to
            // connect as soon as it reads the line. A failed start closes the pipe without a line,
            // which the parent takes as a server that did not start.
            if (!server.start()) return 1;
            std::string l = "port " + std::to_string(server.port()) + "\n";
            (void)!::write(out, l.data(), l.size());
            // run() gets a thread of its own so that this one can wait for stdin to close. stop()
            // has to come before join(), which would otherwise wait on a server nobody has told to
            // end.
            std::thread t([&] {
                pthread_setname_np(pthread_self(), "rooms-server");
                server.run();
            });
            wait_for_eof(in);
            server.stop();
            t.join();
            return 0;
        };
        if (threads > 1) {
            cfg.threads = 1;
            cfg.bind = "127.0.0.1";
            rooms::room_shards shards(cfg, threads);
            return serve(shards);
        }
        rooms::room_server server(cfg);
        return serve(server);
    });
}

// The floor: ENet and nothing else. As many sockets on the port as the room service would open for
// the same clients, served by as many threads as it has (each its own sockets); every message goes
// back to its sender as it came.
child start_echo(size_t max_peers, int threads) {
    return fork_child([=](int in, int out) {
        auto plan = rooms::plan_sockets(max_peers, threads, ENET_PROTOCOL_MAXIMUM_PEER_ID);
        std::vector<ENetHost*> hosts;
        std::vector<pollfd> fds;
        int port = 0;
        for (size_t i = 0; i < plan.sockets; ++i) {
            // With no address ENet leaves the socket unbound. That is needed because SO_REUSEPORT
            // must be set before bind for several sockets to share a port.
            ENetHost* h = enet_host_create(nullptr, plan.peers_per_socket, 2, 0, 0);
            if (!h) return 1;
            int one = 1;
            setsockopt(h->socket, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_port = htons(static_cast<uint16_t>(port));
            sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(h->socket, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return 1;
            socklen_t len = sizeof sin;
            getsockname(h->socket, reinterpret_cast<sockaddr*>(&sin), &len);
            // The first socket binds to port 0 and gets a free port from the system; it is read
            // back here, and the remaining sockets bind to that same number.
            port = ntohs(sin.sin_port);
            h->address.host = sin.sin_addr.s_addr;
            h->address.port = static_cast<enet_uint16>(port);
            enet_socket_set_option(h->socket, ENET_SOCKOPT_RCVBUF, 4 << 20);
            enet_socket_set_option(h->socket, ENET_SOCKOPT_SNDBUF, 4 << 20);
            hosts.push_back(h);
            fds.push_back({h->socket, POLLIN, 0});
        }
        std::string l = "port " + std::to_string(port) + "\n";
        (void)!::write(out, l.data(), l.size());
        std::atomic<bool> stop{false};
        auto serve = [&](size_t first) {
            std::vector<ENetHost*> mine;
            std::vector<pollfd> pf;
            // Deals the sockets out in turn: with 5 sockets and 2 threads, one thread serves 0, 2
            // and 4, the other 1 and 3. An ENet host must not be used by two threads at once, so
            // each has a single owner.
            for (size_t i = first; i < hosts.size(); i += static_cast<size_t>(threads)) {
                mine.push_back(hosts[i]);
                pf.push_back(fds[i]);
            }
            // The 5 ms limit on the poll lets the loop notice stop, and gives ENet its turn for
            // resends, even when no packet arrives.
            while (!stop.load()) {
                ::poll(pf.data(), pf.size(), 5);
                for (auto* h : mine) {
                    ENetEvent ev;
                    int r = enet_host_service(h, &ev, 0);
                    while (r > 0) {
                        // The received packet itself is sent back, without a copy. ENet frees it
                        // after a successful send; only a failed one leaves it to us.
                        if (ev.type == ENET_EVENT_TYPE_RECEIVE && enet_peer_send(ev.peer, ev.channelID, ev.packet) != 0)
                            enet_packet_destroy(ev.packet);
                        r = enet_host_check_events(h, &ev);
                    }
                }
                for (auto* h : mine) enet_host_flush(h);
            }
        };
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; ++t) ts.emplace_back(serve, static_cast<size_t>(t));
        wait_for_eof(in);
        stop = true;
        for (auto& t : ts) t.join();
        for (auto* h : hosts) enet_host_destroy(h);
        return 0;
    });
}

// Result of one server at one duel count. ran stays false if the server could not be started, and
// main() then neither prints it nor compares with it.
struct outcome {
    std::string peer;
    // paired counts duels that were complete when warm began. held counts those where both sides
    // received exactly the calls the other sent, in order.
    int duels = 0, paired = 0, held = 0;
    long sent = 0, received = 0;
    latencies all, calls, states;
    double server_cpu = 0, clients_cpu = 0, wall = 0;
    bool ran = false;

    // Processor seconds per second of wall time: 2.5 s over a 10 s window is 0.25, printed as 25%
    // of a core. It can exceed 1 when the server runs several threads.
    double core_share() const { return wall > 0 ? server_cpu / wall : 0; }
    // A share of 0.25 over 500 duels is 500 µs of processor time for each duel and second. It
    // divides by the duels asked for, not by those that paired.
    double us_per_duel() const { return duels > 0 ? 1e6 * core_share() / duels : 0; }
    void print() const {
        std::printf(
            "rooms_load peer=%s duels=%d paired=%d held=%d/%d calls sent=%ld received=%ld | latency p50=%.3f ms p99=%.3f ms "
            "(calls p50=%.3f p99=%.3f, states p50=%.3f p99=%.3f, %llu samples) | server cpu=%.1f%% of a core = %.1f us per duel-second "
            "| clients cpu=%.0f%%\n",
            peer.c_str(), duels, paired, held, duels, sent, received, all.pct(0.5), all.pct(0.99), calls.pct(0.5), calls.pct(0.99),
            states.pct(0.5), states.pct(0.99), static_cast<unsigned long long>(all.count), 100 * core_share(), us_per_duel(),
            100 * (wall > 0 ? clients_cpu / wall : 0));
        std::fflush(stdout);
    }
};

// The measured window, common to every server: pairing (bounded), 2 s warm, `seconds` measured.
template <class Phase>
void run_phases(outcome& o, pid_t server, double seconds, Phase set_phase, const std::function<int()>& paired,
                const std::function<double()>& clients_cpu) {
    syscall_count counting;
    // After 60 s the run goes on with the duels that did pair; the shortfall shows in o.paired
    // instead of stopping the benchmark.
    auto deadline = steady::now() + std::chrono::seconds(60);
    while (paired() < o.duels && steady::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    o.paired = paired();
    set_phase(warm);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Processor time is read just before the window opens and again just after it closes, so that
    // connecting, pairing and warm-up stay out of the result.
    double s0 = task_cpu(server), c0 = clients_cpu();
    auto m0 = steady::now();
    set_phase(measure);
    counting.start(server, seconds);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    set_phase(drain);
    // The real length is measured, since a sleep can overrun and launching perf takes time too.
    // core_share() divides by this and not by the requested seconds.
    o.wall = std::chrono::duration<double>(steady::now() - m0).count();
    o.server_cpu = task_cpu(server) - s0;
    o.clients_cpu = clients_cpu() - c0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // let the last calls land
    set_phase(done);
    counting.report(o.peer, o.duels, seconds);
}

outcome run_enet(const std::string& peer, int duels, double seconds, int threads, int server_threads) {
    outcome o;
    o.peer = peer;
    o.duels = duels;
    // The previous run left the phase at done, and a driver thread that saw that would leave its
    // loop at once. It must therefore be reset before the threads start.
    run_phase = setup;
    // Two clients per duel and 16 places to spare.
    size_t max_peers = static_cast<size_t>(duels) * 2 + 16;
    bool echo = peer == "echo";
    // Forked before the driver threads exist, so the child starts as a copy of a process with a
    // single thread.
    child server = echo ? start_echo(max_peers, server_threads) : start_rooms(max_peers, server_threads);
    std::string line;
    int port = 0;
    if (server.pid <= 0 || !server.read_line(line, 10) || std::sscanf(line.c_str(), "port %d", &port) != 1) {
        std::fprintf(stderr, "rooms_load: the %s server did not start\n", peer.c_str());
        server.finish();
        return o;
    }
    // No more drivers than duels, so none is left without work.
    int n = std::max(1, std::min(threads, duels));
    std::vector<std::unique_ptr<driver>> drivers;
    for (int i = 0, d = 0; i < n; ++i) {
        auto dr = std::make_unique<driver>();
        dr->echo = echo;
        dr->first_duel = d;
        // The first duels % n drivers take one extra: 10 duels over 4 drivers become 3, 3, 2 and
        // 2, starting at duels 0, 3, 6 and 8. Duel numbers, and so room names, stay unique across
        // the drivers.
        dr->duels = duels / n + (i < duels % n ? 1 : 0);
        for (int k = 0; k < dr->duels; ++k) {
            // The creator goes in first, then its joiner. run() depends on this order to find a
            // client's partner.
            for (int role = 0; role < 2; ++role) {
                client c;
                c.duel = d + k;
                c.creator = role == 0;
                dr->clients.push_back(c);
            }
        }
        d += dr->duels;
        drivers.push_back(std::move(dr));
    }
    std::vector<std::thread> ts;
    for (auto& dr : drivers)
        ts.emplace_back([&dr, port] {
            if (pin_clients) pthread_setaffinity_np(pthread_self(), sizeof client_cpus, &client_cpus);
            dr->run(port);
        });
    auto paired = [&] {
        int s = 0;
        for (auto& dr : drivers) s += dr->ready.load();
        return s;
    };
    run_phases(o, server.pid, seconds, [](int ph) { run_phase = ph; }, paired, self_cpu);
    // The clients and histograms read below belong to the driver threads until this join, so
    // nothing before it may touch them.
    for (auto& t : ts) t.join();
    server.finish();

    if (o.paired < duels) {
        // At most 10 duels are listed, so that a run where pairing fails widely does not flood the
        // terminal.
        int shown = 0;
        for (auto& dr : drivers)
            for (size_t i = 0; i + 1 < dr->clients.size() && shown < 10; i += 2) {
                auto& a = dr->clients[i];
                auto& b = dr->clients[i + 1];
                if (b.stage == 2 && a.stage == 2) continue;
                ++shown;
                std::fprintf(stderr, "duel %d not paired: creator stage %d broken %d, joiner stage %d broken %d\n", a.duel, a.stage, a.broken,
                             b.stage, b.broken);
            }
    }
    for (auto& dr : drivers) {
        for (size_t i = 0; i + 1 < dr->clients.size(); i += 2) {
            auto& a = dr->clients[i];
            auto& b = dr->clients[i + 1];
            o.sent += a.sent_calls + b.sent_calls;
            o.received += a.received_calls + b.received_calls;
            // Against the echo each client hears its own calls back; in a room, its opponent's.
            bool ok = !a.broken && !b.broken && a.stage == 2 && b.stage == 2 && a.sent_calls > 0 &&
                      (echo ? a.received_calls == a.sent_calls && b.received_calls == b.sent_calls
                            : b.received_calls == a.sent_calls && a.received_calls == b.sent_calls);
            // A duel that sent no calls is not held, even though its counts of zero would match.
            o.held += ok;
        }
        o.calls.merge(dr->call_lat);
        o.states.merge(dr->state_lat);
    }
    o.all.merge(o.calls);
    o.all.merge(o.states);
    o.ran = true;
    return o;
}

// The Node relay, driven by Node clients (several processes, so the clients keep up).
outcome run_colyseus(const std::string& dir, int duels, double seconds) {
    outcome o;
    o.peer = "colyseus";
    o.duels = duels;
    if (!std::filesystem::exists(std::filesystem::path(dir) / "node_modules" / "@colyseus" / "core")) {
        std::fprintf(stderr, "rooms_load: no Colyseus in %s (bench/rooms_load/run installs it); skipped\n", dir.c_str());
        return o;
    }
    child server = spawn({"node", "server.mjs", "0"}, dir, true);
    std::string line;
    int port = 0;
    if (server.pid <= 0 || !server.read_line(line, 20) || std::sscanf(line.c_str(), "port %d", &port) != 1) {
        std::fprintf(stderr, "rooms_load: the Colyseus server did not start\n");
        server.finish();
        return o;
    }
    // One process per 250 duels, within 2 to 16: 500 duels use 2, 2000 use 8 and 4000 use 16.
    int procs = std::clamp(duels / 250, 2, 16);
    std::vector<child> drivers;
    // The last total each client process reported. A new "paired N" line replaces the old number
    // rather than adding to it.
    std::vector<int> paired_of(static_cast<size_t>(procs), 0);
    for (int i = 0, d = 0; i < procs; ++i) {
        int share = duels / procs + (i < duels % procs ? 1 : 0);
        drivers.push_back(spawn({"node", "client.mjs", std::to_string(port), std::to_string(d), std::to_string(share)}, dir, false));
        d += share;
    }
    auto paired = [&] {
        int s = 0;
        for (size_t i = 0; i < drivers.size(); ++i) {
            std::string l;
            while (drivers[i].read_line(l, 0.001)) std::sscanf(l.c_str(), "paired %d", &paired_of[i]);
            s += paired_of[i];
        }
        return s;
    };
    auto clients_cpu = [&] {
        double c = 0;
        for (auto& dr : drivers) c += task_cpu(dr.pid);
        return c;
    };
    // Indexed by phase, so the order must match the enum. The Node clients get the phase as a line
    // on their stdin because they cannot see run_phase.
    const char* names[] = {"setup", "warm", "measure", "drain", "done"};
    run_phases(o, server.pid, seconds, [&](int ph) { for (auto& dr : drivers) dr.write_line(names[ph]); }, paired, clients_cpu);
    for (auto& dr : drivers) {
        std::string l;
        // Skips lines left over from pairing until the result comes. A child that stays silent for
        // 20 s ends the wait, and its numbers then count as 0.
        while (dr.read_line(l, 20) && l.rfind("result ", 0) != 0) {
        }
        // result {"paired":N,"failed":N,"held":N,"sent":N,"received":N,"bins":[k,v,...]}
        auto num = [&](const char* key) {
            auto at = l.find(std::string("\"") + key + "\":");
            // The 3 covers the two quotes and the colon, so for "sent":120 the conversion starts
            // at the 1. A key that is not there gives 0.
            return at == std::string::npos ? 0L : std::atol(l.c_str() + at + std::strlen(key) + 3);
        };
        o.held += static_cast<int>(num("held"));
        o.sent += num("sent");
        o.received += num("received");
        auto b = l.find("\"bins\":[");
        if (b != std::string::npos) {
            // Skips the 8 characters of "bins":[ and then reads pairs of bin start and count until
            // the closing bracket. An empty list stops at the first read.
            std::stringstream ss(l.substr(b + 8));
            uint64_t k, v;
            char comma;
            while (ss >> k >> comma >> v) {
                // The Node clients report one histogram for both kinds of message, so only all is
                // filled, and the separate call and state percentiles print as 0.
                o.all.add(static_cast<uint32_t>(k), v);
                if (!(ss >> comma) || comma != ',') break;
            }
        }
        dr.finish();
    }
    server.finish();
    o.ran = true;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts{500, 2000, 4000};
    double seconds = 10;
    // Half the hardware threads, but between 2 and 8: 12 give 6. If the count is unknown and
    // reported as 0, the result is 2.
    int threads = static_cast<int>(std::max(2u, std::min(8u, std::thread::hardware_concurrency() / 2)));
    int server_threads = 1;
    std::vector<std::string> peers{"echo", "rooms", "colyseus"};
    std::string colyseus = ROOMS_LOAD_COLYSEUS_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        auto list = [&v] {
            std::vector<std::string> out;
            std::stringstream ss(v);
            std::string item;
            while (std::getline(ss, item, ',')) out.push_back(item);
            return out;
        };
        if (k == "--duels") {
            counts.clear();
            // Giving --duels replaces the default counts. Each item is kept between 1 and 8000,
            // and the counts run in the order given.
            for (auto& item : list()) counts.push_back(std::clamp(std::stoi(item), 1, 8000));
        } else if (k == "--seconds") {
            seconds = std::clamp(std::stod(v), 1.0, 120.0);
        } else if (k == "--server-threads") {
            server_threads = std::clamp(std::stoi(v), 1, 16);
        } else if (k == "--threads") {
            threads = std::clamp(std::stoi(v), 1, 64);
        } else if (k == "--peers") {
            peers = list();
        } else if (k == "--batch-us") {
            // Microseconds on the command line, seconds inside: 250 becomes 0.00025. An explicit 0
            // is passed to the server, unlike the -1 that leaves its default alone.
            batch_seconds = std::clamp(std::stod(v), 0.0, 5000.0) * 1e-6;
        } else if (k == "--syscalls") {
            count_syscalls = v != "0";
        } else if (k == "--colyseus") {
            colyseus = v;
        } else if (k == "--server-cpus" || k == "--client-cpus") {
            bool server = k == "--server-cpus";
            if (!parse_cpus(v, server ? server_cpus : client_cpus)) {
                std::fprintf(stderr, "rooms_load: %s wants a core list such as 11 or 12-14\n", k.c_str());
                return 2;
            }
            (server ? pin_servers : pin_clients) = true;
        }
    }
    // A child may exit while the driver still writes phases to it, and the default action of
    // SIGPIPE would end the whole benchmark.
    signal(SIGPIPE, SIG_IGN);
    // Done once before any fork, so the server children inherit an initialised ENet.
    enet_initialize();
    for (int d : counts) {
        std::map<std::string, outcome> got;
        for (auto& p : peers) {
            outcome o = p == "colyseus" ? run_colyseus(colyseus, d, seconds) : run_enet(p, d, seconds, threads, server_threads);
            if (!o.ran) continue;
            o.print();
            got[p] = std::move(o);
        }
        // The summary sets the room service against whichever of the other two ran, so without a
        // rooms result there is nothing to print.
        if (got.count("rooms")) {
            auto& r = got["rooms"];
            std::printf("rooms_load duels=%d server_threads=%d summary:", d, server_threads);
            if (got.count("echo")) {
                auto& e = got["echo"];
                std::printf(" p99 %.3f ms vs echo %.3f ms (added %.3f ms);", r.all.pct(0.99), e.all.pct(0.99), r.all.pct(0.99) - e.all.pct(0.99));
                // 300 µs against the echo's 200 µs prints 1.50x. If the echo has no measured time,
                // 0 is printed instead of dividing by zero.
                std::printf(" cpu per duel %.2fx the echo's;", e.us_per_duel() > 0 ? r.us_per_duel() / e.us_per_duel() : 0);
            }
            if (got.count("colyseus")) {
                auto& c = got["colyseus"];
                std::printf(" cpu per duel %.1f us vs colyseus %.1f us = %.2fx; p99 vs colyseus %.3f ms", r.us_per_duel(), c.us_per_duel(),
                            c.us_per_duel() > 0 ? r.us_per_duel() / c.us_per_duel() : 0, c.all.pct(0.99));
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
