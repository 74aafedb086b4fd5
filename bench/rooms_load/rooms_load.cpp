// Load driver for the room service: one server, N simulated duels on loopback. Each client streams
// two views at 30 Hz and sends a reliable call every second to its opponent. Prints, per duel
// count: duels that kept every reliable message in order, relay latency (sender to opponent,
// through the server), the server thread's processor use, and a bare ENet echo's round trip
// measured in the same run as the floor.
//
//   rooms_load [--duels 500,2000] [--seconds 10] [--threads 8] [--server-threads 4]
#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <vector>

#include "room_server.h"
#include "rooms_generated.h"

namespace {

namespace w = rooms::wire;
using steady = std::chrono::steady_clock;

const steady::time_point t0 = steady::now();
uint32_t now_us() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - t0).count());
}

struct latencies {
    std::vector<uint32_t> us;
    void add(uint32_t v) { us.push_back(v); }
    void merge(const latencies& o) { us.insert(us.end(), o.us.begin(), o.us.end()); }
    double pct(double p) {
        if (us.empty()) return 0;
        size_t k = static_cast<size_t>(p * static_cast<double>(us.size() - 1));
        std::nth_element(us.begin(), us.begin() + static_cast<long>(k), us.end());
        return us[k] / 1000.0;
    }
};

// Phases of the whole run, shared by the driver threads.
enum phase : int { setup = 0, warm = 1, measure = 2, drain = 3, done = 4 };
std::atomic<int> run_phase{setup};

struct client {
    ENetPeer* peer = nullptr;
    int duel = 0;
    bool creator = false;
    int stage = 0;  // 0 connecting, 1 greeted, 2 in room with views
    int actor = 0;
    double next_state = 0, next_call = 0;
    int sent_calls = 0;      // during measure
    int received_calls = 0;  // from the opponent, during measure
    int next_seq = 0;
    int expect_seq = -1;
    bool broken = false;
};

struct driver {
    int first_duel = 0, duels = 0;
    std::vector<ENetHost*> hosts;  // several sockets, so the server's shards each get a share
    std::vector<client> clients;  // 2 per duel: creator then joiner
    latencies call_lat, state_lat;
    std::atomic<int> ready{0};
    flatbuffers::FlatBufferBuilder fbb{512};

    void send(client& c, int channel) {
        ENetPacket* p = enet_packet_create(fbb.GetBufferPointer(), fbb.GetSize(), channel == 0 ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (enet_peer_send(c.peer, static_cast<enet_uint8>(channel), p) != 0) enet_packet_destroy(p);
    }
    template <class T>
    void finish(w::body type, flatbuffers::Offset<T> b) {
        fbb.Finish(w::Createmessage(fbb, type, b.Union()), w::messageIdentifier());
    }

    void on_message(client& c, const uint8_t* data, size_t size) {
        flatbuffers::Verifier v(data, size);
        if (!w::VerifymessageBuffer(v)) {
            c.broken = true;
            return;
        }
        auto* m = w::Getmessage(data);
        uint32_t now = now_us();
        int ph = run_phase.load(std::memory_order_relaxed);
        switch (m->body_type()) {
            case w::body_welcome: {
                c.stage = 1;
                fbb.Clear();
                std::string name = "duel-" + std::to_string(c.duel);
                if (c.creator) {
                    std::vector<flatbuffers::Offset<w::property>> props{w::CreatepropertyDirect(fbb, "level", 1)};
                    std::vector<flatbuffers::Offset<flatbuffers::String>> keys{fbb.CreateString("level")};
                    finish(w::body_create_room, w::Createcreate_roomDirect(fbb, name.c_str(), 2, &props, &keys));
                    send(c, 0);
                }
                break;
            }
            case w::body_joined_room: {
                c.actor = m->body_as_joined_room()->actor();
                for (int i = 1; i <= 2; ++i) {
                    fbb.Clear();
                    w::vec3 pos(0, 0, 0);
                    w::quat rot(0, 0, 0, 1);
                    finish(w::body_instantiate, w::CreateinstantiateDirect(fbb, c.actor << 16 | i, "Bayonet1", &pos, &rot, 0));
                    send(c, 0);
                }
                c.stage = 2;
                if (!c.creator) ready.fetch_add(1);
                break;
            }
            case w::body_call_event: {
                auto* e = m->body_as_call_event();
                if (!e->args() || e->args()->size() != 3) break;
                int seq = e->args()->Get(0)->i();
                auto sent = static_cast<uint32_t>(e->args()->Get(1)->i());
                if (c.expect_seq >= 0 && seq != c.expect_seq) c.broken = true;
                c.expect_seq = seq + 1;
                if (ph == measure) call_lat.add(now - sent);
                if (e->args()->Get(2)->i() == 1) ++c.received_calls;
                break;
            }
            case w::body_state_event: {
                if (ph != measure) break;
                auto* s = m->body_as_state_event();
                if (!s->views()) break;
                for (auto* vs : *s->views()) {
                    if (!vs->data() || vs->data()->size() < 9) continue;
                    auto hi = static_cast<uint32_t>(vs->data()->Get(7));
                    auto lo = static_cast<uint32_t>(vs->data()->Get(8));
                    state_lat.add(now - (hi << 16 | lo));
                }
                break;
            }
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
        int ph = run_phase.load(std::memory_order_relaxed);
        for (auto& c : clients) {
            if (c.stage != 2 || ph >= drain) continue;
            if (t >= c.next_state) {
                c.next_state += 1.0 / 30;
                uint32_t ts = now_us();
                fbb.Clear();
                float pose[9] = {1, 2, 3, 0, 0, 0, 1, static_cast<float>(ts >> 16), static_cast<float>(ts & 0xffff)};
                std::vector<float> data(pose, pose + 9);
                std::vector<flatbuffers::Offset<w::view_state>> views{w::Createview_stateDirect(fbb, c.actor << 16 | 1, &data),
                                                                      w::Createview_stateDirect(fbb, c.actor << 16 | 2, &data)};
                finish(w::body_state, w::CreatestateDirect(fbb, &views));
                send(c, 1);
            }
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

    void run(int port, int sockets) {
        size_t per_host = clients.size() / static_cast<size_t>(sockets) + 2;
        for (int i = 0; i < sockets; ++i) {
            ENetHost* h = enet_host_create(nullptr, per_host, 2, 0, 0);
            enet_socket_set_option(h->socket, ENET_SOCKOPT_RCVBUF, 4 << 20);
            enet_socket_set_option(h->socket, ENET_SOCKOPT_SNDBUF, 4 << 20);
            hosts.push_back(h);
        }
        std::vector<pollfd> fds;
        for (auto* h : hosts) fds.push_back({h->socket, POLLIN, 0});
        ENetAddress addr{};
        enet_address_set_host(&addr, "127.0.0.1");
        addr.port = static_cast<enet_uint16>(port);
        std::mt19937 rng(static_cast<unsigned>(first_duel + 1));
        std::uniform_real_distribution<double> phase_of(0, 1);
        size_t connected = 0;
        auto secs = [] { return std::chrono::duration<double>(steady::now() - t0).count(); };
        double start = secs();
        for (auto& c : clients) {
            c.next_state = start + phase_of(rng) / 30;
            c.next_call = start + phase_of(rng);
        }
        while (run_phase.load() != done) {
            // Connect gradually so the server's socket buffer is not flooded with handshakes.
            for (int k = 0; k < 4 && connected < clients.size(); ++k, ++connected) {
                auto& c = clients[connected];
                c.peer = enet_host_connect(hosts[connected % hosts.size()], &addr, 2, 0);
                c.peer->data = &c;
            }
            ::poll(fds.data(), fds.size(), 1);
            for (auto* host : hosts) {
                ENetEvent ev;
                int r = enet_host_service(host, &ev, 0);
                while (r > 0) {
                    auto* c = static_cast<client*>(ev.peer->data);
                    if (ev.type == ENET_EVENT_TYPE_CONNECT) {
                        fbb.Clear();
                        finish(w::body_hello, w::CreatehelloDirect(fbb, w::protocol_version, "0.1", "bot", 0));
                        send(*c, 0);
                    } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                        on_message(*c, ev.packet->data, ev.packet->dataLength);
                        enet_packet_destroy(ev.packet);
                    } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                        c->broken = true;
                        c->stage = -1;
                    }
                    r = enet_host_check_events(host, &ev);
                }
            }
            // A joiner greeted before its creator's room exists waits for it.
            for (size_t i = 1; i < clients.size(); i += 2)
                if (clients[i].stage == 1 && clients[i - 1].stage == 2 && clients[i].actor == 0 && !clients[i].broken) {
                    join(clients[i]);
                    clients[i].actor = -1;  // asked
                }
            tick(secs());
            for (auto* host : hosts) enet_host_flush(host);
        }
        for (auto& c : clients)
            if (c.peer) enet_peer_disconnect_now(c.peer, 0);
        for (auto* host : hosts) enet_host_destroy(host);
    }
};

// The floor: a bare ENet host that echoes, and a prober measuring the round trip.
struct echo {
    std::atomic<bool> stop{false};
    latencies rtt;
    int port = 0;
    std::thread server, prober;

    void start() {
        ENetAddress addr{};
        enet_address_set_host(&addr, "127.0.0.1");
        addr.port = 0;
        ENetHost* s = enet_host_create(&addr, 8, 2, 0, 0);
        port = s->address.port;
        server = std::thread([this, s] {
            while (!stop) {
                ENetEvent ev;
                int r = enet_host_service(s, &ev, 1);
                while (r > 0) {
                    if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                        enet_peer_send(ev.peer, 0, enet_packet_create(ev.packet->data, ev.packet->dataLength, ENET_PACKET_FLAG_RELIABLE));
                        enet_packet_destroy(ev.packet);
                    }
                    r = enet_host_check_events(s, &ev);
                }
                enet_host_flush(s);
            }
            enet_host_destroy(s);
        });
        prober = std::thread([this] {
            ENetHost* c = enet_host_create(nullptr, 1, 2, 0, 0);
            ENetAddress a{};
            enet_address_set_host(&a, "127.0.0.1");
            a.port = static_cast<enet_uint16>(port);
            ENetPeer* peer = enet_host_connect(c, &a, 2, 0);
            bool up = false;
            auto next = steady::now();
            while (!stop) {
                ENetEvent ev;
                int r = enet_host_service(c, &ev, 1);
                while (r > 0) {
                    if (ev.type == ENET_EVENT_TYPE_CONNECT) up = true;
                    if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                        uint32_t sent;
                        std::memcpy(&sent, ev.packet->data, 4);
                        if (run_phase.load() == measure) rtt.add(now_us() - sent);
                        enet_packet_destroy(ev.packet);
                    }
                    r = enet_host_check_events(c, &ev);
                }
                if (up && steady::now() >= next) {
                    next += std::chrono::milliseconds(5);
                    uint32_t ts = now_us();
                    enet_peer_send(peer, 0, enet_packet_create(&ts, 4, ENET_PACKET_FLAG_RELIABLE));
                    enet_host_flush(c);
                }
            }
            enet_peer_disconnect_now(peer, 0);
            enet_host_destroy(c);
        });
    }
    void finish() {
        stop = true;
        server.join();
        prober.join();
    }
};

double process_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool run_one(int duels, double seconds, int threads, int server_threads) {
    run_phase = setup;
    rooms::config cfg;
    cfg.port = 0;
    cfg.max_peers = static_cast<size_t>(duels) * 2 + 16;
    cfg.threads = server_threads;
    cfg.limits.connects_per_second = 0;  // every simulated client comes from the one loopback address
    cfg.log = [](const char* level, const std::string& line) {
        if (std::strcmp(level, "info") != 0 || line.find("timed out") != std::string::npos) std::fprintf(stderr, "server %s: %s\n", level, line.c_str());
    };
    rooms::room_server server(cfg);
    if (!server.start()) return false;
    std::thread server_thread([&] {
        pthread_setname_np(pthread_self(), "rooms-server");
        server.run();
    });

    echo floor;
    floor.start();

    int n = std::max(1, std::min(threads, duels));
    std::vector<std::unique_ptr<driver>> drivers;
    for (int i = 0, d = 0; i < n; ++i) {
        auto dr = std::make_unique<driver>();
        dr->first_duel = d;
        dr->duels = duels / n + (i < duels % n ? 1 : 0);
        for (int k = 0; k < dr->duels; ++k) {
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
    for (auto& dr : drivers) ts.emplace_back([&dr, &server] { dr->run(server.port(), 8); });

    // Set-up: every duel paired, bounded in time.
    auto deadline = steady::now() + std::chrono::seconds(30);
    auto paired = [&] {
        int s = 0;
        for (auto& dr : drivers) s += dr->ready.load();
        return s;
    };
    while (paired() < duels && steady::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int held_setup = paired();
    if (held_setup < duels) {
        for (auto& dr : drivers)
            for (size_t i = 0; i + 1 < dr->clients.size(); i += 2) {
                auto& a = dr->clients[i];
                auto& b = dr->clients[i + 1];
                if (b.stage != 2)
                    std::fprintf(stderr, "duel %d not paired: creator stage %d broken %d enet %d, joiner stage %d broken %d enet %d\n", a.duel,
                                 a.stage, a.broken, a.peer ? a.peer->state : -1, b.stage, b.broken, b.peer ? b.peer->state : -1);
            }
    }
    run_phase = warm;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double busy0 = server.busy_seconds(), cpu0 = process_cpu();
    auto m0 = steady::now();
    run_phase = measure;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    run_phase = drain;
    double wall = std::chrono::duration<double>(steady::now() - m0).count();
    double busy = server.busy_seconds() - busy0, cpu = process_cpu() - cpu0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // let the last calls land
    run_phase = done;
    for (auto& t : ts) t.join();
    floor.finish();
    server.stop();
    server_thread.join();

    int held = 0;
    long sent = 0, received = 0;
    latencies calls, states;
    for (auto& dr : drivers) {
        for (size_t i = 0; i + 1 < dr->clients.size(); i += 2) {
            auto& a = dr->clients[i];
            auto& b = dr->clients[i + 1];
            sent += a.sent_calls + b.sent_calls;
            received += a.received_calls + b.received_calls;
            bool ok = !a.broken && !b.broken && a.stage == 2 && b.stage == 2 && a.sent_calls > 0 &&
                      b.received_calls == a.sent_calls && a.received_calls == b.sent_calls;
            held += ok;
        }
        calls.merge(dr->call_lat);
        states.merge(dr->state_lat);
    }
    latencies all;
    all.merge(calls);
    all.merge(states);
    double fp50 = floor.rtt.pct(0.5), fp99 = floor.rtt.pct(0.99);
    double p50 = all.pct(0.5), p99 = all.pct(0.99);
    std::printf(
        "rooms_load duels=%d server_threads=%d paired=%d held=%d/%d calls sent=%ld received=%ld | relay p50=%.3f ms p99=%.3f ms "
        "(calls p50=%.3f p99=%.3f, states p50=%.3f p99=%.3f, %zu samples) | echo floor p50=%.3f ms p99=%.3f ms | "
        "added p99=%.3f ms | server cpu=%.0f%% of a core | process cpu=%.0f%%\n",
        duels, server_threads, held_setup, held, duels, sent, received, p50, p99, calls.pct(0.5), calls.pct(0.99), states.pct(0.5),
        states.pct(0.99), all.us.size(), fp50, fp99, p99 - fp99, 100 * busy / wall, 100 * cpu / wall);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts{500, 2000};
    double seconds = 10;
    int threads = static_cast<int>(std::max(2u, std::min(8u, std::thread::hardware_concurrency() / 2)));
    int server_threads = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--duels") {
            counts.clear();
            std::stringstream ss(v);
            std::string item;
            while (std::getline(ss, item, ',')) counts.push_back(std::max(1, std::stoi(item)));
        } else if (k == "--seconds") {
            seconds = std::clamp(std::stod(v), 1.0, 60.0);
        } else if (k == "--server-threads") {
            server_threads = std::clamp(std::stoi(v), 1, 16);
        } else if (k == "--threads") {
            threads = std::clamp(std::stoi(v), 1, 64);
        }
    }
    enet_initialize();
    for (int d : counts) {
        d = std::min(d, 4000);
        if (!run_one(d, seconds, threads, server_threads)) return 1;
    }
    return 0;
}
