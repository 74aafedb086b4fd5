// The room service end to end: a real server on a loopback port, real clients, one manual clock.
#include <gtest/gtest.h>

#include "recorder.h"
#include "room_harness.h"

namespace {

using rooms_test::recorder;
using rooms_test::room_harness;
using services::call_target;
using services::room_client;

// Runs room clients against a server through a harness and checks what each client's recorder
// noted. A test makes requests, lets pump() or advance() carry them, and then looks at the
// outcome, because a true return value does not yet mean that the server agreed. Most tests share
// a fixture with clients a, b and c, which stay offline until a test connects them, and a helper
// that seats them in one room in a fixed order, so their actor numbers are known. Time comes from
// the harness, so timeouts and rates are tested by moving its clock forward.
const std::map<std::string, int> level1_rank0{{"level", 1}, {"ranking", 0}};
const std::vector<std::string> lobby_keys{"level", "ranking"};

// The matchmaking steps of the game: join at random, and create a two-player room when none fits.
void search(room_harness& h, room_client& c, const std::map<std::string, int>& props) {
    // Copied before the callback is replaced, so the recorder behind it still hears of the
    // failure. The replacement stays installed after search() returns: a later failed random join
    // on this client creates a room as well.
    auto before = c.on_random_join_failed;
    c.on_random_join_failed = [&c, props, before](const std::string& why) {
        if (before) before(why);
        // The room gets the same properties that were searched for, so the next searcher with
        // equal ones can find it.
        c.create_room("", 2, props, lobby_keys);
    };
    ASSERT_TRUE(c.join_random(props));
    // One pump carries the search and, if it fails, the creation that follows, so callers expect
    // the client to be in a room right after.
    h.pump();
}

class rooms_fixture : public ::testing::Test {
protected:
    // The order of these members matters: the clients come from h and the recorders attach to the
    // clients. Destruction runs the other way, so the recorders go first and h last.
    room_harness h;
    room_client& a = h.add_client();
    room_client& b = h.add_client();
    room_client& c = h.add_client();
    recorder ra{a}, rb{b}, rc{c};

    // A fatal failure here keeps the test body from running without a server.
    void SetUp() override { ASSERT_TRUE(h.started()); }

    // a creates a room for up to `max` players and the others join it by name.
    void room_of(std::initializer_list<room_client*> members, int max = 3) {
        // `a` has to be among the members, since it creates the room and must be connected for
        // that. With the default of 3, a room of two still has a place for a late joiner.
        for (auto* m : members) ASSERT_TRUE(h.connect(*m));
        ASSERT_TRUE(a.create_room("duel", max, level1_rank0, lobby_keys));
        h.pump();
        for (auto* m : members)
            if (m != &a) {
                ASSERT_TRUE(m->join_room("duel"));
                // Pumping after each join fixes the actor numbers: {&a, &b, &c} become 1, 2 and 3,
                // which the tests use as literals.
                h.pump();
            }
        for (auto* m : members) ASSERT_TRUE(m->in_room());
    }
};

TEST_F(rooms_fixture, connects_through_service_then_master_with_region) {
    // Calls connect() directly instead of h.connect(), so the state before the first pump can be
    // checked: the connection has been started but is not ready.
    ASSERT_TRUE(a.connect("127.0.0.1", h.port(), "0.1"));
    EXPECT_FALSE(a.connected_and_ready());
    h.pump();
    // Compares the whole list, so an extra, missing or swapped event fails too.
    EXPECT_EQ(ra.events, (std::vector<std::string>{"connected", "master"}));
    EXPECT_TRUE(a.connected());
    EXPECT_TRUE(a.connected_and_ready());
    EXPECT_EQ(a.region(), "local");
    EXPECT_EQ(a.current_room(), nullptr);
    EXPECT_EQ(a.player_count(), 0);
}

// The properties two clients search with, one after the other, and whether the second should land
// in the first one's room.
struct pairing_case {
    std::map<std::string, int> first, second;
    bool meet;
};

// GoogleTest finds this function by the argument's type and uses it to show the parameter, such as
// "level=1 ranking=0 vs level=1 ranking=1", instead of raw bytes.
void PrintTo(const pairing_case& c, std::ostream* os) {
    for (auto& [k, v] : c.first) *os << k << "=" << v << " ";
    *os << "vs ";
    for (auto& [k, v] : c.second) *os << k << "=" << v << " ";
}

class pairing : public ::testing::TestWithParam<pairing_case> {};

TEST_P(pairing, only_equal_properties_meet) {
    room_harness h;
    auto& a = h.add_client();
    auto& b = h.add_client();
    recorder ra(a), rb(b);
    ASSERT_TRUE(h.connect(a) && h.connect(b));
    // No room exists yet, so this search fails and creates one; the second search either joins it
    // or opens another.
    search(h, a, GetParam().first);
    ASSERT_TRUE(a.in_room());
    search(h, b, GetParam().second);
    ASSERT_TRUE(b.in_room());
    bool same = a.current_room()->name == b.current_room()->name;
    EXPECT_EQ(same, GetParam().meet);
    // a hears of actor 2 only if b entered its room. Otherwise b is alone in a room of its own,
    // and only in that case did its random join fail.
    EXPECT_EQ(ra.saw("player connected 2 "), GetParam().meet);
    EXPECT_EQ(b.player_count(), GetParam().meet ? 2 : 1);
    EXPECT_EQ(rb.saw("random join failed"), !GetParam().meet);
}

// Equal pairs at two different levels, and between them one pair that differs only in ranking and
// one that differs only in level, so each key is shown to matter by itself.
INSTANTIATE_TEST_SUITE_P(rooms, pairing,
                         ::testing::Values(pairing_case{{{"level", 1}, {"ranking", 0}}, {{"level", 1}, {"ranking", 0}}, true},
                                           pairing_case{{{"level", 1}, {"ranking", 0}}, {{"level", 1}, {"ranking", 1}}, false},
                                           pairing_case{{{"level", 1}, {"ranking", 1}}, {{"level", 2}, {"ranking", 1}}, false},
                                           pairing_case{{{"level", 2}, {"ranking", 1}}, {{"level", 2}, {"ranking", 1}}, true}));

TEST_F(rooms_fixture, random_join_skips_full_closed_and_invisible_rooms) {
    ASSERT_TRUE(h.connect(a) && h.connect(b) && h.connect(c));
    search(h, a, level1_rank0);
    // search() creates rooms for two, so b fills the room that a opened.
    search(h, b, level1_rank0);
    ASSERT_EQ(a.player_count(), 2);
    // Full: the third searcher opens a room of its own.
    search(h, c, level1_rank0);
    EXPECT_NE(c.current_room()->name, a.current_room()->name);
    EXPECT_EQ(c.player_count(), 1);

    // a's room is full, so c's is the only one with a free place, and hiding it leaves nothing for
    // d to find.
    ASSERT_TRUE(c.set_room_visible(false));
    h.pump();
    room_client& d = h.add_client();
    recorder rd(d);
    ASSERT_TRUE(h.connect(d));
    // Records the failure and does nothing else. Had d gone through search(), a failed join would
    // create a room, and d would no longer be outside for the next attempts.
    d.on_random_join_failed = [&](const std::string&) { rd.events.push_back("random join failed"); };
    ASSERT_TRUE(d.join_random(level1_rank0));
    h.pump();
    EXPECT_TRUE(rd.saw("random join failed"));
    // Visible again but closed, so the second refusal can only come from the closed state.
    ASSERT_TRUE(c.set_room_visible(true) && c.set_room_open(false));
    h.pump();
    ASSERT_TRUE(d.join_random(level1_rank0));
    h.pump();
    // The count runs over the whole test: one failure for the hidden room and one for the closed
    // one.
    EXPECT_EQ(rd.count("random join failed"), 2);
    // A closed room also turns away a client that knows its name.
    ASSERT_TRUE(d.join_room(c.current_room()->name));
    h.pump();
    EXPECT_TRUE(rd.saw("join failed"));
    EXPECT_FALSE(d.in_room());
}

TEST_F(rooms_fixture, versions_never_share_a_room) {
    ASSERT_TRUE(h.connect(a, "0.1"));
    ASSERT_TRUE(h.connect(b, "0.2"));
    // The room has a free place, and b asks with the same properties and then the same name, so
    // the version is all that keeps them apart.
    ASSERT_TRUE(a.create_room("duel", 2, level1_rank0, lobby_keys));
    h.pump();
    ASSERT_TRUE(b.join_random(level1_rank0));
    h.pump();
    EXPECT_TRUE(rb.saw("random join failed"));
    ASSERT_TRUE(b.join_room("duel"));
    h.pump();
    EXPECT_TRUE(rb.saw("join failed"));
    EXPECT_EQ(a.player_count(), 1);
}

TEST_F(rooms_fixture, actors_count_from_one_and_nicks_travel) {
    a.set_nick("abc,57");
    b.set_nick("def,12");
    room_of({&a, &b});
    EXPECT_EQ(a.local_actor(), 1);
    EXPECT_EQ(b.local_actor(), 2);
    EXPECT_TRUE(ra.saw("player connected 2 def,12"));
    EXPECT_FALSE(rb.saw("player connected 1 abc,57"));  // only those already in hear of a newcomer
    // b learns of a from the player list it holds after joining, where the older actor comes
    // first, not from an event.
    ASSERT_EQ(b.current_room()->players.size(), 2u);
    EXPECT_EQ(b.current_room()->players[0].nick, "abc,57");
    EXPECT_EQ(b.current_room()->properties.at("ranking"), 0);
    EXPECT_EQ(b.current_room()->properties.at("level"), 1);
}

TEST_F(rooms_fixture, master_client_closes_a_third_player) {
    room_of({&a, &b, &c});
    ASSERT_TRUE(a.is_master_client());
    // Refused by the return value, before any message is pumped. 3 is c's actor number, because c
    // joined last.
    EXPECT_FALSE(b.close_connection(3));  // not the master client
    ASSERT_TRUE(a.close_connection(3));
    h.pump();
    EXPECT_TRUE(rc.saw("disconnected closed by the master client"));
    // Being closed ends c's connection altogether; it does not go back to the master server as
    // after leave_room().
    EXPECT_FALSE(c.connected());
    EXPECT_TRUE(ra.saw("player disconnected 3"));
    EXPECT_TRUE(rb.saw("player disconnected 3"));
    EXPECT_EQ(a.player_count(), 2);
    EXPECT_EQ(b.player_count(), 2);
}

TEST_F(rooms_fixture, master_client_passes_to_the_oldest_remaining_actor) {
    room_of({&a, &b, &c});
    EXPECT_TRUE(a.is_master_client());
    EXPECT_FALSE(b.is_master_client());
    ASSERT_TRUE(a.leave_room());
    h.pump();
    EXPECT_TRUE(b.is_master_client());
    EXPECT_FALSE(c.is_master_client());
    // With actor 1 gone, 2 is the lowest number left. When b leaves as well, the role moves on to
    // actor 3.
    EXPECT_TRUE(rc.saw("master changed 2"));
    EXPECT_EQ(c.current_room()->master_actor, 2);
    // The one who left is back on the master server.
    EXPECT_EQ(std::vector<std::string>(ra.events.end() - 2, ra.events.end()),
              (std::vector<std::string>{"left", "master"}));
    EXPECT_TRUE(a.connected_and_ready());
    ASSERT_TRUE(b.leave_room());
    h.pump();
    EXPECT_TRUE(c.is_master_client());
}

// Adds an int parameter to the fixture; the test uses it as an index into its table of rows.
class call_targets : public rooms_fixture, public ::testing::WithParamInterface<int> {};

TEST_P(call_targets, reach_the_right_clients) {
    struct row {
        call_target target;
        int sender;
        std::array<bool, 3> received;
    };
    // sender is an index into a, b and c, so its actor number is one higher. `all` includes the
    // sender and `others` leaves it out, while master_client reaches a even when a is the one
    // calling.
    const row rows[] = {
        {call_target::all, 1, {true, true, true}},
        {call_target::others, 1, {true, false, true}},
        {call_target::master_client, 1, {true, false, false}},
        {call_target::master_client, 0, {true, false, false}},
    };
    const row& r = rows[GetParam()];
    room_of({&a, &b, &c});
    room_client* clients[] = {&a, &b, &c};
    recorder* recs[] = {&ra, &rb, &rc};
    ASSERT_TRUE(clients[r.sender]->call(999, "exchangeinfo", r.target, {1}));
    h.pump();
    // For sender 1 this is "call 999 exchangeinfo from 2 1": actor 2 calls with the single
    // argument 1.
    std::string expected = "call 999 exchangeinfo from " + std::to_string(r.sender + 1) + " 1";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(recs[i]->saw(expected), r.received[i]) << "client " << i;
}

// The end of Range is exclusive, so this gives 0 to 3. It must match the number of rows in the
// test, or a row is skipped or read past the end.
INSTANTIATE_TEST_SUITE_P(rooms, call_targets, ::testing::Range(0, 4));

TEST_F(rooms_fixture, call_arguments_and_order_survive_the_trip) {
    room_of({&a, &b});
    ASSERT_TRUE(a.call(7, "playother", call_target::others, {services::net_vec3{1.5f, -2, 3}, 17}));
    ASSERT_TRUE(a.call(999, "loadwithinfo", call_target::others, {std::string("abc,57,3,11")}));
    ASSERT_TRUE(a.call(12, "changehealth", call_target::others, {2.5f}));
    ASSERT_TRUE(a.call(12, "lost", call_target::others));
    h.pump();
    ASSERT_EQ(rb.call_args.size(), 4u);
    EXPECT_EQ(std::get<services::net_vec3>(rb.call_args[0][0]), (services::net_vec3{1.5f, -2, 3}));
    EXPECT_EQ(std::get<int>(rb.call_args[0][1]), 17);
    EXPECT_EQ(std::get<std::string>(rb.call_args[1][0]), "abc,57,3,11");
    // 2.5 has an exact binary form, so a plain comparison of floats is enough.
    EXPECT_EQ(std::get<float>(rb.call_args[2][0]), 2.5f);
    // A call without arguments arrives with an empty list, so call_args and calls() stay in step.
    EXPECT_TRUE(rb.call_args[3].empty());
    auto calls = rb.calls();
    // 19 characters end inside the word "from", so the check does not depend on how the vector
    // argument is written out.
    EXPECT_EQ(calls[0].substr(0, 19), "call 7 playother fr");
    EXPECT_EQ(calls[3], "call 12 lost from 1");
}

TEST_F(rooms_fixture, at_the_games_send_rate_calls_still_arrive_all_and_in_order) {
    room_of({&a, &b});
    // Calls are made 60 times a second but sent 30 times, so about two of them share each send.
    a.set_send_rate(30);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(a.call(999, "positionplacement", call_target::others, {i}));
        h.advance(1.0 / 60);
    }
    // Three more send intervals, enough for the last calls to leave and arrive.
    h.advance(0.1);
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back("call 999 positionplacement from 1 " + std::to_string(i));
    EXPECT_EQ(rb.calls(), expected);
}

TEST_F(rooms_fixture, nothing_is_buffered_for_later_joiners) {
    room_of({&a, &b});
    ASSERT_TRUE(a.call(999, "exchangeinfo", call_target::all, {0}));
    // The call is delivered before c is even connected, so anything c records could only come from
    // a buffer.
    h.pump();
    ASSERT_TRUE(h.connect(c));
    ASSERT_TRUE(c.join_room("duel"));
    h.pump();
    EXPECT_TRUE(c.in_room());
    EXPECT_TRUE(rc.calls().empty());
}

TEST_F(rooms_fixture, instantiate_reaches_everyone_and_only_the_owner_destroys) {
    room_of({&a, &b});
    int v = a.instantiate("Karambit1", {1, 2, 3}, {0, 0.7071f, 0, 0.7071f}, 4321);
    // Created objects get numbers from 65536 up, well clear of the small scene view numbers such
    // as 999. The number is there at once, before any pump.
    ASSERT_GE(v, 1 << 16);
    h.pump();
    ASSERT_EQ(rb.instantiated.size(), 1u);
    const auto& got = rb.instantiated[0];
    EXPECT_EQ(got.view, v);
    EXPECT_EQ(got.owner, 1);
    EXPECT_EQ(got.template_name, "Karambit1");
    EXPECT_EQ(got.position, (services::net_vec3{1, 2, 3}));
    EXPECT_EQ(got.rotation, (services::net_quat{0, 0.7071f, 0, 0.7071f}));
    EXPECT_EQ(got.data, 4321);
    EXPECT_TRUE(ra.instantiated.empty());  // the creator made its own copy
    EXPECT_TRUE(a.is_mine(v));
    EXPECT_FALSE(b.is_mine(v));

    // b's attempt is refused on the spot, as the object belongs to a.
    EXPECT_FALSE(b.destroy(v));
    ASSERT_TRUE(a.destroy(v));
    h.pump();
    EXPECT_TRUE(rb.saw("destroy " + std::to_string(v)));
    // The owner gets no event for its own destroy, just as it got none for its own instantiate.
    EXPECT_FALSE(ra.saw("destroy " + std::to_string(v)));
}

TEST_F(rooms_fixture, ownership_moves_at_once_and_settles_everywhere) {
    room_of({&a, &b});
    // A scene view: the master client acts for it until someone takes it.
    EXPECT_TRUE(a.is_mine(999));
    EXPECT_FALSE(b.is_mine(999));
    ASSERT_TRUE(b.request_ownership(999));
    EXPECT_TRUE(b.is_mine(999));  // granted without waiting
    h.pump();
    EXPECT_FALSE(a.is_mine(999));
    EXPECT_EQ(a.owner_of(999), 2);

    // Once a view is taken, or an object created, it is not another member's to take: the server
    // refuses, the asker settles back to the real owner, and only that owner streams or destroys it.
    ASSERT_TRUE(a.request_ownership(999));
    // The true result above means only that the request was made; the server's refusal arrives
    // with this pump.
    h.pump();
    EXPECT_EQ(a.owner_of(999), 2);
    EXPECT_FALSE(a.is_mine(999));
    int v = a.instantiate("Bayonet1", {}, {}, 0);
    h.pump();
    // The same for a created object: it has an owner from the start, so b cannot take it even as
    // the first to ask.
    ASSERT_TRUE(b.request_ownership(v));
    h.pump();
    EXPECT_EQ(a.owner_of(v), 1);
    EXPECT_EQ(b.owner_of(v), 1);
    EXPECT_FALSE(b.destroy(v));
    ASSERT_TRUE(a.destroy(v));
    h.pump();
    EXPECT_TRUE(rb.saw("destroy " + std::to_string(v)));
}

TEST_F(rooms_fixture, a_leavers_objects_are_destroyed_and_borrowed_views_return) {
    room_of({&a, &b});
    int v1 = a.instantiate("Bayonet1", {}, {}, 0);
    int v2 = a.instantiate("Bayonet1", {}, {}, 0);
    ASSERT_NE(v1, v2);
    ASSERT_TRUE(a.request_ownership(5));
    h.pump();
    ASSERT_EQ(rb.instantiated.size(), 2u);
    ASSERT_TRUE(a.leave_room());
    h.pump();
    EXPECT_TRUE(rb.saw("destroy " + std::to_string(v1)));
    EXPECT_TRUE(rb.saw("destroy " + std::to_string(v2)));
    // Owner 0 means that no member holds the view, so it is again up to the master client.
    EXPECT_TRUE(rb.saw("owner 5 0"));
    EXPECT_TRUE(b.is_mine(5));  // b is master now, so the scene view is its to run
}

TEST_F(rooms_fixture, a_late_joiner_gets_a_copy_of_existing_objects) {
    room_of({&a, &b});
    int v = a.instantiate("Tomahawk1", {4, 5, 6}, {}, 9);
    // Ownership of a scene view is also part of what a newcomer must be told: c was not in the
    // room when a took view 3.
    ASSERT_TRUE(a.request_ownership(3));
    h.pump();
    ASSERT_TRUE(h.connect(c));
    ASSERT_TRUE(c.join_room("duel"));
    h.pump();
    // Exactly one copy, under the number and with the data that a gave it, so later messages about
    // the view match on every client.
    ASSERT_EQ(rc.instantiated.size(), 1u);
    EXPECT_EQ(rc.instantiated[0].view, v);
    EXPECT_EQ(rc.instantiated[0].data, 9);
    EXPECT_EQ(c.owner_of(3), 1);
}

TEST_F(rooms_fixture, state_streams_reach_the_others_never_the_sender) {
    room_of({&a, &b, &c});
    int v = a.instantiate("Bayonet1", {}, {}, 0);
    float x = 0;
    for (auto* cl : {&a, &b, &c}) cl->set_stream_rate(30);
    // Writes one state per stream tick. x counts the writes and travels as the first value, which
    // lets the test tell the newest state from older ones.
    a.on_stream_tick = [&] {
        x += 1;
        float pose[7] = {x, 0, 0, 0, 0, 0, 1};
        a.write_state(v, pose);
    };
    // b does not own the view, so its write is refused and adds nothing to the counts below.
    EXPECT_FALSE(b.write_state(v, std::vector<float>{1, 2, 3}));
    h.pump();
    h.advance(1.0);
    EXPECT_TRUE(ra.states.empty());
    // One second at 30 ticks gives about 30 states; the bounds allow two either way for ticks at
    // the edges.
    ASSERT_GE(rb.states.size(), 28u);
    ASSERT_LE(rb.states.size(), 32u);
    EXPECT_EQ(rb.states.back().size(), 7u);
    // The last state received is the last one written, so none is still under way.
    EXPECT_EQ(rb.states.back()[0], x);
    EXPECT_EQ(rc.states.size(), rb.states.size());
}

TEST_F(rooms_fixture, held_messages_wait_for_the_scene_load) {
    room_of({&a, &b});
    b.set_hold(true);
    ASSERT_TRUE(a.call(999, "continueload", call_target::others));
    // Sent to a different target than the first, so the hold is tested for both kinds of call.
    ASSERT_TRUE(a.call(999, "continueloadall", call_target::all));
    h.pump();
    h.advance(0.5);
    // Neither pumping nor time lets a held call through; only set_hold(false) does, and then in
    // the order sent.
    EXPECT_TRUE(rb.calls().empty());
    b.set_hold(false);
    h.pump();
    EXPECT_EQ(rb.calls(), (std::vector<std::string>{"call 999 continueload from 1", "call 999 continueloadall from 1"}));
}

TEST_F(rooms_fixture, a_hold_set_by_a_callback_stops_the_batch_there) {
    room_of({&a, &b});
    // Keeps the recorder's callback, which the new one below calls first, so "loadscene" itself is
    // still recorded.
    auto record = b.on_call;
    b.on_call = [&](int view, int sender, const std::string& method, const services::call_args& args) {
        record(view, sender, method, args);
        if (method == "loadscene") b.set_hold(true);
    };
    ASSERT_TRUE(a.call(999, "loadscene", call_target::others));
    ASSERT_TRUE(a.call(999, "afterload", call_target::others));
    // Both calls are waiting by now, so the hold has to take effect between two messages of the
    // same pump.
    h.pump();
    EXPECT_EQ(rb.calls().size(), 1u);
    b.set_hold(false);
    h.pump();
    EXPECT_EQ(rb.calls().back(), "call 999 afterload from 1");
}

TEST_F(rooms_fixture, a_vanished_client_is_reported_after_the_peer_timeout) {
    room_of({&a, &b});
    // b goes without a goodbye, so the server can tell only from the silence. The checks at 4.0
    // and 5.5 seconds put the timeout between them.
    b.vanish();
    h.advance(4.0);
    EXPECT_FALSE(ra.saw("player disconnected 2"));
    h.advance(1.5);
    EXPECT_TRUE(ra.saw("player disconnected 2"));
    EXPECT_EQ(a.player_count(), 1);
}

TEST_F(rooms_fixture, a_client_that_says_goodbye_is_reported_at_once) {
    room_of({&a, &b});
    b.disconnect();
    // A goodbye needs no timeout, so no advance() is called here.
    h.pump();
    EXPECT_TRUE(ra.saw("player disconnected 2"));
    EXPECT_TRUE(rb.saw("disconnected disconnected by the client"));
    EXPECT_FALSE(b.connected());
}

TEST_F(rooms_fixture, clients_notice_a_silent_server) {
    room_of({&a, &b});
    // Only the server stops; the clients go on and have to notice the silence themselves, again
    // between 4.0 and 5.5 seconds.
    h.server_running = false;
    h.advance(4.0);
    EXPECT_TRUE(a.connected());
    h.advance(1.5);
    EXPECT_TRUE(ra.saw("disconnected timeout"));
    EXPECT_TRUE(rb.saw("disconnected timeout"));
    // Losing the connection also takes the client out of its room.
    EXPECT_FALSE(a.in_room());
    EXPECT_FALSE(a.connected_and_ready());
}

TEST_F(rooms_fixture, join_of_a_vanished_room_fails) {
    ASSERT_TRUE(h.connect(a) && h.connect(b));
    ASSERT_TRUE(a.create_room("gone", 2, level1_rank0, lobby_keys));
    h.pump();
    // a was the only member, and the room goes with its last one.
    ASSERT_TRUE(a.leave_room());
    h.pump();
    ASSERT_TRUE(b.join_room("gone"));
    h.pump();
    EXPECT_TRUE(rb.saw("join failed"));
    // A failed join leaves b ready, free to ask for another room.
    EXPECT_TRUE(b.connected_and_ready());
}

TEST_F(rooms_fixture, shared_clock_is_the_servers_on_every_client) {
    // Each client's own clock is far from the server's; the estimate must remove the difference.
    room_harness hh;
    // When the harness clock stands at 1000, x reads 5 and y reads 77777, so x has to add 995 and
    // y has to take off 76777. Both advance at the server's pace.
    double a_clock = 5.0, b_clock = 77777.0;
    auto& x = hh.add_client([&] { return hh.clock.now - 1000 + a_clock; });
    auto& y = hh.add_client([&] { return hh.clock.now - 1000 + b_clock; });
    ASSERT_TRUE(hh.connect(x) && hh.connect(y));
    EXPECT_DOUBLE_EQ(x.time(), hh.clock.now);
    EXPECT_DOUBLE_EQ(y.time(), hh.clock.now);
    hh.advance(2.5);
    EXPECT_DOUBLE_EQ(x.time(), y.time());
    EXPECT_DOUBLE_EQ(x.time(), hh.clock.now);
    // With a round trip of 0 ms there is no travel time to estimate, which is why the times can be
    // compared this closely.
    EXPECT_EQ(x.ping_ms(), 0);
}

}  // namespace

namespace {

// With several serving threads the kernel spreads clients over sockets; a room still spans them.
TEST(rooms_threads, a_room_spans_the_servers_threads) {
    rooms::config cfg;
    cfg.threads = 4;
    room_harness h(cfg);
    ASSERT_TRUE(h.started());
    std::vector<room_client*> cs;
    std::vector<std::unique_ptr<recorder>> rs;
    for (int i = 0; i < 6; ++i) {
        cs.push_back(&h.add_client());
        rs.push_back(std::make_unique<recorder>(*cs.back()));
        ASSERT_TRUE(h.connect(*cs.back()));
    }
    ASSERT_TRUE(cs[0]->create_room("wide", 6, {}, {}));
    h.pump();
    // These five joins go out before a single pump, unlike in room_of(), so their order at the
    // server is not fixed.
    for (int i = 1; i < 6; ++i) ASSERT_TRUE(cs[i]->join_room("wide"));
    h.pump();
    for (auto* c : cs) ASSERT_EQ(c->player_count(), 6);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(cs[i]->call(999, "hello", call_target::others, {i}));
    h.pump();
    // Each of the six calls once to the others, so everyone hears five.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rs[i]->count("call 999 hello"), 5) << "client " << i;
    // Joins that went through different threads may have been numbered in any order.
    std::string gone = "player disconnected " + std::to_string(cs[5]->local_actor());
    cs[5]->vanish();
    // Six seconds is past the peer timeout, so the remaining five must all have been told,
    // whichever thread serves them.
    h.advance(6);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(rs[i]->saw(gone)) << "client " << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cs[i]->player_count(), 5);
}

}  // namespace
