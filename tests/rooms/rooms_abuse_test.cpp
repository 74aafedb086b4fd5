// What a hostile or broken client can do to the room service: it loses its own connection, and
// nobody else notices anything.
#include <gtest/gtest.h>

#include <functional>

#include "raw_peer.h"
#include "recorder.h"
#include "room_harness.h"

namespace {

namespace w = rooms::wire;
using rooms_test::raw_peer;
using rooms_test::recorder;
using rooms_test::room_harness;
using services::call_target;

using bytes = std::vector<uint8_t>;

bytes finish(flatbuffers::FlatBufferBuilder& fbb, w::body type, flatbuffers::Offset<void> body) {
    fbb.Finish(w::Createmessage(fbb, type, body), w::messageIdentifier());
    return bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

bytes call_with(std::vector<flatbuffers::Offset<w::argument>> (*args)(flatbuffers::FlatBufferBuilder&)) {
    flatbuffers::FlatBufferBuilder fbb;
    auto a = args(fbb);
    return finish(fbb, w::body_call, w::CreatecallDirect(fbb, 999, "exchangeinfo", w::call_target_others, &a).Union());
}

struct bad_case {
    const char* name;
    std::function<bytes()> make;
    int channel;
    const char* reason;
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

class rooms_abuse : public ::testing::TestWithParam<bad_case> {};

TEST_P(rooms_abuse, closes_only_the_offender) {
    room_harness h;
    auto& a = h.add_client();
    auto& b = h.add_client();
    recorder ra(a), rb(b);
    ASSERT_TRUE(h.connect(a) && h.connect(b));
    ASSERT_TRUE(a.create_room("duel", 3, {{"level", 1}}, {"level"}));
    h.pump();
    ASSERT_TRUE(b.join_room("duel"));
    h.pump();
    {
        raw_peer bad(h);
        bad.hello();
        bad.join("duel");
        ASSERT_EQ(bad.actor, 3);
        bytes m = GetParam().make();
        bad.send(m.data(), m.size(), GetParam().channel);
        h.pump();
        EXPECT_TRUE(bad.closed);
        EXPECT_EQ(bad.reason, GetParam().reason);
        EXPECT_TRUE(h.logged(std::string("warn closing peer")));
    }
    EXPECT_TRUE(ra.saw("player disconnected 3"));
    ASSERT_TRUE(a.call(999, "exchangeinfo", call_target::others, {1}));
    h.pump();
    EXPECT_TRUE(rb.saw("call 999 exchangeinfo from 1 1"));
    EXPECT_TRUE(a.connected() && b.connected());
    EXPECT_EQ(h.server().stats().closed_peers, 1u);
}

std::vector<bad_case> bad_cases() {
    return {
        {"garbage", [] { return bytes{'n', 'o', 't', ' ', 'a', ' ', 'm', 'e', 's', 's', 'a', 'g', 'e'}; }, 0,
         "malformed message"},
        {"truncated",
         [] {
             bytes m = call_with([](flatbuffers::FlatBufferBuilder& f) {
                 return std::vector{w::Createargument(f, w::arg_kind_string_value, 0, 0, f.CreateString("abc,57,3,11"))};
             });
             m.resize(m.size() / 2);
             return m;
         },
         0, "malformed message"},
        {"oversized",
         [] {
             return call_with([](flatbuffers::FlatBufferBuilder& f) {
                 return std::vector{w::Createargument(f, w::arg_kind_string_value, 0, 0, f.CreateString(std::string(5000, 'x')))};
             });
         },
         0, "message too large"},
        {"long string argument",
         [] {
             return call_with([](flatbuffers::FlatBufferBuilder& f) {
                 return std::vector{w::Createargument(f, w::arg_kind_string_value, 0, 0, f.CreateString(std::string(1500, 'x')))};
             });
         },
         0, "string argument too long"},
        {"too many arguments",
         [] {
             return call_with([](flatbuffers::FlatBufferBuilder& f) {
                 std::vector<flatbuffers::Offset<w::argument>> v;
                 for (int i = 0; i < 17; ++i) v.push_back(w::Createargument(f, w::arg_kind_int_value, i));
                 return v;
             });
         },
         0, "too many arguments"},
        {"unknown argument kind",
         [] {
             return call_with([](flatbuffers::FlatBufferBuilder& f) {
                 return std::vector{w::Createargument(f, static_cast<w::arg_kind>(9), 1)};
             });
         },
         0, "bad argument kind"},
        {"call on the unreliable channel",
         [] {
             return call_with([](flatbuffers::FlatBufferBuilder&) { return std::vector<flatbuffers::Offset<w::argument>>{}; });
         },
         1, "operation on the unreliable channel"},
        {"second hello",
         [] {
             flatbuffers::FlatBufferBuilder f;
             return finish(f, w::body_hello, w::CreatehelloDirect(f, w::protocol_version, "0.1", "x", 0).Union());
         },
         0, "second hello"},
        {"a server message",
         [] {
             flatbuffers::FlatBufferBuilder f;
             return finish(f, w::body_welcome, w::CreatewelcomeDirect(f, 1, "local", 0, 0).Union());
         },
         0, "unexpected message"},
        {"instantiate under another actor's id",
         [] {
             flatbuffers::FlatBufferBuilder f;
             return finish(f, w::body_instantiate,
                           w::CreateinstantiateDirect(f, (1 << 16) | 1, "Bayonet1", nullptr, nullptr, 0).Union());
         },
         0, "view id not the sender's"},
    };
}

INSTANTIATE_TEST_SUITE_P(rooms, rooms_abuse, ::testing::ValuesIn(bad_cases()),
                         [](const ::testing::TestParamInfo<bad_case>& i) {
                             std::string n = i.param.name;
                             for (auto& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(rooms_abuse_rules, nothing_but_hello_opens_a_session) {
    room_harness h;
    raw_peer p(h);
    flatbuffers::FlatBufferBuilder f;
    bytes m = finish(f, w::body_ping, w::Createping(f, 1.0).Union());
    p.send(m.data(), m.size());
    h.pump();
    EXPECT_TRUE(p.closed);
    EXPECT_EQ(p.reason, "message before hello");
}

TEST(rooms_abuse_rules, an_unknown_protocol_version_is_refused_with_a_reason) {
    room_harness h;
    raw_peer p(h);
    p.hello(99);
    EXPECT_TRUE(p.closed);
    EXPECT_NE(p.reason.find("protocol version 99"), std::string::npos);
    EXPECT_EQ(h.server().stats().closed_peers, 0u);  // a newer client is not an attacker
}

// Requests that are well-formed but not this client's to make: refused without closing anyone.
TEST(rooms_abuse_rules, a_client_cannot_touch_what_is_not_its_own) {
    room_harness h;
    auto& a = h.add_client();
    auto& b = h.add_client();
    recorder ra(a), rb(b);
    ASSERT_TRUE(h.connect(a) && h.connect(b));
    ASSERT_TRUE(a.create_room("duel", 3, {}, {}));
    h.pump();
    ASSERT_TRUE(b.join_room("duel"));
    h.pump();
    int v = a.instantiate("Bayonet1", {}, {}, 0);
    a.set_stream_rate(30);
    b.set_stream_rate(30);
    h.pump();

    raw_peer p(h);
    p.hello();
    p.join("duel");
    ASSERT_EQ(p.actor, 3);
    flatbuffers::FlatBufferBuilder f;
    bytes destroy = finish(f, w::body_destroy, w::Createdestroy(f, v).Union());
    p.send(destroy.data(), destroy.size());
    f.Clear();
    bytes kick = finish(f, w::body_close_connection, w::Createclose_connection(f, 1).Union());
    p.send(kick.data(), kick.size());
    f.Clear();
    std::vector<float> pose{9, 9, 9, 0, 0, 0, 1};
    std::vector<flatbuffers::Offset<w::view_state>> states{w::Createview_stateDirect(f, v, &pose),
                                                           w::Createview_stateDirect(f, 999, &pose)};
    bytes st = finish(f, w::body_state, w::CreatestateDirect(f, &states).Union());
    p.send(st.data(), st.size(), 1);
    h.pump();

    EXPECT_FALSE(p.closed);
    EXPECT_FALSE(rb.saw("destroy " + std::to_string(v)));
    EXPECT_TRUE(a.connected());
    EXPECT_EQ(a.player_count(), 3);
    EXPECT_TRUE(ra.states.empty());
    EXPECT_TRUE(rb.states.empty());
}

TEST(rooms_abuse_rules, a_flooding_client_is_cut_off_and_the_others_carry_on) {
    rooms::config cfg;
    cfg.limits.message_burst = 200;
    room_harness h(cfg);
    auto& a = h.add_client();
    auto& b = h.add_client();
    recorder ra(a), rb(b);
    ASSERT_TRUE(h.connect(a) && h.connect(b));
    ASSERT_TRUE(a.create_room("duel", 3, {}, {}));
    h.pump();
    ASSERT_TRUE(b.join_room("duel"));
    h.pump();
    raw_peer p(h);
    p.hello();
    p.join("duel");
    flatbuffers::FlatBufferBuilder f;
    std::vector<flatbuffers::Offset<w::argument>> none;
    bytes m = finish(f, w::body_call, w::CreatecallDirect(f, 999, "spam", w::call_target_others, &none).Union());
    for (int i = 0; i < 400; ++i) p.send(m.data(), m.size(), 0, false);
    p.flush();
    h.pump();
    EXPECT_TRUE(p.closed);
    EXPECT_EQ(p.reason, "flooding");
    EXPECT_LE(rb.count("call 999 spam"), 200);
    ASSERT_TRUE(a.call(999, "exchangeinfo", call_target::others, {0}));
    h.pump();
    EXPECT_TRUE(rb.saw("call 999 exchangeinfo from 1 0"));
}

}  // namespace
