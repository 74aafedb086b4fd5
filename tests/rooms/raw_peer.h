// A client that speaks the room protocol by hand, so a test can send what room_client never would.
#pragma once

#include <enet/enet.h>

#include <string>
#include <vector>

#include "room_harness.h"
#include "rooms_generated.h"

namespace rooms_test {

// Drives a bare ENet host with one outgoing connection to the harness's port on loopback, and
// hands it bytes or hand-built messages as the caller wishes. The constructor registers service()
// as a poller on the harness and pumps once. hello() and join() build a message, send it and pump
// again, and service() turns what arrives into the public fields that tests read. Nothing checks
// the order of calls, so join() can go out without hello().
class raw_peer {
public:
    explicit raw_peer(room_harness& h) : h_(h) {
        host_ = enet_host_create(nullptr, 1, 2, 0, 0);
        ENetAddress addr{};
        enet_address_set_host(&addr, "127.0.0.1");
        addr.port = static_cast<enet_uint16>(h.port());
        peer_ = enet_host_connect(host_, &addr, 2, 0);
        // The poller captures this, so the object must stay at one address for as long as the
        // harness holds the entry.
        h.extra_pollers.push_back([this] { return service(); });
        h.pump();
    }
    ~raw_peer() {
        // The pollers go first, because their captured this and the host they service are about to
        // go away.
        h_.extra_pollers.clear();
        if (peer_ && up) enet_peer_disconnect_now(peer_, 0);
        enet_host_destroy(host_);
    }

    // Channel 0 is sent reliably, any other channel without that flag, so those packets may be
    // lost. ENet copies the bytes, so the caller's buffer can be reused at once. With now false
    // the packet stays queued until flush() or the next service().
    void send(const void* data, size_t size, int channel = 0, bool now = true) {
        enet_peer_send(peer_, static_cast<enet_uint8>(channel),
                       enet_packet_create(data, size, channel == 0 ? ENET_PACKET_FLAG_RELIABLE : 0));
        if (now) flush();
    }
    void flush() { enet_host_flush(host_); }
    // Sends the message finished in fbb.
    void send(flatbuffers::FlatBufferBuilder& fbb, int channel = 0) { send(fbb.GetBufferPointer(), fbb.GetSize(), channel); }

    void hello(uint32_t protocol = rooms::wire::protocol_version, const char* version = "0.1") {
        flatbuffers::FlatBufferBuilder fbb;
        auto b = rooms::wire::CreatehelloDirect(fbb, protocol, version, "raw", 0);
        fbb.Finish(rooms::wire::Createmessage(fbb, rooms::wire::body_hello, b.Union()), rooms::wire::messageIdentifier());
        send(fbb);
        h_.pump();
    }

    void join(const char* room) {
        flatbuffers::FlatBufferBuilder fbb;
        auto b = rooms::wire::Createjoin_roomDirect(fbb, room);
        fbb.Finish(rooms::wire::Createmessage(fbb, rooms::wire::body_join_room, b.Union()),
                   rooms::wire::messageIdentifier());
        send(fbb);
        h_.pump();
    }

    int service() {
        ENetEvent ev;
        int n = 0;
        // The zero timeout keeps this from blocking: it drains what is ready and returns the
        // number of events handled.
        while (host_ && enet_host_service(host_, &ev, 0) > 0) {
            ++n;
            if (ev.type == ENET_EVENT_TYPE_CONNECT) up = true;
            if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                up = false;
                closed = true;
            }
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                auto* m = rooms::wire::Getmessage(ev.packet->data);
                received.push_back(m->body_type());
                if (m->body_type() == rooms::wire::body_refused) reason = m->body_as_refused()->reason()->str();
                // A reason already stored, such as one from a refusal, is kept when a closed
                // message follows.
                if (m->body_type() == rooms::wire::body_closed && reason.empty())
                    reason = m->body_as_closed()->reason()->str();
                if (m->body_type() == rooms::wire::body_joined_room) actor = m->body_as_joined_room()->actor();
                // A received packet belongs to the receiver, and m points into its data, so it is
                // destroyed only after the last read.
                enet_packet_destroy(ev.packet);
            }
        }
        if (host_) enet_host_flush(host_);
        return n;
    }

    bool got(rooms::wire::body type) const {
        for (auto t : received)
            if (t == type) return true;
        return false;
    }

    bool up = false;
    bool closed = false;
    int actor = 0;
    std::string reason;
    std::vector<rooms::wire::body> received;

private:
    room_harness& h_;
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
};

}  // namespace rooms_test
