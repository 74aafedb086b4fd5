// Peers that begin messages and never finish them: what the server keeps for them waiting is
// bounded per peer and in all, and the clients that finish their messages carry on.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "recorder.h"
#include "room_harness.h"

namespace {

using rooms_test::recorder;
using rooms_test::room_harness;
using services::call_target;

// A peer that connects through ENet and then speaks on the same socket by hand: it sends the first
// fragment of messages it never completes (each claiming `total` bytes, which the server sets aside
// as the first fragment arrives) and reads the server's acknowledgements, which tell how many the
// server took. ENet acknowledges a fragment only once it has room for it.
class fragment_pinner {
  public:
    fragment_pinner(room_harness& h, const char* source) : h_(h) {
        ENetAddress at{};
        enet_address_set_host_ip(&at, source);
        host_ = enet_host_create(&at, 1, 2, 0, 0);
        ENetAddress server{};
        enet_address_set_host_ip(&server, "127.0.0.1");
        server.port = static_cast<enet_uint16>(h.port());
        if (host_) peer_ = enet_host_connect(host_, &server, 2, 0);
        h.extra_pollers.push_back([this] { return service(); });
    }
    ~fragment_pinner() {
        if (host_) enet_host_destroy(host_);
    }

    // Until connected ENet serves the socket; after, this reads it.
    int service() {
        if (!host_) return 0;
        if (!up) {
            ENetEvent ev;
            int n = 0;
            while (enet_host_service(host_, &ev, 0) > 0) {
                ++n;
                if (ev.type == ENET_EVENT_TYPE_CONNECT) up = true;
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
            }
            return n;
        }
        int n = 0;
        uint8_t buf[2048];
        for (;;) {
            ssize_t got = recv(host_->socket, buf, sizeof buf, MSG_DONTWAIT);
            if (got <= 0) break;
            ++n;
            read_datagram(buf, static_cast<size_t>(got));
        }
        return n;
    }

    // Sends the first of two fragments of `count` messages of `total` bytes each, on channel 1.
    void begin_messages(int count, uint32_t total) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(h_.port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            uint16_t seq = next_seq_;
            next_seq_ = static_cast<uint16_t>(next_seq_ + 2);
            std::vector<uint8_t> d(4 + sizeof(ENetProtocolSendFragment) + fragment_bytes, 0x5a);
            uint16_t id = static_cast<uint16_t>(
                peer_->outgoingPeerID | (peer_->outgoingSessionID << ENET_PROTOCOL_HEADER_SESSION_SHIFT) |
                ENET_PROTOCOL_HEADER_FLAG_SENT_TIME);
            uint16_t header[2] = {htons(id), htons(static_cast<uint16_t>(seq))};
            std::memcpy(d.data(), header, 4);
            ENetProtocolSendFragment f{};
            f.header.command = static_cast<enet_uint8>(int{ENET_PROTOCOL_COMMAND_SEND_FRAGMENT} |
                                                       int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE});
            f.header.channelID = 1;
            f.header.reliableSequenceNumber = htons(seq);
            f.startSequenceNumber = htons(seq);
            f.dataLength = htons(static_cast<uint16_t>(fragment_bytes));
            f.fragmentCount = htonl(2);
            f.fragmentNumber = htonl(0);
            f.totalLength = htonl(total);
            f.fragmentOffset = htonl(0);
            std::memcpy(d.data() + 4, &f, sizeof f);
            sendto(host_->socket, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            sent_.insert(seq);
        }
    }

    size_t taken() const { return acked_.size(); }
    bool up = false;
    bool cut_off = false;  // the server sent a disconnect

  private:
    static constexpr size_t fragment_bytes = 1000;

    void read_datagram(const uint8_t* p, size_t n) {
        if (n < 2) return;
        uint16_t flags = static_cast<uint16_t>(p[0] << 8 | p[1]);
        if (flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return;
        size_t at = (flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
        while (at + sizeof(ENetProtocolCommandHeader) <= n) {
            uint8_t command = p[at] & ENET_PROTOCOL_COMMAND_MASK;
            size_t size = enet_protocol_command_size(command);
            if (size == 0 || at + size > n) return;
            auto data_length = [&](size_t offset) {
                return static_cast<size_t>(p[at + offset] << 8 | p[at + offset + 1]);
            };
            if (command == ENET_PROTOCOL_COMMAND_ACKNOWLEDGE && p[at + 1] == 1) {
                uint16_t seq = static_cast<uint16_t>(p[at + 4] << 8 | p[at + 5]);
                if (sent_.count(seq)) acked_.insert(seq);
            }
            if (command == ENET_PROTOCOL_COMMAND_DISCONNECT) cut_off = true;
            size_t extra = 0;
            if (command == ENET_PROTOCOL_COMMAND_SEND_RELIABLE) extra = data_length(4);
            if (command == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE ||
                command == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED)
                extra = data_length(6);
            if (command == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT ||
                command == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT)
                extra = data_length(6);
            at += size + extra;
        }
    }

    room_harness& h_;
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
    uint16_t next_seq_ = 1;
    std::set<uint16_t> sent_, acked_;
};

TEST(rooms_waiting, unfinished_messages_are_bounded_per_peer_and_in_all_and_finished_ones_still_arrive) {
    rooms::config cfg;
    cfg.peer_timeout = 600;  // the pinners never say hello; nothing here times out
    cfg.limits.max_waiting_bytes = 256 * 1024;
    room_harness h(cfg);
    ASSERT_TRUE(h.started());
    const auto& l = cfg.limits;
    const size_t total = 2 * l.max_message_bytes;  // the largest message ENet assembles
    // What ENet lets one peer keep: its limit, and the one message begun before it was reached.
    const size_t per_peer = l.peer_waiting_bytes + total;

    auto& a = h.add_client();
    auto& b = h.add_client();
    recorder rb(b);
    ASSERT_TRUE(h.connect(a) && h.connect(b));
    ASSERT_TRUE(a.create_room("duel", 2, {}, {}));
    h.pump();
    ASSERT_TRUE(b.join_room("duel"));
    h.pump();

    std::vector<std::unique_ptr<fragment_pinner>> pinners;
    for (int i = 0; i < 24; ++i) pinners.push_back(std::make_unique<fragment_pinner>(h, "127.0.0.9"));
    for (int round = 0; round < 200; ++round) {
        h.pump();
        bool all = true;
        for (auto& p : pinners) all = all && p->up;
        if (all) break;
    }
    for (auto& p : pinners) ASSERT_TRUE(p->up);
    // Each asks the server to set aside 40 messages' worth, in bursts the server reads between.
    for (int burst = 0; burst < 8; ++burst) {
        for (auto& p : pinners)
            if (!p->cut_off) p->begin_messages(5, static_cast<uint32_t>(total));
        h.pump();
        size_t held = 0, most = 0;
        for (auto& p : pinners) {
            most = std::max(most, p->taken() * total);
            if (!p->cut_off) held += p->taken() * total;
        }
        EXPECT_LE(most, per_peer) << "burst " << burst;
        EXPECT_LE(held, l.max_waiting_bytes) << "burst " << burst;
        EXPECT_LE(h.server().waiting_bytes(), l.max_waiting_bytes) << "burst " << burst;
    }
    size_t cut = 0;
    for (auto& p : pinners) cut += p->cut_off;
    EXPECT_GT(cut, 0u);              // past the bound in all, the peers holding the most went
    EXPECT_LT(cut, pinners.size());  // and only as many as it took
    EXPECT_TRUE(h.logged("bytes of unfinished messages waiting"));

    // The duel goes on, with a call large enough to travel in fragments itself.
    ASSERT_TRUE(a.connected() && b.connected());
    std::string part(1000, 'k');
    ASSERT_TRUE(a.call(999, "exchangeinfo", call_target::others, {part, part, part}));
    h.pump();
    ASSERT_EQ(rb.call_args.size(), 1u);
    EXPECT_EQ(rb.call_args[0].size(), 3u);
    EXPECT_EQ(std::get<std::string>(rb.call_args[0][2]), part);
}

}  // namespace
