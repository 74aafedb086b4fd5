// The room service against clients that attack its capacity rather than its parsing: half-open
// handshake floods, more clients than it holds, rooms joined without end, and members reaching for
// what is another's.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "raw_peer.h"
#include "recorder.h"
#include "room_harness.h"
#include "room_logic.h"

namespace {

namespace w = rooms::wire;
using namespace std::chrono_literals;
using rooms_test::raw_peer;
using rooms_test::recorder;
using rooms_test::room_harness;
using steady = std::chrono::steady_clock;

// A UDP socket at `source` that sends ENet CONNECT commands and never answers what comes back.
class half_open_flooder {
  public:
    half_open_flooder(const char* source, int port) : port_(port), rng_(std::random_device{}()) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, source, &a.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~half_open_flooder() { close(fd_); }

    void send(int count) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            struct __attribute__((packed)) {
                enet_uint16 peer;
                enet_uint16 sent_time;
                ENetProtocolConnect connect;
            } d{};
            d.peer = htons(static_cast<enet_uint16>(int{ENET_PROTOCOL_MAXIMUM_PEER_ID} |
                                                    int{ENET_PROTOCOL_HEADER_FLAG_SENT_TIME}));
            d.sent_time = htons(static_cast<enet_uint16>(i));
            auto& c = d.connect;
            c.header.command = static_cast<enet_uint8>(int{ENET_PROTOCOL_COMMAND_CONNECT} |
                                                       int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE});
            c.header.channelID = 0xFF;
            c.header.reliableSequenceNumber = htons(1);
            c.outgoingPeerID = htons(static_cast<enet_uint16>(i & 0xFFF));
            c.incomingSessionID = c.outgoingSessionID = 0xFF;
            c.mtu = htonl(1392);
            c.windowSize = htonl(32768);
            c.channelCount = htonl(2);
            c.packetThrottleInterval = htonl(5000);
            c.packetThrottleAcceleration = htonl(2);
            c.packetThrottleDeceleration = htonl(2);
            c.connectID = static_cast<enet_uint32>(rng_());  // a new handshake every time
            sendto(fd_, &d, sizeof d, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }

  private:
    int fd_ = -1;
    int port_;
    std::mt19937 rng_;
};

// Floods from four addresses in bursts the server reads between, as a real server would.
void flood(room_harness& h, int total) {
    std::vector<std::unique_ptr<half_open_flooder>> sources;
    for (const char* a : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        sources.push_back(std::make_unique<half_open_flooder>(a, h.port()));
    for (int sent = 0; sent < total; sent += 200) {
        sources[static_cast<size_t>(sent / 200) % sources.size()]->send(200);
        h.pump();
    }
}

// Real seconds until a fresh peer at 127.0.0.1 is connected, or -1 after `limit` seconds.
double seconds_to_connect(room_harness& h, double limit) {
    auto t0 = steady::now();
    raw_peer newcomer(h);
    while (!newcomer.up && steady::now() - t0 < std::chrono::duration<double>(limit)) {
        h.pump();
        std::this_thread::sleep_for(5ms);
    }
    return newcomer.up ? std::chrono::duration<double>(steady::now() - t0).count() : -1;
}

TEST(rooms_limits, a_half_open_flood_from_a_few_addresses_never_fills_the_server) {
    rooms::config cfg;
    cfg.max_peers = 1000;
    room_harness h(cfg);
    ASSERT_TRUE(h.started());
    flood(h, 6000);
    double t = seconds_to_connect(h, 3);
    EXPECT_GE(t, 0) << "no connection within 3 s";
}

TEST(rooms_limits, half_open_handshakes_give_their_slots_back_within_seconds) {
    rooms::config cfg;
    cfg.max_peers = 40;
    cfg.limits.connects_per_second = 0;  // unpaced: every slot is taken
    cfg.limits.handshake_seconds = 1;    // freed before the newcomer's second retry
    room_harness h(cfg);
    ASSERT_TRUE(h.started());
    flood(h, 400);
    double t = seconds_to_connect(h, 3);
    EXPECT_GE(t, 0) << "no connection within 3 s";
}

TEST(rooms_limits, max_peers_counts_over_every_thread_and_the_next_one_hears_why) {
    rooms::config cfg;
    cfg.max_peers = 8;
    cfg.threads = 3;
    room_harness h(cfg);
    ASSERT_TRUE(h.started());
    std::vector<services::room_client*> in;
    for (int i = 0; i < 8; ++i) {
        in.push_back(&h.add_client());
        ASSERT_TRUE(h.connect(*in.back())) << i;
    }
    auto& ninth = h.add_client();
    recorder r9(ninth);
    EXPECT_FALSE(h.connect(ninth));
    h.advance(0.5);
    EXPECT_TRUE(r9.saw("disconnected server full"));
    for (auto* c : in) EXPECT_TRUE(c->connected_and_ready());
    // A place once free is anyone's again.
    h.remove(*in.front());
    h.advance(0.5);
    auto& tenth = h.add_client();
    EXPECT_TRUE(h.connect(tenth));
}

// Many ENet peers from one source address (any 127.x.y.z reaches the loopback server), each left to
// connect and stay as long as the server lets it.
class crowd {
  public:
    crowd(room_harness& h, const char* source, int peers) {
        ENetAddress at{};
        enet_address_set_host_ip(&at, source);
        host_ = enet_host_create(&at, static_cast<size_t>(peers), 2, 0, 0);
        ENetAddress server{};
        enet_address_set_host_ip(&server, "127.0.0.1");
        server.port = static_cast<enet_uint16>(h.port());
        for (int i = 0; host_ && i < peers; ++i) enet_host_connect(host_, &server, 2, 0);
        h.extra_pollers.push_back([this] { return service(); });
    }
    ~crowd() {
        if (host_) enet_host_destroy(host_);
    }
    int service() {
        ENetEvent ev;
        int n = 0;
        while (host_ && enet_host_service(host_, &ev, 0) > 0) {
            ++n;
            if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
            auto* m = w::Getmessage(ev.packet->data);
            if (m->body_type() == w::body_closed) reasons.push_back(m->body_as_closed()->reason()->str());
            enet_packet_destroy(ev.packet);
        }
        return n;
    }
    int connected() const {
        int n = 0;
        for (size_t i = 0; host_ && i < host_->peerCount; ++i)
            n += host_->peers[i].state == ENET_PEER_STATE_CONNECTED;
        return n;
    }
    bool ok() const { return host_ != nullptr; }
    std::vector<std::string> reasons;  // what the server said as it closed one

  private:
    ENetHost* host_ = nullptr;
};

// Pumps the harness on the real clock until `done` holds (the outer limit only stops a hang).
bool pump_until(room_harness& h, const std::function<bool()>& done) {
    auto end = steady::now() + 120s;
    while (!done()) {
        if (steady::now() > end) return false;
        h.pump();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(rooms_limits, one_address_holds_no_more_than_its_cap_while_other_addresses_get_in) {
    rooms::config cfg;
    cfg.limits.peers_per_address = 8;
    room_harness h(cfg);
    ASSERT_TRUE(h.started());
    crowd greedy(h, "127.0.0.2", 20), modest(h, "127.0.0.3", 4);
    ASSERT_TRUE(greedy.ok() && modest.ok());
    // The greedy address fills its share, and those past it hear why (or go unanswered).
    ASSERT_TRUE(pump_until(
        h, [&] { return (greedy.connected() >= 8 && !greedy.reasons.empty()) || greedy.connected() > 8; }));
    h.pump();
    EXPECT_EQ(greedy.connected(), 8);
    ASSERT_FALSE(greedy.reasons.empty());
    EXPECT_EQ(greedy.reasons.front(), "too many connections from one address");
    EXPECT_TRUE(h.logged("address 127.0.0.2 holds its 8 peers"));
    // Every other address still gets in.
    ASSERT_TRUE(pump_until(h, [&] { return modest.connected() == 4; }));
    EXPECT_TRUE(modest.reasons.empty());
    auto& newcomer = h.add_client();
    EXPECT_TRUE(h.connect(newcomer));
    EXPECT_EQ(greedy.connected(), 8);
}

TEST(rooms_limits, a_half_open_flood_from_many_addresses_never_keeps_a_newcomer_out) {
    rooms::config cfg;
    cfg.max_peers = 1000;  // 1,032 slots
    room_harness h(cfg);
    ASSERT_TRUE(h.started());
    // 256 addresses, each well within its pace and its share of half-open handshakes.
    std::vector<std::unique_ptr<half_open_flooder>> sources;
    for (int i = 0; i < 256; ++i)
        sources.push_back(
            std::make_unique<half_open_flooder>(("127.0.1." + std::to_string(i)).c_str(), h.port()));
    auto burst = [&] {
        for (auto& s : sources) s->send(2);
        h.pump();
    };
    for (int i = 0; i < 4; ++i) burst();  // 2,048 handshakes: every slot and as many again
    raw_peer newcomer(h);                 // its handshake and the pumping it needs
    int bursts = 0;
    while (!newcomer.up && bursts < 20) {
        burst();
        ++bursts;
    }
    EXPECT_TRUE(newcomer.up);
    EXPECT_EQ(bursts, 0) << "connected only after " << bursts << " more bursts";
    // And it is a whole peer: it says hello and is welcomed.
    newcomer.hello();
    EXPECT_TRUE(newcomer.got(w::body_welcome));
}

// ---- the room rules, straight on room_logic --------------------------------------------------

struct captured_net final : rooms::transport {
    std::vector<std::pair<rooms::peer_id, std::vector<uint8_t>>> sent;
    void send(const rooms::peer_id* peers, size_t count, int, const uint8_t* data, size_t size) override {
        for (size_t i = 0; i < count; ++i)
            sent.emplace_back(peers[i], std::vector<uint8_t>(data, data + size));
    }
    void close(rooms::peer_id) override {}
    void drop(rooms::peer_id) override {}
    // The last message of `type` sent to `peer`, or null.
    const w::message* last(rooms::peer_id peer, w::body type) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
            auto* m = w::Getmessage(it->second.data());
            if (it->first == peer && m->body_type() == type) return m;
        }
        return nullptr;
    }
};

template <typename F>
void deliver(rooms::room_logic& logic, rooms::peer_id peer, w::body type, F make) {
    flatbuffers::FlatBufferBuilder fbb;
    flatbuffers::Offset<void> body = make(fbb);
    fbb.Finish(w::Createmessage(fbb, type, body), w::messageIdentifier());
    logic.received(peer, 0, fbb.GetBufferPointer(), fbb.GetSize());
}

void greet(rooms::room_logic& logic, rooms::peer_id peer) {
    logic.connected(peer);
    deliver(logic, peer, w::body_hello,
            [](auto& f) { return w::CreatehelloDirect(f, w::protocol_version, "0.1", "p", 0).Union(); });
}

TEST(rooms_limits, a_room_joined_without_end_keeps_numbering_its_players_within_range) {
    captured_net net;
    double now = 0;
    rooms::config cfg;
    cfg.log = [](const char*, const std::string&) {};
    rooms::room_logic logic(cfg, net, [&] { return now; });
    greet(logic, 1);
    deliver(logic, 1, w::body_create_room,
            [](auto& f) { return w::Createcreate_roomDirect(f, "long", 2, nullptr, nullptr).Union(); });
    std::set<int> seen;
    for (rooms::peer_id p = 2; p < 2 + 33000; ++p) {
        greet(logic, p);
        deliver(logic, p, w::body_join_room,
                [](auto& f) { return w::Createjoin_roomDirect(f, "long").Union(); });
        auto* joined = net.last(p, w::body_joined_room);
        ASSERT_NE(joined, nullptr) << "join " << p - 1 << " refused";
        int actor = joined->body_as_joined_room()->actor();
        ASSERT_GE(actor, 2);
        ASSERT_LE(actor, 0x7fff);  // a view id holds the actor in 15 bits
        seen.insert(actor);
        logic.disconnected(p);
        net.sent.clear();
    }
    EXPECT_EQ(seen.size(), 0x7fffu - 1);  // every number but the host's was used before any came back
}

TEST(rooms_limits, only_the_master_client_changes_the_room) {
    room_harness h;
    auto& a = h.add_client();
    auto& c = h.add_client();
    ASSERT_TRUE(h.connect(a) && h.connect(c));
    ASSERT_TRUE(a.create_room("duel", 3, {{"level", 1}}, {"level"}));
    h.pump();
    {
        raw_peer member(h);
        member.hello();
        member.join("duel");
        ASSERT_EQ(member.actor, 2);
        flatbuffers::FlatBufferBuilder fbb;
        fbb.Finish(w::Createmessage(fbb, w::body_set_room_flags,
                                    w::Createset_room_flags(fbb, true, false, true, false).Union()),
                   w::messageIdentifier());
        member.send(fbb);
        h.pump();
        EXPECT_TRUE(h.logged("without being master client"));
        EXPECT_TRUE(member.got(w::body_room_flags));  // told how the room stays
        EXPECT_FALSE(member.closed);                  // a refusal, not an offence
    }
    h.pump();
    ASSERT_TRUE(c.join_room("duel"));  // still open
    h.pump();
    EXPECT_TRUE(c.in_room());
    // The master client, alone or not, closes it for good.
    ASSERT_TRUE(a.set_room_open(false));
    h.pump();
    auto& late = h.add_client();
    ASSERT_TRUE(h.connect(late));
    ASSERT_TRUE(late.join_room("duel"));
    h.pump();
    EXPECT_FALSE(late.in_room());
}

}  // namespace
