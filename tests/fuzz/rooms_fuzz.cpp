// libFuzzer target for the room service's message handling. The input is a script for a few
// peers: each step either sends raw bytes or a well-formed message built from the input (so the
// fuzzer reaches rooms, views and streams quickly), and may cut the peer off or move the clock.
// Every message the server sends back must itself pass the verifier.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "room_logic.h"
#include "rooms_generated.h"

namespace {

namespace w = rooms::wire;

struct reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    int32_t i32() { return static_cast<int32_t>(byte() | byte() << 8 | byte() << 16 | static_cast<uint32_t>(byte()) << 24); }
    bool empty() const { return n == 0; }
};

struct fake_net final : rooms::transport {
    std::vector<rooms::peer_id> closed;
    void send(const rooms::peer_id*, size_t count, int channel, const uint8_t* data, size_t size) override {
        if (count == 0 || (channel != 0 && channel != 1)) std::abort();
        flatbuffers::Verifier v(data, size);
        if (!w::VerifymessageBuffer(v)) std::abort();
    }
    void close(rooms::peer_id peer) override { closed.push_back(peer); }
    void drop(rooms::peer_id) override {}
};

const char* names[] = {"", "duel", "room-1", "x"};
const char* keys[] = {"level", "ranking", "k"};

std::vector<flatbuffers::Offset<w::property>> props(flatbuffers::FlatBufferBuilder& f, reader& r) {
    std::vector<flatbuffers::Offset<w::property>> v;
    int n = r.byte() % 3;
    for (int i = 0; i < n; ++i) v.push_back(w::CreatepropertyDirect(f, keys[r.byte() % 3], r.byte() % 3));
    return v;
}

void build(flatbuffers::FlatBufferBuilder& f, reader& r, uint8_t kind) {
    flatbuffers::Offset<void> body;
    w::body type = w::body_NONE;
    switch (kind % 14) {
        case 0: {
            type = w::body_hello;
            body = w::CreatehelloDirect(f, r.byte() < 250 ? w::protocol_version : r.byte(), r.byte() % 2 ? "0.1" : "0.2",
                                        "nick", 0)
                       .Union();
            break;
        }
        case 1: {
            type = w::body_create_room;
            auto p = props(f, r);
            std::vector<flatbuffers::Offset<flatbuffers::String>> k{f.CreateString("level"), f.CreateString("ranking")};
            body = w::Createcreate_roomDirect(f, names[r.byte() % 4], static_cast<int8_t>(r.byte()), &p, &k).Union();
            break;
        }
        case 2: {
            type = w::body_join_random;
            auto p = props(f, r);
            body = w::Createjoin_randomDirect(f, &p, r.byte() % 4).Union();
            break;
        }
        case 3: type = w::body_join_room; body = w::Createjoin_roomDirect(f, names[r.byte() % 4]).Union(); break;
        case 4: type = w::body_leave_room; body = w::Createleave_room(f).Union(); break;
        case 5: {
            type = w::body_call;
            std::vector<flatbuffers::Offset<w::argument>> args;
            int n = r.byte() % 5;
            for (int i = 0; i < n; ++i) {
                auto k = static_cast<w::arg_kind>(r.byte() % 5);
                auto s = k == w::arg_kind_string_value ? f.CreateString(std::string(r.byte(), 's')) : 0;
                w::vec3 v(1, 2, 3);
                args.push_back(w::Createargument(f, k, r.i32(), 0.5f, s, r.byte() % 2 ? &v : nullptr));
            }
            body = w::CreatecallDirect(f, r.i32(), "exchangeinfo", static_cast<w::call_target>(r.byte() % 4), &args).Union();
            break;
        }
        case 6: {
            type = w::body_instantiate;
            int id = (r.byte() % 4) << 16 | r.byte();
            body = w::CreateinstantiateDirect(f, id, "Bayonet1", nullptr, nullptr, r.i32()).Union();
            break;
        }
        case 7: type = w::body_destroy; body = w::Createdestroy(f, (r.byte() % 4) << 16 | r.byte()).Union(); break;
        case 8: {
            type = w::body_request_ownership;
            int id = r.byte() % 2 ? 999 : (r.byte() % 4) << 16 | r.byte();
            body = w::Createrequest_ownership(f, id).Union();
            break;
        }
        case 9: {
            type = w::body_state;
            std::vector<float> pose(r.byte() % 9, 1.0f);
            std::vector<flatbuffers::Offset<w::view_state>> v{
                w::Createview_stateDirect(f, r.byte() % 2 ? 999 : (r.byte() % 4) << 16 | r.byte(), &pose)};
            body = w::CreatestateDirect(f, &v).Union();
            break;
        }
        case 10: type = w::body_close_connection; body = w::Createclose_connection(f, r.byte() % 5).Union(); break;
        case 11: {
            type = w::body_set_room_flags;
            uint8_t b = r.byte();
            body = w::Createset_room_flags(f, b & 1, b & 2, b & 4, b & 8).Union();
            break;
        }
        case 12: type = w::body_ping; body = w::Createping(f, 1.0).Union(); break;
        default: type = w::body_set_nick; body = w::Createset_nickDirect(f, std::string(r.byte(), 'n').c_str()).Union(); break;
    }
    f.Finish(w::Createmessage(f, type, body), w::messageIdentifier());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reader r{data, size};
    fake_net net;
    double now = 0;
    rooms::config cfg;
    cfg.log = [](const char*, const std::string&) {};
    rooms::room_logic logic(cfg, net, [&] { return now; });
    rooms::peer_id ids[4] = {1, 2, 3, 4};
    rooms::peer_id next = 5;
    for (auto id : ids) logic.connected(id);
    flatbuffers::FlatBufferBuilder f;
    while (!r.empty()) {
        uint8_t op = r.byte();
        int who = op & 3;
        int channel = (op >> 2) & 1;
        switch (op >> 3) {
            case 0: {  // raw bytes
                std::vector<uint8_t> raw(r.byte());
                for (auto& b : raw) b = r.byte();
                logic.received(ids[who], channel, raw.data(), raw.size());
                break;
            }
            case 1: {  // a well-formed message with one byte changed
                f.Clear();
                build(f, r, r.byte());
                std::vector<uint8_t> m(f.GetBufferPointer(), f.GetBufferPointer() + f.GetSize());
                m[r.byte() % m.size()] ^= r.byte();
                logic.received(ids[who], channel, m.data(), m.size());
                break;
            }
            case 2: {  // the peer goes, a new one comes in its place
                logic.disconnected(ids[who]);
                ids[who] = next++;
                logic.connected(ids[who]);
                break;
            }
            case 3: now += r.byte() * 0.05; logic.tick(); break;
            default: {
                f.Clear();
                build(f, r, op >> 3);
                logic.received(ids[who], channel, f.GetBufferPointer(), f.GetSize());
                break;
            }
        }
        for (auto c : net.closed) logic.disconnected(c);
        net.closed.clear();
    }
    return 0;
}
