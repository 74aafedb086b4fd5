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

// A cursor over the fuzz input that can't run past its end: once the bytes are used up, byte()
// gives 0. Code drawing from it needs no length checks, and a choice such as byte() % 4 then falls
// to its first option.
struct reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    // The top byte is widened to unsigned before the shift by 24. As a promoted int, a byte of 128
    // or more would overflow there.
    int32_t i32() { return static_cast<int32_t>(byte() | byte() << 8 | byte() << 16 | static_cast<uint32_t>(byte()) << 24); }
    bool empty() const { return n == 0; }
};

// The server's outgoing side and the oracle of this target: std::abort is what libFuzzer records
// as a crash, so a broken outgoing message ends the run.
struct fake_net final : rooms::transport {
    std::vector<rooms::peer_id> closed;
    void send(const rooms::peer_id*, size_t count, int channel, const uint8_t* data, size_t size) override {
        // A send must name at least one recipient and use channel 0 or 1.
        if (count == 0 || (channel != 0 && channel != 1)) std::abort();
        flatbuffers::Verifier v(data, size);
        if (!w::VerifymessageBuffer(v)) std::abort();
    }
    // Only noted here. The main loop reports the disconnect after the step, so room_logic isn't
    // entered again from inside its own call.
    void close(rooms::peer_id peer) override { closed.push_back(peer); }
    void drop(rooms::peer_id) override {}
};

const char* names[] = {"", "duel", "room-1", "x"};
// The key tickets of a lobby-and-nodes run are signed with; the fuzzer gets good ones now and then.
const rooms::ticket_key& key() {
    // Built once and kept across inputs. The server's config takes this same key, so tickets
    // signed with it match.
    static const auto k = *rooms::ticket_key::from_secret("the fuzzer's own ticket secret");
    return k;
}

// A ticket: none, one of the key's for a room of the name table (for creating or not), or bytes.
std::vector<uint8_t> ticket(reader& r) {
    uint8_t b = r.byte();
    if (b % 3 == 0) return {};
    // "g1" is also the node_id the server gets below. Bit 2 of b sets the creating flag: b = 1
    // leaves it off, b = 4 sets it, and both leave remainder 1.
    if (b % 3 == 1) return rooms::issue_ticket(key(), {"g1", names[r.byte() % 4], (b & 4) != 0, 1e9});
    std::vector<uint8_t> raw(r.byte() % 80);
    for (auto& x : raw) x = r.byte();
    return raw;
}
const char* keys[] = {"level", "ranking", "k"};

// Zero to two properties, possibly with the same key twice. Keys and values come from three
// choices each, so that the properties of a created room and of a random join often agree. The
// offsets hold only for the builder f they were made in.
std::vector<flatbuffers::Offset<w::property>> props(flatbuffers::FlatBufferBuilder& f, reader& r) {
    std::vector<flatbuffers::Offset<w::property>> v;
    int n = r.byte() % 3;
    for (int i = 0; i < n; ++i) v.push_back(w::CreatepropertyDirect(f, keys[r.byte() % 3], r.byte() % 3));
    return v;
}

// Writes one finished message into f, which must be cleared beforehand. Strings, vectors and
// nested tables are made before the table that refers to them, because FlatBuffers can't start one
// while another is open.
void build(flatbuffers::FlatBufferBuilder& f, reader& r, uint8_t kind) {
    flatbuffers::Offset<void> body;
    w::body type = w::body_NONE;
    // Cases 0 to 12 and the default, which is 13, cover the remainders.
    switch (kind % 14) {
        case 0: {
            type = w::body_hello;
            uint32_t protocol = r.byte() < 250 ? w::protocol_version : r.byte();
            const char* version = r.byte() % 2 ? "0.1" : "0.2";
            body = w::CreatehelloDirect(f, protocol, version, "nick", 0, r.byte() % 4 ? w::redirect_protocol_version : 0)
                       .Union();
            break;
        }
        case 1: {
            type = w::body_create_room;
            auto p = props(f, r);
            std::vector<flatbuffers::Offset<flatbuffers::String>> k{f.CreateString("level"), f.CreateString("ranking")};
            const char* name = names[r.byte() % 4];
            // The signed cast gives limits from -128 to 127, so negative and zero ones occur too.
            int max = static_cast<int8_t>(r.byte());
            auto t = ticket(r);
            // An empty ticket is passed as null, which leaves the field out of the message instead
            // of sending an empty vector.
            body = w::Createcreate_roomDirect(f, name, max, &p, &k, t.empty() ? nullptr : &t).Union();
            break;
        }
        case 2: {
            type = w::body_join_random;
            auto p = props(f, r);
            body = w::Createjoin_randomDirect(f, &p, r.byte() % 4).Union();
            break;
        }
        case 3: {
            type = w::body_join_room;
            const char* name = names[r.byte() % 4];
            auto t = ticket(r);
            body = w::Createjoin_roomDirect(f, name, t.empty() ? nullptr : &t).Union();
            break;
        }
        case 4: type = w::body_leave_room; body = w::Createleave_room(f).Union(); break;
        case 5: {
            type = w::body_call;
            std::vector<flatbuffers::Offset<w::argument>> args;
            int n = r.byte() % 5;
            for (int i = 0; i < n; ++i) {
                auto k = static_cast<w::arg_kind>(r.byte() % 5);
                auto s = k == w::arg_kind_string_value ? f.CreateString(std::string(r.byte(), 's')) : 0;
                w::vec3 v(1, 2, 3);
                // The vector is present or absent whatever the kind says, so an argument's kind
                // and its contents may disagree.
                args.push_back(w::Createargument(f, k, r.i32(), 0.5f, s, r.byte() % 2 ? &v : nullptr));
            }
            body = w::CreatecallDirect(f, r.i32(), "exchangeinfo", static_cast<w::call_target>(r.byte() % 4), &args).Union();
            break;
        }
        case 6: {
            type = w::body_instantiate;
            // Ids come from a small set, 0 to 3 in the upper half and 0 to 255 in the lower, so
            // later destroy, ownership and state messages can hit one already used. For example, 2
            // and 5 give 131077.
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
            // Zero to eight floats, so poses of differing lengths are sent.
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
    // The identifier is needed: VerifymessageBuffer rejects a buffer finished without it.
    f.Finish(w::Createmessage(f, type, body), w::messageIdentifier());
}

}  // namespace

// Server, directory and clock are made anew for each input, and time moves only when the script
// says so, so a run doesn't depend on the real clock.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reader r{data, size};
    fake_net net;
    double now = 0;
    rooms::config cfg;
    cfg.log = [](const char*, const std::string&) {};
    // The first byte picks the server's part: one that does everything, a lobby or a game node.
    uint8_t role = r.byte() % 3;
    auto dir = std::make_shared<rooms::memory_directory>([&] { return now; });
    if (role != 0) {
        cfg.cluster.role = role == 1 ? rooms::server_role::lobby : rooms::server_role::game;
        cfg.cluster.directory = dir;
        cfg.cluster.key = key();
        cfg.cluster.node_id = "g1";
        cfg.cluster.wall_clock = [] { return 1000.0; };
        // Another node the lobby can place rooms on.
        dir->heartbeat({"g2", "127.0.0.1", 5056, 0, 1}, 1e12);
    }
    // The clock callbacks hold now by reference, so it has to be declared before the logic and
    // outlive it.
    rooms::room_logic logic(cfg, net, [&] { return now; });
    rooms::peer_id ids[4] = {1, 2, 3, 4};
    rooms::peer_id next = 5;
    for (auto id : ids) logic.connected(id);
    flatbuffers::FlatBufferBuilder f;
    // Each step uses up at least the op byte, so the loop ends. Bits 0 and 1 pick the peer slot,
    // bit 2 the channel, the rest the action. An op of 114 means slot 2, channel 0 and action 14,
    // which build() wraps to a hello.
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
                // Only the first 256 bytes can be reached, and a mask of 0 leaves the message
                // intact.
                m[r.byte() % m.size()] ^= r.byte();
                logic.received(ids[who], channel, m.data(), m.size());
                break;
            }
            case 2: {  // the peer goes, a new one comes in its place
                logic.disconnected(ids[who]);
                // Ids count upwards and aren't reused, so the newcomer is a different peer to the
                // logic.
                ids[who] = next++;
                logic.connected(ids[who]);
                break;
            }
            // Up to 12.75 seconds pass at once (255 * 0.05).
            case 3: now += r.byte() * 0.05; logic.tick(); break;
            default: {
                f.Clear();
                build(f, r, op >> 3);
                logic.received(ids[who], channel, f.GetBufferPointer(), f.GetSize());
                break;
            }
        }
        // A closed peer's id stays in its slot until action 2 replaces it, so the logic may still
        // get messages from a peer it has been told is gone.
        for (auto c : net.closed) logic.disconnected(c);
        net.closed.clear();
    }
    return 0;
}
