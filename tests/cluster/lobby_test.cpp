// The lobby and its game nodes: searches are placed on the least loaded live node and the client
// follows the lobby's redirect there without the game noticing; leaving comes back to the lobby; a
// node that dies drops its players and takes no more rooms; nodes admit only the lobby's tickets.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "cluster_harness.h"
#include "recorder.h"
#include "rooms_generated.h"
#include "ticket.h"

namespace {

namespace w = rooms::wire;
using cluster_test::cluster_harness;
using rooms_test::recorder;
using services::room_client;

// The two maps differ in level only, so a test that needs separate searches changes that one value
// and keeps ranking equal.
const std::map<std::string, int> level1{{"level", 1}, {"ranking", 0}};
const std::map<std::string, int> level2{{"level", 2}, {"ranking", 0}};
const std::vector<std::string> lobby_keys{"level", "ranking"};

// The game's search: join at random, and create a two-player room when none fits.
void search(room_client& c, const std::map<std::string, int>& props) {
    // A recorder may already listen on this callback. The earlier handler is kept and called
    // first, so a failed search still shows up in the recorded events before the room is created.
    auto before = c.on_random_join_failed;
    // The callback runs in a later pump, after search has returned, so the properties and the
    // earlier handler are captured by copy. The client is captured by reference and has to outlive
    // the callback; the harness owns it.
    c.on_random_join_failed = [&c, props, before](const std::string& why) {
        if (before) before(why);
        c.create_room("", 2, props, lobby_keys);
    };
    // A fatal assertion in a helper returns from the helper alone, not from the test that called
    // it, so callers pump and then check in_room themselves.
    ASSERT_TRUE(c.join_random(props));
}

// Counts whole lines that are equal, not lines that contain the text: "connected" does not count
// "disconnected timeout".
size_t count(const recorder& r, const std::string& line) {
    return static_cast<size_t>(std::count(r.events.begin(), r.events.end(), line));
}

// A peer that speaks the protocol by hand, to any server of the cluster.
class raw_peer {
  public:
    // From `source` (any 127.x.y.z), or the loopback address.
    raw_peer(cluster_harness& h, int port, const char* source = nullptr) : h_(h) {
        // The address is zeroed, so its port is 0 and the system picks a free one when a source is
        // given.
        ENetAddress at{};
        if (source) enet_address_set_host_ip(&at, source);
        // Without a source the host is created with no address to bind. It has room for one peer
        // and two channels, and the zeros leave the bandwidth unlimited.
        host_ = enet_host_create(source ? &at : nullptr, 1, 2, 0, 0);
        ENetAddress addr{};
        enet_address_set_host(&addr, "127.0.0.1");
        addr.port = static_cast<enet_uint16>(port);
        peer_ = enet_host_connect(host_, &addr, 2, 0);
        // The poller holds this object's address, so the peer must stay where it was built, and
        // the destructor has to take the poller out before the host goes. The pump that follows
        // completes the handshake, after which `up` tells whether the server answered.
        h.extra_pollers.push_back([this] { return service(); });
        h.pump();
    }
    ~raw_peer() {
        // This empties the whole list, so peers created earlier are no longer served once one peer
        // is destroyed. From then on only what they have already stored, such as a redirect and
        // its ticket, can be used.
        h_.extra_pollers.clear();
        // The immediate form sends the disconnect at once without waiting for an event, which
        // suits a host about to be destroyed. A peer that never connected, or was already closed,
        // has nobody to notify.
        if (peer_ && up) enet_peer_disconnect_now(peer_, 0);
        enet_host_destroy(host_);
    }
    // ENet copies the bytes, so the builder may die after the call. Because this pumps until the
    // traffic is quiet, the answer has already gone through service when it returns, and tests
    // read `last` and `reason` on the next line.
    void send(flatbuffers::FlatBufferBuilder& fbb) {
        enet_peer_send(peer_, 0,
                       enet_packet_create(fbb.GetBufferPointer(), fbb.GetSize(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host_);
        h_.pump();
    }
    void hello(uint32_t redirect_version = w::redirect_protocol_version) {
        flatbuffers::FlatBufferBuilder fbb;
        auto b = w::CreatehelloDirect(fbb, w::protocol_version, "0.1", "raw", 0, redirect_version);
        fbb.Finish(w::Createmessage(fbb, w::body_hello, b.Union()), w::messageIdentifier());
        send(fbb);
    }
    // A null ticket leaves the field out of the message, which is a different case from a ticket
    // that is present but wrong.
    void join(const std::string& room, const std::vector<uint8_t>* ticket) {
        flatbuffers::FlatBufferBuilder fbb;
        auto b = w::Createjoin_roomDirect(fbb, room.c_str(), ticket);
        fbb.Finish(w::Createmessage(fbb, w::body_join_room, b.Union()), w::messageIdentifier());
        send(fbb);
    }
    // At a lobby this is called without a ticket and earns a redirect; at a game node the ticket
    // from that redirect goes along with the room's name.
    void create(const std::string& room, const std::vector<uint8_t>* ticket) {
        flatbuffers::FlatBufferBuilder fbb;
        auto b = w::Createcreate_roomDirect(fbb, room.c_str(), 2, nullptr, nullptr, ticket);
        fbb.Finish(w::Createmessage(fbb, w::body_create_room, b.Union()), w::messageIdentifier());
        send(fbb);
    }
    // Handles what has arrived without waiting and returns the number of events. The harness adds
    // that to its own count, so a non-zero result keeps the pump going for further rounds.
    int service() {
        ENetEvent ev;
        int n = 0;
        while (host_ && enet_host_service(host_, &ev, 0) > 0) {
            ++n;
            if (ev.type == ENET_EVENT_TYPE_CONNECT) up = true;
            // `up` is also false before the first connection, so `closed` records separately that
            // a disconnect was seen.
            if (ev.type == ENET_EVENT_TYPE_DISCONNECT) up = false, closed = true;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                // The message is a view into the packet's bytes. Strings and the ticket are
                // therefore copied into members before the packet is destroyed below.
                auto* m = w::Getmessage(ev.packet->data);
                last = m->body_type();
                // Only the type of the newest message is kept, while `reason` and the redirect
                // fields stay as they were until a message of their own kind replaces them.
                switch (last) {
                    case w::body_refused:
                        reason = m->body_as_refused()->reason()->str();
                        break;
                    case w::body_join_failed:
                        reason = m->body_as_join_failed()->reason()->str();
                        break;
                    case w::body_create_failed:
                        reason = m->body_as_create_failed()->reason()->str();
                        break;
                    case w::body_redirect: {
                        auto* r = m->body_as_redirect();
                        redirect_port = static_cast<int>(r->port());
                        redirect_room = r->room()->str();
                        ticket.assign(r->ticket()->begin(), r->ticket()->end());
                        break;
                    }
                    default:
                        break;
                }
                enet_packet_destroy(ev.packet);
            }
        }
        if (host_) enet_host_flush(host_);
        return n;
    }
    bool up = false, closed = false;
    w::body last = w::body_NONE;
    std::string reason;
    // The last redirect's node port, room and ticket.
    int redirect_port = 0;
    std::string redirect_room;
    std::vector<uint8_t> ticket;

  private:
    cluster_harness& h_;
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
};

// Runs each test once for each value of the parameter: false keeps the directory in memory, true
// keeps it in Redis.
class lobby_fixture : public ::testing::TestWithParam<bool> {
  protected:
    // Declared first because the clients come from it and the recorders attach to those clients;
    // the recorders are then also destroyed before it. The harness keeps clients behind pointers,
    // so these references hold while more are added.
    cluster_harness h{GetParam()};
    room_client& a = h.add_client();
    room_client& b = h.add_client();
    recorder ra{a}, rb{b};

    void SetUp() override { ASSERT_TRUE(h.started); }

    // Leaves x and y together in one room. The first search is pumped to its end before the second
    // starts, so x creates the room and is its player 1 and master, and y finds it waiting.
    // Searches started together could each find nothing and create a room of their own.
    void pair(room_client& x, room_client& y, const std::map<std::string, int>& props = level1) {
        ASSERT_TRUE(h.connect(x));
        ASSERT_TRUE(h.connect(y));
        search(x, props);
        h.pump();
        ASSERT_TRUE(x.in_room());
        search(y, props);
        h.pump();
        ASSERT_TRUE(y.in_room());
        ASSERT_EQ(x.current_room()->name, y.current_room()->name);
    }
};

TEST_P(lobby_fixture, a_search_is_placed_on_a_game_node_and_the_game_sees_one_join) {
    pair(a, b);
    std::string node = h.node_of(a);
    EXPECT_TRUE(node == "g1" || node == "g2") << node;
    // The redirect is invisible: one connection, one master server, one join, and nothing lost.
    EXPECT_EQ(ra.events, (std::vector<std::string>{"connected", "master", "random join failed", "joined",
                                                   "player connected 2 "}));
    // No failed random join here: a's room was already waiting when b searched.
    EXPECT_EQ(rb.events, (std::vector<std::string>{"connected", "master", "joined"}));
    EXPECT_EQ(a.player_count(), 2);
    EXPECT_TRUE(a.is_master_client());
    EXPECT_EQ(a.current_room()->properties, level1);

    // The room is the node's: calls and states travel there, the clock is the node's.
    a.call(999, "exchangeinfo", services::call_target::others, {7, std::string("x")});
    h.pump();
    EXPECT_EQ(rb.events.back(), "call 999 exchangeinfo from 1 7 'x'");
    EXPECT_NEAR(a.time(), b.time(), 1e-6);
    EXPECT_TRUE(h.lobby->rooms->stats().rooms == 0);
    // One room, not two: both clients were sent to the same node and the same room.
    EXPECT_EQ(h.node(node).rooms->stats().rooms, 1u);
}

TEST_P(lobby_fixture, searches_on_other_maps_meet_other_players_only) {
    room_client& c = h.add_client();
    room_client& d = h.add_client();
    pair(a, b, level1);
    pair(c, d, level2);
    EXPECT_NE(a.current_room()->name, c.current_room()->name);
    EXPECT_EQ(c.current_room()->name, d.current_room()->name);
}

TEST_P(lobby_fixture, new_rooms_go_to_the_least_loaded_live_node) {
    // Placements in one burst, before any node reports its new load, still spread.
    std::vector<room_client*> cs;
    for (int i = 0; i < 4; ++i) cs.push_back(&h.add_client());
    for (auto* c : cs) ASSERT_TRUE(h.connect(*c));
    // The four requests go out before any pump, and pumping does not move the clock. By reported
    // load alone both nodes would look empty for all four; the even split of 2 and 2 shows that
    // the lobby also counts what it has just placed.
    for (auto* c : cs) ASSERT_TRUE(c->create_room("", 2, level1, lobby_keys));
    h.pump();
    std::map<std::string, int> per_node;
    for (auto* c : cs) {
        ASSERT_TRUE(c->in_room());
        ++per_node[h.node_of(*c)];
    }
    EXPECT_EQ(per_node, (std::map<std::string, int>{{"g1", 2}, {"g2", 2}}));

    // Once the nodes report, the reported load decides: a third node, empty, takes the next rooms.
    h.add(rooms::server_role::game, "g3");
    // Time for a heartbeat from each node. g1 and g2 then have two rooms each and g3 has none,
    // which leaves one least loaded choice for the next room.
    h.advance(1.5);
    room_client& e = h.add_client();
    ASSERT_TRUE(h.connect(e));
    ASSERT_TRUE(e.create_room("", 2, level1, lobby_keys));
    h.pump();
    ASSERT_TRUE(e.in_room());
    EXPECT_EQ(h.node_of(e), "g3");
}

TEST_P(lobby_fixture, leaving_the_room_comes_back_to_the_lobby) {
    pair(a, b);
    ASSERT_TRUE(a.leave_room());
    h.pump();
    // Compares the last two events only, because pairing has already recorded others before them.
    EXPECT_EQ(std::vector<std::string>(ra.events.end() - 2, ra.events.end()),
              (std::vector<std::string>{"left", "master"}));
    EXPECT_EQ(std::vector<std::string>(rb.events.end() - 2, rb.events.end()),
              (std::vector<std::string>{"player disconnected 1", "master changed 2"}));
    // The way back to the lobby is a change of server, yet the game must see neither a second
    // connection nor a lost one.
    EXPECT_EQ(count(ra, "connected"), 1u);
    EXPECT_EQ(count(ra, "disconnected"), 0u);
    // Back at the lobby: the next search is the lobby's again and finds b's room.
    ASSERT_TRUE(a.connected_and_ready());
    // b is alone in its room with one seat free and the same properties, so this search should
    // join and not create.
    search(a, level1);
    h.pump();
    ASSERT_TRUE(a.in_room());
    EXPECT_EQ(a.current_room()->name, b.current_room()->name);
    EXPECT_EQ(count(ra, "joined"), 2u);
}

TEST_P(lobby_fixture, a_room_filled_on_the_way_sends_the_search_back_to_create) {
    room_client& c = h.add_client();
    recorder rc{c};
    ASSERT_TRUE(h.connect(a));
    ASSERT_TRUE(h.connect(b));
    ASSERT_TRUE(h.connect(c));
    search(a, level1);
    h.pump();
    ASSERT_TRUE(a.in_room());
    // Both find a's room with one seat; the node seats whoever arrives first.
    search(b, level1);
    // No pump between the two searches, so the lobby answers c before b has taken the seat. The
    // pump polls clients in the order they were added, which puts b ahead of c.
    search(c, level1);
    h.pump();
    ASSERT_TRUE(b.in_room());
    ASSERT_TRUE(c.in_room());
    EXPECT_EQ(a.current_room()->name, b.current_room()->name);
    EXPECT_NE(c.current_room()->name, a.current_room()->name);
    EXPECT_EQ(c.player_count(), 1);
    // The node's refusal of the full room reaches the game as an ordinary failed random join,
    // once, and that is what makes the search create a room.
    EXPECT_EQ(rc.events, (std::vector<std::string>{"connected", "master", "random join failed", "joined"}));
}

TEST_P(lobby_fixture, a_dead_node_drops_its_players_and_takes_no_more_rooms) {
    pair(a, b);
    std::string dead = h.node_of(a);
    std::string alive = dead == "g1" ? "g2" : "g1";
    // The server object and its socket stay, but the pump skips it. Nothing tells the clients that
    // it is gone, so they find out by timeout, unlike a node that is shut down.
    h.node(dead).running = false;

    // The players meet the disconnect path they already have, once each.
    h.advance(6);
    EXPECT_EQ(ra.events.back(), "disconnected timeout");
    EXPECT_EQ(rb.events.back(), "disconnected timeout");
    EXPECT_FALSE(a.connected());

    // Within a few seconds the lobby no longer counts the node; the next search lands on the other.
    h.outlive_silent_nodes();
    auto live = h.directory->live_nodes();
    // The lobby is not listed among the live nodes: two game nodes less the dead one leave one.
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].id, alive);
    // Both clients were disconnected, so they can go through connecting and searching again from
    // the start.
    pair(a, b);
    EXPECT_EQ(h.node_of(a), alive);
}

TEST_P(lobby_fixture, a_node_stopped_on_purpose_is_gone_from_the_directory_at_once) {
    pair(a, b);
    std::string node = h.node_of(a);
    // Destroying the room server is the orderly stop. The entry left with a null pointer has to be
    // erased before the next pump, which would call service through it.
    for (auto& s : h.servers)
        if (s->name == node) s->rooms.reset();
    std::erase_if(h.servers, [](auto& s) { return !s->rooms; });
    h.pump();
    // The reason is a closed connection and not a timeout: the node told its clients as it
    // stopped.
    EXPECT_EQ(ra.events.back(), "disconnected connection closed");
    // The clock has not moved since the stop, so the node was taken out of the directory by its
    // own shutdown and not by its entry expiring.
    EXPECT_EQ(h.directory->live_nodes().size(), 1u);
    EXPECT_FALSE(h.directory->find_room(a.current_room() ? a.current_room()->name : "x"));
}

TEST_P(lobby_fixture, with_no_live_node_a_create_fails_and_says_why) {
    std::string why;
    a.on_create_room_failed = [&](const std::string& r) { why = r; };
    for (auto& s : h.servers)
        if (s.get() != h.lobby) s->running = false;
    // The nodes count as live until their last heartbeat is too old, so the wait comes before the
    // request.
    h.outlive_silent_nodes();
    ASSERT_TRUE(h.connect(a));
    ASSERT_TRUE(a.create_room("", 2, level1, lobby_keys));
    h.pump();
    EXPECT_FALSE(a.in_room());
    EXPECT_EQ(why, "no game node available");
    // A failed create leaves the client at the lobby, ready to try again.
    EXPECT_TRUE(a.connected_and_ready());
}

TEST_P(lobby_fixture, a_room_is_joined_by_name_through_the_lobby) {
    ASSERT_TRUE(h.connect(a));
    ASSERT_TRUE(h.connect(b));
    ASSERT_TRUE(a.create_room("duel", 2, level1, lobby_keys));
    h.pump();
    ASSERT_TRUE(a.in_room());
    EXPECT_EQ(a.current_room()->name, "duel");
    std::string why;
    room_client& c = h.add_client();
    c.on_create_room_failed = [&](const std::string& r) { why = r; };
    ASSERT_TRUE(h.connect(c));
    ASSERT_TRUE(c.create_room("duel", 2, level1, lobby_keys));
    h.pump();
    EXPECT_EQ(why, "name taken");
    // c's refused create must have left a's room as it was, with its second seat free for b.
    ASSERT_TRUE(b.join_room("duel"));
    h.pump();
    ASSERT_TRUE(b.in_room());
    EXPECT_EQ(b.player_count(), 2);
    why.clear();
    c.on_join_failed = [&](const std::string& r) { why = r; };
    // a and b fill both seats, so the name is found but there is no place for c.
    ASSERT_TRUE(c.join_room("duel"));
    h.pump();
    EXPECT_EQ(why, "room full");
    ASSERT_TRUE(c.join_room("nowhere"));
    h.pump();
    EXPECT_EQ(why, "room does not exist");
}

TEST_P(lobby_fixture, game_nodes_admit_only_the_lobbys_tickets_for_the_room) {
    pair(a, b);
    // Frees a seat, so the refusals below can come only from the tickets and the good ticket at
    // the end has somewhere to go.
    ASSERT_TRUE(b.leave_room());
    h.pump();
    std::string room = a.current_room()->name;
    std::string node = h.node_of(a);
    std::string other = node == "g1" ? "g2" : "g1";
    // Built from the secret the servers share, so tickets issued here pass as the lobby's own. The
    // forger's key differs in nothing but its secret.
    auto key = *rooms::ticket_key::from_secret(cluster_test::test_secret);
    auto forger = *rooms::ticket_key::from_secret("not the cluster's secret, but long");
    // The nodes check expiry against this same wall clock, which stands still while pumping: 5
    // seconds ahead stays valid through all the rows, and half a second back has already expired.
    double soon = h.clock.wall + 5;
    // The rows with a well-formed ticket each differ from the good one in a single respect (key,
    // expiry, room or node), so the reason given shows which check refused it.
    struct row {
        const char* what;
        std::vector<uint8_t> ticket;
        bool present;
        const char* reason;
    } rows[] = {
        {"no ticket", {}, false, "no ticket"},
        {"forged", rooms::issue_ticket(forger, {node, room, false, soon, "127.0.0.1"}), true,
         "not signed by the lobby"},
        {"expired", rooms::issue_ticket(key, {node, room, false, h.clock.wall - 0.5, "127.0.0.1"}), true,
         "expired"},
        {"another room", rooms::issue_ticket(key, {node, room + "x", false, soon, "127.0.0.1"}), true,
         "another room"},
        {"another node", rooms::issue_ticket(key, {other, room, false, soon, "127.0.0.1"}), true,
         "another node"},
        {"garbage", std::vector<uint8_t>(40, 0xab), true, "not signed by the lobby"},
    };
    for (auto& r : rows) {
        // A fresh peer for each row, so `last` and `reason` cannot be left over from the row
        // before.
        raw_peer p(h, h.node(node).rooms->port());
        p.hello();
        p.join(room, r.present ? &r.ticket : nullptr);
        EXPECT_EQ(p.last, w::body_join_failed) << r.what;
        EXPECT_NE(p.reason.find(r.reason), std::string::npos) << r.what << ": " << p.reason;
    }
    // Nobody got in, and a's room never heard of them.
    EXPECT_EQ(a.player_count(), 1);
    // b's leaving is still the last thing a heard, so no refused peer was announced to the room,
    // even briefly.
    EXPECT_EQ(ra.events.back(), "player disconnected 2");

    // Creating needs a ticket that says so; a join ticket for a fresh name creates nothing.
    raw_peer p(h, h.node(node).rooms->port());
    p.hello();
    auto join_only = rooms::issue_ticket(key, {node, "fresh", false, soon, "127.0.0.1"});
    // The key, node, room, expiry and address of this ticket are all right; the false in it, which
    // withholds creating, is the one ground for refusal.
    p.create("fresh", &join_only);
    EXPECT_EQ(p.last, w::body_create_failed);
    EXPECT_NE(p.reason.find("does not allow creating"), std::string::npos) << p.reason;
    EXPECT_FALSE(h.directory->find_room("fresh"));

    // The one good ticket gets in.
    auto good = rooms::issue_ticket(key, {node, room, false, soon, "127.0.0.1"});
    // Sent on the same connection as the refused create, which shows that a refusal does not end
    // the connection.
    p.join(room, &good);
    EXPECT_EQ(p.last, w::body_joined_room);
    EXPECT_EQ(a.player_count(), 2);
}

TEST_P(lobby_fixture, a_ticket_admits_only_the_client_it_was_issued_to_and_only_once) {
    // A client asks the lobby for a room and gets its ticket.
    raw_peer asker(h, h.lobby->rooms->port());
    asker.hello();
    // Without a ticket, at the lobby: the answer is a redirect that carries the room's name, the
    // node's port and a ticket that allows creating.
    asker.create("", nullptr);
    ASSERT_EQ(asker.last, w::body_redirect);
    ASSERT_GT(asker.redirect_port, 0);
    std::string room = asker.redirect_room;
    // Another client that saw the ticket go by presents it first, from its own address.
    {
        raw_peer thief(h, asker.redirect_port, "127.0.0.2");
        // If the second loopback address could not connect, the create would fail for the wrong
        // reason, so the connection is checked first.
        ASSERT_TRUE(thief.up);
        thief.hello();
        thief.create(room, &asker.ticket);
        EXPECT_EQ(thief.last, w::body_create_failed);
        EXPECT_NE(thief.reason.find("issued to another client"), std::string::npos) << thief.reason;
    }
    // The refused attempt made no room. Nor did it use the ticket up, as the next peer shows by
    // getting in with it.
    EXPECT_FALSE(h.directory->find_room(room));
    // The client it was issued to gets in with it.
    raw_peer holder(h, asker.redirect_port);
    holder.hello();
    holder.create(room, &asker.ticket);
    EXPECT_EQ(holder.last, w::body_joined_room);
    // Once: the same ticket again, even from the holder's address, admits nobody.
    raw_peer again(h, asker.redirect_port);
    again.hello();
    again.create(room, &asker.ticket);
    EXPECT_EQ(again.last, w::body_create_failed);
    EXPECT_NE(again.reason.find("already used"), std::string::npos) << again.reason;
    // Using the ticket to create also spends it for joining, although the room now exists.
    again.join(room, &asker.ticket);
    EXPECT_EQ(again.last, w::body_join_failed);
    EXPECT_NE(again.reason.find("already used"), std::string::npos) << again.reason;
}

TEST_P(lobby_fixture, searches_at_a_game_node_are_sent_to_the_lobby) {
    raw_peer p(h, h.node("g1").rooms->port());
    p.hello();
    flatbuffers::FlatBufferBuilder fbb;
    auto b = w::Createjoin_randomDirect(fbb, nullptr, 0);
    fbb.Finish(w::Createmessage(fbb, w::body_join_random, b.Union()), w::messageIdentifier());
    p.send(fbb);
    // The node answers with a plain failure; it neither searches its own rooms nor sends a
    // redirect, which would have left body_redirect here.
    EXPECT_EQ(p.last, w::body_random_join_failed);
}

TEST_P(lobby_fixture, a_lobby_refuses_clients_that_follow_no_redirect_or_another_version) {
    // 0 stands for a client that follows no redirects and 2 for one that follows a different
    // version; the lobby wants 1.
    for (uint32_t v : {0u, 2u}) {
        raw_peer p(h, h.lobby->rooms->port());
        p.hello(v);
        // The closing message comes last, and service stores no reason for it, so the text checked
        // next was brought by a message before it.
        EXPECT_EQ(p.last, w::body_closed) << v;
        EXPECT_NE(p.reason.find("redirect version 1"), std::string::npos) << p.reason;
        EXPECT_NE(p.reason.find(v ? "follows version 2" : "follows none"), std::string::npos) << p.reason;
        EXPECT_TRUE(p.closed);
    }
}

// A lobby of a later protocol, by hand: it welcomes the client and redirects with version 2.
class future_lobby {
  public:
    // Port 0 lets the system choose. If the host does not report the chosen port, it is read from
    // the socket, where it is in network byte order and has to be converted.
    future_lobby() {
        ENetAddress addr{};
        enet_address_set_host(&addr, "127.0.0.1");
        addr.port = 0;
        host = enet_host_create(&addr, 4, 2, 0, 0);
        port = host->address.port;
        if (port == 0) {
            sockaddr_in sin{};
            socklen_t len = sizeof sin;
            getsockname(host->socket, reinterpret_cast<sockaddr*>(&sin), &len);
            port = ntohs(sin.sin_port);
        }
    }
    ~future_lobby() { enet_host_destroy(host); }
    int service() {
        ENetEvent ev;
        int n = 0;
        while (enet_host_service(host, &ev, 0) > 0) {
            ++n;
            // Connects and disconnects count as traffic but carry no packet and need no answer.
            if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
            // The type is copied out first, because the message cannot be read once its packet is
            // destroyed.
            auto type = w::Getmessage(ev.packet->data)->body_type();
            enet_packet_destroy(ev.packet);
            flatbuffers::FlatBufferBuilder fbb;
            if (type == w::body_hello) {
                auto b = w::CreatewelcomeDirect(fbb, w::protocol_version, "later", 0, 0);
                fbb.Finish(w::Createmessage(fbb, w::body_welcome, b.Union()), w::messageIdentifier());
            } else if (type == w::body_join_random) {
                std::vector<uint8_t> t(40, 1);
                // The version, 2, is what the client has to judge; the port, room and ticket bytes
                // are filler.
                auto b = w::CreateredirectDirect(fbb, 2, "127.0.0.1", 1, "r", false, &t);
                fbb.Finish(w::Createmessage(fbb, w::body_redirect, b.Union()), w::messageIdentifier());
            } else {
                // Skips the send below, so other messages are taken in without an answer.
                continue;
            }
            enet_peer_send(
                ev.peer, 0,
                enet_packet_create(fbb.GetBufferPointer(), fbb.GetSize(), ENET_PACKET_FLAG_RELIABLE));
        }
        enet_host_flush(host);
        return n;
    }
    ENetHost* host;
    int port = 0;
};

TEST_P(lobby_fixture, a_client_refuses_a_redirect_of_a_version_it_does_not_follow) {
    future_lobby later;
    h.extra_pollers.push_back([&] { return later.service(); });
    std::string why;
    a.on_random_join_failed = [&](const std::string& r) { why = r; };
    // Connects directly, since the harness's own connect goes to its lobby; the pump therefore has
    // to be called here.
    ASSERT_TRUE(a.connect("127.0.0.1", later.port, "0.1"));
    h.pump();
    ASSERT_TRUE(a.connected_and_ready());
    ASSERT_TRUE(a.join_random(level1));
    h.pump();
    EXPECT_NE(why.find("redirect version 2"), std::string::npos) << why;
    EXPECT_FALSE(a.in_room());
    EXPECT_TRUE(a.connected_and_ready());
    // The poller refers to a local that dies with this test body, while the harness lives on in
    // the fixture.
    h.extra_pollers.clear();
}

TEST(lobby_and_redis, an_outage_costs_searches_not_servers_and_the_rooms_come_back_after_it) {
    // A server of its own and not the shared one, because this test kills it.
    testing_redis::redis_server redis;
    cluster_harness h(redis.url());
    ASSERT_TRUE(h.started);
    room_client& a = h.add_client();
    room_client& b = h.add_client();
    recorder rb{b};
    ASSERT_TRUE(h.connect(a));
    ASSERT_TRUE(a.create_room("", 2, level1, lobby_keys));
    h.pump();
    ASSERT_TRUE(a.in_room());

    redis.kill();
    h.advance(1.5);
    // Connecting to the lobby needs no directory, so it still works during the outage.
    ASSERT_TRUE(h.connect(b));
    std::string why;
    b.on_create_room_failed = [&](const std::string& r) { why = r; };
    // The random join fails first, then the handler's create fails too, since the directory can
    // name no live node.
    search(b, level1);
    h.pump();
    EXPECT_FALSE(b.in_room());
    EXPECT_EQ(why, "no game node available");
    EXPECT_TRUE(b.connected_and_ready());
    ASSERT_FALSE(h.directory_log.empty());
    EXPECT_NE(h.directory_log[0].find("unavailable"), std::string::npos) << h.directory_log[0];
    // The room went on meanwhile.
    EXPECT_TRUE(a.in_room());

    // Redis is back, empty: the nodes tell it everything again at their next heartbeat.
    redis.start();
    h.advance(1.5);
    // search left its handler on b, which would create a room on failure. Without it, being in a
    // room can only mean that the join found one.
    b.on_random_join_failed = nullptr;
    ASSERT_TRUE(b.join_random(level1));
    h.pump();
    ASSERT_TRUE(b.in_room());
    EXPECT_EQ(b.current_room()->name, a.current_room()->name);
}

// The suffix makes a failing test's name tell which directory it ran on.
INSTANTIATE_TEST_SUITE_P(directory, lobby_fixture, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "redis" : "memory"; });

}  // namespace
