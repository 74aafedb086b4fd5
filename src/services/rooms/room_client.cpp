/*
 * Keeps one ENet link to the room service, speaks FlatBuffers messages over it and turns them into
 * the game's callbacks. poll() drives it all: service_socket() verifies what arrived and queues it
 * as events, deliver_all() applies them and calls the game, and stream_and_send() sends what is
 * due. Because received events change the room only when delivered, the game sees one ordered
 * history even after a hold. A move between lobby and node swaps the link underneath while the
 * game's session goes on. The client's state has no lock, so calls must come from one thread.
 */
#include "room_client.h"

#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "rooms_generated.h"

namespace services {

namespace w = rooms::wire;

namespace {

// ENet must be initialised before its other calls; connect() runs this first, and call_once lets
// several clients share the one start.
void init_enet() {
    static std::once_flag once;
    std::call_once(once, [] { enet_initialize(); });
}

// Ids below 65536 belong to scene views; run-time ids carry an actor number in the upper bits, so
// those of actor 1 start at 65537.
constexpr int first_runtime_view = 1 << 16;

std::string str(const flatbuffers::String* s) { return s ? s->str() : std::string(); }

// Rebuilds the arguments in order. A missing list gives none, and a vec3 sent without its value
// gives a default one.
call_args read_args(const flatbuffers::Vector<flatbuffers::Offset<w::argument>>* in) {
    call_args out;
    if (!in) return out;
    out.reserve(in->size());
    for (auto* a : *in) {
        switch (a->kind()) {
            case w::arg_kind_int_value: out.emplace_back(a->i()); break;
            case w::arg_kind_float_value: out.emplace_back(a->f()); break;
            case w::arg_kind_string_value: out.emplace_back(str(a->s())); break;
            case w::arg_kind_vec3_value: {
                net_vec3 v;
                if (a->v()) v = {a->v()->x(), a->v()->y(), a->v()->z()};
                out.emplace_back(v);
                break;
            }
            // A kind this client does not know becomes an int 0, so the arguments after it keep
            // their positions.
            default: out.emplace_back(0); break;
        }
    }
    return out;
}

}  // namespace

struct room_client::impl {
    // One thing waiting for delivery. A message keeps its own copy of the bytes, since the ENet
    // packet is destroyed right after on_receive().
    struct event {
        enum kind_t { message, connected, disconnected, local_call, failed } kind = message;
        std::vector<uint8_t> bytes;
        std::string text;
        int view = 0;
        call_args args;
    };
    struct view_rec {
        int owner = 0;
        bool instantiated = false;
    };
    struct clock_sample {
        double rtt;
        double offset;
    };

    room_client& self;
    std::function<double()> clock;
    int send_rate = 0;
    int stream_rate = 0;
    double timeout = 5;
    double ping_interval = 1;
    std::string nick;
    std::string version;

    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool transport_up = false;  // ENet connected
    bool greeted = false;       // welcome received
    double last_heard = 0;
    double connect_started = 0;
    double next_ping = 0;
    double next_send = 0;
    double next_stream = 0;
    std::string close_reason;
    // Packets waiting for the send tick. They are ours until enet_peer_send() accepts them, so
    // close_host() must destroy those left over.
    std::vector<ENetPacket*> outgoing;

    std::deque<event> queue;
    // While true nothing is delivered and no stream tick runs, but the socket and reliable sends
    // go on.
    bool holding = false;

    // A lobby sends the client on to the game node that holds its room; the game sees one join.
    // What it asked for is repeated there with the lobby's ticket. Leaving that room, or failing to
    // enter it, takes the client back to the lobby before the game hears of it.
    enum class request { none, random, create, join };
    // Which way a swap of links is going; none again once the new server's welcome has come.
    enum class hop_kind { none, to_node, to_home };
    request asked = request::none;
    std::string asked_name;
    int asked_max_players = 0;
    std::map<std::string, int> asked_properties;
    std::vector<std::string> asked_keys;
    std::string home_host;
    int home_port = 0;
    hop_kind hop = hop_kind::none;
    bool on_node = false;
    std::string hop_room;
    bool hop_create = false;
    std::vector<uint8_t> hop_ticket;
    std::vector<event> deferred;  // delivered once back at the lobby

    // What the game has been told so far (changes only while events are delivered).
    bool connected_flag = false;
    bool ready = false;
    // Set from a request until its answer is delivered, so a second request cannot overlap it.
    bool pending_join = false;
    bool leaving = false;
    bool in_room = false;
    room_info room;
    int actor = 0;
    int view_serial = 0;
    std::unordered_map<int, view_rec> views;
    std::string region;
    // Values for the next stream tick by view id; a later write before that tick replaces the
    // earlier one.
    std::map<int, std::vector<float>> staged;

    std::vector<clock_sample> samples;
    double offset = 0;
    double rtt = 0;

    // One builder for all messages: clear it, build, then make the packet. ENet copies the bytes,
    // so the builder can be reused straight after.
    flatbuffers::FlatBufferBuilder fbb{512};

    impl(room_client& s, std::function<double()> c) : self(s), clock(std::move(c)) {
        if (!clock) {
            clock = [] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            };
        }
    }

    ~impl() { close_host(true); }

    // Drops the link and everything unsent but leaves the session state and the queue alone. With
    // tell_server the server gets a disconnect notice at once; without it the peer is just
    // forgotten. Works with no host too.
    void close_host(bool tell_server) {
        for (auto* p : outgoing) enet_packet_destroy(p);
        outgoing.clear();
        if (host) {
            if (peer && tell_server) {
                enet_peer_disconnect_now(peer, 0);
            } else if (peer) {
                enet_peer_reset(peer);
            }
            enet_host_destroy(host);
        }
        host = nullptr;
        peer = nullptr;
        transport_up = false;
        greeted = false;
    }

    // Forgets the session, queued events included, so nothing of an old session reaches the game
    // after it. Settings such as rates, timeout and nick stay.
    void reset_session() {
        queue.clear();
        asked = request::none;
        hop = hop_kind::none;
        on_node = false;
        hop_ticket.clear();
        deferred.clear();
        connected_flag = ready = pending_join = leaving = in_room = false;
        room = {};
        actor = 0;
        views.clear();
        staged.clear();
        samples.clear();
        close_reason.clear();
    }

    // Sends the message in fbb now (protocol traffic such as hello and ping).
    void send_now(int channel) {
        if (!peer || !transport_up) return;
        ENetPacket* packet =
            enet_packet_create(fbb.GetBufferPointer(), fbb.GetSize(), channel == 0 ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (packet && enet_peer_send(peer, static_cast<enet_uint8>(channel), packet) != 0) enet_packet_destroy(packet);
        enet_host_flush(host);
    }

    // Queues the message in fbb for the next send tick.
    void send_reliable() {
        if (!peer || !transport_up) return;
        ENetPacket* packet = enet_packet_create(fbb.GetBufferPointer(), fbb.GetSize(), ENET_PACKET_FLAG_RELIABLE);
        if (packet) outgoing.push_back(packet);
    }

    template <class T>
    void finish(w::body type, flatbuffers::Offset<T> body) {
        fbb.Finish(w::Createmessage(fbb, type, body.Union()), w::messageIdentifier());
    }

    // Ends the link and queues the news behind events already received, so the game handles those
    // first. The session state is cleared only when this event is delivered.
    void lost(const std::string& reason) {
        close_host(false);
        hop = hop_kind::none;
        event e;
        e.kind = event::disconnected;
        e.text = reason;
        queue.push_back(std::move(e));
    }

    void on_receive(const uint8_t* data, size_t size) {
        // At most 16 levels of nesting and 65536 tables are accepted. Later code reads the message
        // without verifying it again, so this must come first.
        flatbuffers::Verifier verifier(data, size, 16, 1 << 16);
        const w::message* m = w::VerifymessageBuffer(verifier) ? w::Getmessage(data) : nullptr;
        if (!m || !m->body()) return lost("malformed message from the server");
        double now = clock();
        switch (m->body_type()) {
            case w::body_pong: {
                auto* p = m->body_as_pong();
                add_sample(p->client_time(), p->server_time(), now);
                return;
            }
            case w::body_welcome: {
                auto* p = m->body_as_welcome();
                greeted = true;
                add_sample(p->client_time(), p->server_time(), now);
                // On a hop the welcome is not passed on, since the game has had one already; the
                // room request is repeated instead.
                if (hop == hop_kind::to_node) return arrived_at_node();
                if (hop == hop_kind::to_home) {
                    hop = hop_kind::none;
                    on_node = false;
                    // Only now can the game make a new request, so the held-back failure or leave
                    // is released here.
                    for (auto& e : deferred) queue.push_back(std::move(e));
                    deferred.clear();
                    return;
                }
                break;
            }
            // Only the reason is kept; it becomes the text of the disconnect if ENet then reports
            // one.
            case w::body_closed: close_reason = str(m->body_as_closed()->reason()); return;
            case w::body_refused: close_reason = str(m->body_as_refused()->reason()); return;
            case w::body_redirect: return follow(m->body_as_redirect());
            case w::body_join_failed:
            case w::body_random_join_failed:
            case w::body_create_failed:
                // A refusal by the node must not reach the game while the lobby link is down. It
                // waits in deferred and is delivered as if the lobby had refused.
                if (on_node) {
                    std::string reason = m->body_type() == w::body_join_failed ? str(m->body_as_join_failed()->reason())
                                         : m->body_type() == w::body_create_failed
                                             ? str(m->body_as_create_failed()->reason())
                                             : str(m->body_as_random_join_failed()->reason());
                    deferred.push_back(failure(reason));
                    return go_home();
                }
                break;
            case w::body_left_room:
                // The node's answer is kept until the lobby's welcome; its delivery then also
                // calls on_connected_to_master.
                if (on_node) {
                    event e;
                    e.bytes.assign(data, data + size);
                    deferred.push_back(std::move(e));
                    return go_home();
                }
                break;
            default: break;
        }
        event e;
        e.bytes.assign(data, data + size);
        queue.push_back(std::move(e));
    }

    event failure(const std::string& reason) {
        event e;
        e.kind = event::failed;
        // For a failure, view carries the kind of request, so deliver() can pick the matching
        // callback.
        e.view = static_cast<int>(asked);
        e.text = reason;
        return e;
    }

    // Checks a redirect, keeps its room and ticket and opens the link to the node. A redirect
    // turned down here fails the request but leaves the lobby link up.
    void follow(const w::redirect* r) {
        if (r->version() != w::redirect_protocol_version) {
            queue.push_back(failure("the server's redirect version " + std::to_string(r->version()) +
                                    " is not one this client follows (it follows " +
                                    std::to_string(w::redirect_protocol_version) + ")"));
            return;
        }
        // A redirect counts only as the answer to a request, and the port must fit ENet's 16 bits.
        if (asked == request::none || str(r->host()).empty() || r->port() <= 0 || r->port() > 65535 ||
            str(r->room()).empty() || !r->ticket()) {
            queue.push_back(failure("bad redirect from the server"));
            return;
        }
        hop_room = str(r->room());
        hop_create = r->create();
        hop_ticket.assign(r->ticket()->begin(), r->ticket()->end());
        if (!open_link(str(r->host()), r->port())) return;
        hop = hop_kind::to_node;
    }

    // If the lobby cannot be reached the game hears of a disconnect instead, and the deferred
    // events are cleared with the session.
    void go_home() {
        if (!open_link(home_host, home_port)) return;
        hop = hop_kind::to_home;
    }

    // Replaces the connection with one to host:port without telling the game.
    bool open_link(const std::string& to, int port) {
        close_host(true);
        // The shared clock is the new server's.
        samples.clear();
        offset = rtt = 0;
        ENetAddress address{};
        if (enet_address_set_host(&address, to.c_str()) != 0) {
            lost("cannot resolve " + to);
            return false;
        }
        address.port = static_cast<enet_uint16>(port);
        host = enet_host_create(nullptr, 1, 2, 0, 0);
        peer = host ? enet_host_connect(host, &address, 2, 0) : nullptr;
        if (!peer) {
            lost("cannot connect");
            return false;
        }
        connect_started = clock();
        enet_host_flush(host);
        return true;
    }

    // Repeats the request at the node with the ticket. When the redirect says create, the
    // properties and keys saved by create_room() are sent again; otherwise the named room is
    // joined, so a random request becomes a join by name.
    void arrived_at_node() {
        hop = hop_kind::none;
        on_node = true;
        fbb.Clear();
        if (hop_create) {
            std::vector<flatbuffers::Offset<w::property>> pr;
            for (auto& [k, v] : asked_properties) pr.push_back(w::CreatepropertyDirect(fbb, k.c_str(), v));
            std::vector<flatbuffers::Offset<flatbuffers::String>> keys;
            for (auto& k : asked_keys) keys.push_back(fbb.CreateString(k));
            finish(w::body_create_room,
                   w::Createcreate_roomDirect(fbb, hop_room.c_str(), asked_max_players, &pr, &keys, &hop_ticket));
        } else {
            finish(w::body_join_room, w::Createjoin_roomDirect(fbb, hop_room.c_str(), &hop_ticket));
        }
        send_now(0);
        hop_ticket.clear();
    }

    // Turns a message's two time stamps into a clock offset, taking the server's stamp to lie
    // halfway through the trip. Sent at 10.0 and back at 10.2 with server time 50.1, the trip is
    // 0.2 and the offset 50.1 + 0.1 - 10.2 = 40.0, so time() then gives 50.2.
    void add_sample(double sent, double server_time, double now) {
        double r = std::max(0.0, now - sent);
        if (!std::isfinite(server_time) || !std::isfinite(r)) return;
        samples.push_back({r, server_time + r / 2 - now});
        // Eight samples are kept, so an old quick trip cannot fix the offset for good while the
        // clocks drift apart.
        if (samples.size() > 8) samples.erase(samples.begin());
        // The quickest round trip has the least room for asymmetry, so its offset is the best guess.
        auto best = std::min_element(samples.begin(), samples.end(),
                                     [](const clock_sample& a, const clock_sample& b) { return a.rtt < b.rtt; });
        offset = best->offset;
        // The first sample is taken whole and later ones are smoothed in: 0.10 followed by 0.20
        // gives 0.12.
        rtt = rtt == 0 ? r : rtt * 0.8 + r * 0.2;
    }

    void send_ping(double now) {
        fbb.Clear();
        finish(w::body_ping, w::Createping(fbb, now));
        send_now(0);
    }

    // Drains what ENet has without waiting, then checks the timers. Returns the number of socket
    // events, plus one for a timeout found here.
    int service_socket() {
        if (!host) return 0;
        ENetEvent ev;
        int count = 0;
        int r = enet_host_service(host, &ev, 0);
        while (r > 0 && host) {
            ++count;
            switch (ev.type) {
                case ENET_EVENT_TYPE_CONNECT: {
                    transport_up = true;
                    last_heard = clock();
                    auto ms = static_cast<enet_uint32>(timeout * 1000);
                    // ENet's own limits follow the same timeout, 5 s giving 5000 ms; the 0 leaves
                    // its retry limit at the default.
                    enet_peer_timeout(peer, 0, ms, ms);
                    fbb.Clear();
                    finish(w::body_hello, w::CreatehelloDirect(fbb, w::protocol_version, version.c_str(),
                                                               nick.c_str(), last_heard,
                                                               w::redirect_protocol_version));
                    send_now(0);
                    next_ping = last_heard + ping_interval;
                    if (hop != hop_kind::none) break;  // the game is connected already
                    event e;
                    e.kind = event::connected;
                    queue.push_back(std::move(e));
                    break;
                }
                case ENET_EVENT_TYPE_RECEIVE:
                    last_heard = clock();
                    on_receive(ev.packet->data, ev.packet->dataLength);
                    enet_packet_destroy(ev.packet);
                    break;
                case ENET_EVENT_TYPE_DISCONNECT: {
                    std::string reason = close_reason.empty() ? "connection closed" : close_reason;
                    // ENet has already reset this peer, so close_host() must not touch it again.
                    peer = nullptr;
                    lost(reason);
                    return count;
                }
                case ENET_EVENT_TYPE_NONE: break;
            }
            // on_receive() may have ended the link or opened another; the loop goes on with
            // whichever host is current.
            if (!host) return count;
            r = enet_host_check_events(host, &ev);
        }
        if (!host) return count;
        double now = clock();
        if (transport_up) {
            // By default a ping goes out each second against a limit of 5 s, and any message
            // received restarts the count.
            if (now - last_heard > timeout) {
                lost("timeout");
                return count + 1;
            }
            if (now >= next_ping) {
                send_ping(now);
                next_ping = now + ping_interval;
            }
        } else if (now - connect_started > timeout) {
            lost("could not connect");
            return count + 1;
        }
        return count;
    }

    int deliver_all() {
        int n = 0;
        // holding is read again for each event, so a callback that sets it stops delivery right
        // after its own event.
        while (!queue.empty() && !holding) {
            // Taken out first, because a callback may add events or clear the queue, as connect()
            // does.
            event e = std::move(queue.front());
            queue.pop_front();
            deliver(e);
            ++n;
        }
        return n;
    }

    // Applies one event to the session state and then calls the game. The state goes first so that
    // queries made inside a callback already give the new values.
    void deliver(event& e) {
        switch (e.kind) {
            case event::connected:
                connected_flag = true;
                if (self.on_connected) self.on_connected();
                return;
            case event::disconnected:
                // The reset comes first, so a handler that calls connect() does not have its new
                // session wiped.
                reset_session();
                if (self.on_disconnected) self.on_disconnected(e.text);
                return;
            case event::local_call:
                if (in_room && self.on_call) self.on_call(e.view, actor, e.text, e.args);
                return;
            case event::failed: {
                // Cleared before the callback, so the handler may ask again at once.
                pending_join = false;
                auto r = static_cast<request>(e.view);
                if (r == request::random) {
                    if (self.on_random_join_failed) self.on_random_join_failed(e.text);
                } else if (r == request::create) {
                    if (self.on_create_room_failed) self.on_create_room_failed(e.text);
                } else if (self.on_join_failed) {
                    self.on_join_failed(e.text);
                }
                return;
            }
            case event::message: break;
        }
        // The bytes passed the verifier in on_receive(), so they are read directly.
        const w::message* m = w::Getmessage(e.bytes.data());
        switch (m->body_type()) {
            case w::body_welcome:
                ready = true;
                region = str(m->body_as_welcome()->region());
                if (self.on_connected_to_master) self.on_connected_to_master();
                return;
            case w::body_joined_room: return joined(m->body_as_joined_room());
            case w::body_join_failed:
                pending_join = false;
                if (self.on_join_failed) self.on_join_failed(str(m->body_as_join_failed()->reason()));
                return;
            case w::body_random_join_failed:
                pending_join = false;
                if (self.on_random_join_failed) self.on_random_join_failed(str(m->body_as_random_join_failed()->reason()));
                return;
            case w::body_create_failed:
                pending_join = false;
                if (self.on_create_room_failed) self.on_create_room_failed(str(m->body_as_create_failed()->reason()));
                return;
            case w::body_left_room:
                leaving = false;
                if (self.on_left_room) self.on_left_room();
                if (self.on_connected_to_master) self.on_connected_to_master();
                return;
            default: break;
        }
        // Whatever else belongs to the room we are in; after leave_room() it is history.
        if (!in_room) return;
        switch (m->body_type()) {
            case w::body_player_joined: {
                auto* who = m->body_as_player_joined()->who();
                if (!who) return;
                player_info pi{who->actor(), str(who->nick())};
                room.players.push_back(pi);
                if (self.on_player_connected) self.on_player_connected(pi);
                return;
            }
            case w::body_player_left: {
                auto* pl = m->body_as_player_left();
                // An actor missing from the list is still reported, with its number and no nick.
                player_info pi{pl->actor(), {}};
                auto it = std::find_if(room.players.begin(), room.players.end(),
                                       [&](const player_info& x) { return x.actor == pl->actor(); });
                if (it != room.players.end()) {
                    pi = *it;
                    room.players.erase(it);
                }
                bool master_changed = room.master_actor != pl->master();
                room.master_actor = pl->master();
                if (self.on_player_disconnected) self.on_player_disconnected(pi);
                if (master_changed && self.on_master_changed) self.on_master_changed(room.master_actor);
                return;
            }
            case w::body_room_flags:
                room.open = m->body_as_room_flags()->open();
                room.visible = m->body_as_room_flags()->visible();
                return;
            case w::body_call_event: {
                auto* c = m->body_as_call_event();
                if (self.on_call) self.on_call(c->view(), c->sender(), str(c->method()), read_args(c->args()));
                return;
            }
            case w::body_instantiated: {
                auto* info = m->body_as_instantiated()->info();
                if (info) instantiated(info);
                return;
            }
            case w::body_destroyed: {
                int id = m->body_as_destroyed()->view();
                // Staged values go too, or the next tick would send state for a view that is gone.
                views.erase(id);
                staged.erase(id);
                if (self.on_destroy) self.on_destroy(id);
                return;
            }
            case w::body_owner_changed: {
                auto* o = m->body_as_owner_changed();
                // Creates the record when a view without one, such as an unclaimed scene view,
                // gets an owner.
                views[o->view()].owner = o->owner();
                if (self.on_ownership) self.on_ownership(o->view(), o->owner());
                return;
            }
            case w::body_state_event: {
                auto* s = m->body_as_state_event();
                if (!s->views() || !self.on_state) return;
                for (auto* v : *s->views()) {
                    std::span<const float> data;
                    // A view sent without values gives an empty span. The span points into the
                    // event's bytes and is valid only during the callback.
                    if (v->data()) data = {v->data()->data(), v->data()->size()};
                    self.on_state(v->view(), s->sender(), data);
                }
                return;
            }
            default: return;
        }
    }

    void instantiated(const w::view_info* info) {
        instantiate_info ii;
        ii.view = info->view();
        ii.owner = info->owner();
        ii.template_name = str(info->template_name());
        if (auto* p = info->position()) ii.position = {p->x(), p->y(), p->z()};
        if (auto* r = info->rotation()) ii.rotation = {r->x(), r->y(), r->z(), r->w()};
        ii.data = info->data();
        // Recorded before the callback, so is_mine() and owner_of() answer for the new view inside
        // it.
        views[ii.view] = {ii.owner, true};
        if (self.on_instantiate) self.on_instantiate(ii);
    }

    // Replaces the whole room state, tells the game it has joined, then replays the views already
    // there: those with a template are built through on_instantiate, the others only have their
    // owner recorded.
    void joined(const w::joined_room* j) {
        pending_join = false;
        in_room = true;
        leaving = false;
        actor = j->actor();
        room = {};
        room.name = str(j->name());
        room.max_players = j->max_players();
        room.open = j->open();
        room.visible = j->visible();
        room.master_actor = j->master();
        if (j->properties())
            for (auto* p : *j->properties()) room.properties[p->key()->str()] = p->value();
        if (j->players())
            for (auto* p : *j->players()) room.players.push_back({p->actor(), str(p->nick())});
        views.clear();
        if (self.on_joined_room) self.on_joined_room();
        // on_joined_room may have called leave_room(); the views are then of no use.
        if (!in_room || !j->views()) return;
        for (auto* v : *j->views()) {
            if (!str(v->template_name()).empty()) {
                instantiated(v);
            } else {
                views[v->view()] = {v->owner(), false};
            }
        }
    }

    void stream_and_send() {
        if (!host || !transport_up) return;
        double now = clock();
        if (in_room && stream_rate > 0 && !holding && now >= next_stream) {
            // Keeps the beat without catching up. At 10 per second, a tick due at 5.00 and reached
            // at 5.03 puts the next at 5.10; reached at 6.00 it puts it at 6.00, so missed ticks
            // are not replayed.
            next_stream = std::max(next_stream + 1.0 / stream_rate, now);
            if (self.on_stream_tick) self.on_stream_tick();
            // The tick's callback may have disconnected, hence the second look at host.
            if (!staged.empty() && host) {
                fbb.Clear();
                std::vector<flatbuffers::Offset<w::view_state>> out;
                for (auto& [id, values] : staged)
                    out.push_back(w::Createview_stateDirect(fbb, id, &values));
                finish(w::body_state, w::CreatestateDirect(fbb, &out));
                staged.clear();
                // Sent unreliably on channel 1: a lost state is replaced by the next tick's, while
                // resending it would deliver old values.
                ENetPacket* packet = enet_packet_create(fbb.GetBufferPointer(), fbb.GetSize(), 0);
                if (packet && enet_peer_send(peer, 1, packet) != 0) enet_packet_destroy(packet);
            }
        }
        if (!host) return;
        if (send_rate <= 0 || now >= next_send) {
            if (send_rate > 0) next_send = std::max(next_send + 1.0 / send_rate, now);
            for (auto* p : outgoing)
                if (enet_peer_send(peer, 0, p) != 0) enet_packet_destroy(p);
            outgoing.clear();
        }
        enet_host_flush(host);
    }

    // True when a match request would be taken: welcomed, in no room, nothing pending and the link
    // up. transport_up matters during a hop and after a loss that is not yet delivered.
    bool can_match() const { return ready && !in_room && !pending_join && !leaving && transport_up; }
};

room_client::room_client(std::function<double()> clock) : p_(std::make_unique<impl>(*this, std::move(clock))) {}
room_client::~room_client() = default;

void room_client::set_send_rate(int per_second) { p_->send_rate = std::max(0, per_second); }
void room_client::set_stream_rate(int per_second) { p_->stream_rate = std::max(0, per_second); }
// Zero or less gives 5 s. ENet's own limit is set when a link comes up, so a later change reaches
// only the checks in service_socket().
void room_client::set_timeout(double seconds) { p_->timeout = seconds > 0 ? seconds : 5; }

// The stored nick goes into the hello of later links, hops included; a server that has already
// welcomed us gets a message as well.
void room_client::set_nick(const std::string& nick) {
    p_->nick = nick;
    if (!p_->greeted) return;
    p_->fbb.Clear();
    p_->finish(rooms::wire::body_set_nick, rooms::wire::Createset_nickDirect(p_->fbb, nick.c_str()));
    p_->send_reliable();
}

// Starts a new session and returns before the link is up; on_connected comes from a later poll().
// An old session ends without on_disconnected, as its queue is cleared. A failure returns false
// and also queues a disconnect for the next poll().
bool room_client::connect(const std::string& host, int port, const std::string& game_version) {
    init_enet();
    p_->close_host(true);
    p_->reset_session();
    p_->version = game_version;
    ENetAddress address{};
    if (enet_address_set_host(&address, host.c_str()) != 0 || port <= 0 || port > 65535) {
        p_->lost("cannot resolve " + host);
        return false;
    }
    address.port = static_cast<enet_uint16>(port);
    p_->home_host = host;
    p_->home_port = port;
    p_->host = enet_host_create(nullptr, 1, 2, 0, 0);
    if (!p_->host) {
        p_->lost("no socket");
        return false;
    }
    p_->peer = enet_host_connect(p_->host, &address, 2, 0);
    if (!p_->peer) {
        p_->lost("cannot connect");
        return false;
    }
    double now = p_->clock();
    p_->connect_started = now;
    p_->next_send = p_->next_stream = now;
    enet_host_flush(p_->host);
    return true;
}

// on_disconnected is not called from here but from a later poll(). Without a link nothing happens.
void room_client::disconnect() {
    if (!p_->host) return;
    p_->close_host(true);
    p_->lost("disconnected by the client");
}

// Cuts the link without a word to the server or the game: no notice is sent, no event is queued,
// and queries such as in_room() answer as before.
void room_client::vanish() {
    if (!p_->host) return;
    p_->close_host(false);
}

// Receives, delivers, then sends, so replies made in callbacks can leave in the same poll. Returns
// socket events plus delivered events, so one message can count twice.
int room_client::poll() {
    int n = p_->service_socket();
    n += p_->deliver_all();
    p_->stream_and_send();
    return n;
}

void room_client::set_hold(bool held) { p_->holding = held; }
bool room_client::held() const { return p_->holding; }

bool room_client::connected() const { return p_->connected_flag; }
bool room_client::connected_and_ready() const { return p_->can_match(); }
const std::string& room_client::region() const { return p_->region; }
int room_client::ping_ms() const { return static_cast<int>(std::lround(p_->rtt * 1000)); }
bool room_client::in_room() const { return p_->in_room; }
const room_info* room_client::current_room() const { return p_->in_room ? &p_->room : nullptr; }
int room_client::player_count() const { return p_->in_room ? static_cast<int>(p_->room.players.size()) : 0; }
int room_client::local_actor() const { return p_->in_room ? p_->actor : 0; }
bool room_client::is_master_client() const { return p_->in_room && p_->room.master_actor == p_->actor; }
double room_client::time() const { return p_->clock() + p_->offset; }

namespace {

std::vector<flatbuffers::Offset<rooms::wire::property>> props(flatbuffers::FlatBufferBuilder& fbb,
                                                               const std::map<std::string, int>& in) {
    std::vector<flatbuffers::Offset<rooms::wire::property>> out;
    for (auto& [k, v] : in) out.push_back(rooms::wire::CreatepropertyDirect(fbb, k.c_str(), v));
    return out;
}

}  // namespace

// Only queues the request; the outcome comes later through a callback. False means that nothing
// was queued and no answer will follow.
bool room_client::join_random(const std::map<std::string, int>& filter, int expected_max_players) {
    if (!p_->can_match()) return false;
    auto& fbb = p_->fbb;
    fbb.Clear();
    auto f = props(fbb, filter);
    p_->finish(w::body_join_random, w::Createjoin_randomDirect(fbb, &f, expected_max_players));
    p_->send_reliable();
    p_->asked = impl::request::random;
    p_->pending_join = true;
    return true;
}

bool room_client::create_room(const std::string& name, int max_players, const std::map<std::string, int>& properties,
                              const std::vector<std::string>& lobby_keys) {
    if (!p_->can_match()) return false;
    auto& fbb = p_->fbb;
    fbb.Clear();
    auto pr = props(fbb, properties);
    std::vector<flatbuffers::Offset<flatbuffers::String>> keys;
    for (auto& k : lobby_keys) keys.push_back(fbb.CreateString(k));
    p_->finish(w::body_create_room, w::Createcreate_roomDirect(fbb, name.c_str(), max_players, &pr, &keys));
    p_->send_reliable();
    p_->asked = impl::request::create;
    p_->asked_name = name;
    // Kept for arrived_at_node(), which may have to send the same request to the node.
    p_->asked_max_players = max_players;
    p_->asked_properties = properties;
    p_->asked_keys = lobby_keys;
    p_->pending_join = true;
    return true;
}

bool room_client::join_room(const std::string& name) {
    if (!p_->can_match()) return false;
    p_->fbb.Clear();
    p_->finish(w::body_join_room, w::Createjoin_roomDirect(p_->fbb, name.c_str()));
    p_->send_reliable();
    p_->asked = impl::request::join;
    p_->pending_join = true;
    return true;
}

// Leaves at once on this side: room queries turn empty and late room messages are dropped in
// deliver(). leaving blocks new matches until the server's answer is delivered.
bool room_client::leave_room() {
    if (!p_->in_room || !p_->transport_up) return false;
    p_->fbb.Clear();
    p_->finish(w::body_leave_room, w::Createleave_room(p_->fbb));
    p_->send_reliable();
    p_->in_room = false;
    p_->leaving = true;
    p_->room = {};
    p_->actor = 0;
    p_->views.clear();
    p_->staged.clear();
    return true;
}

bool room_client::set_room_visible(bool visible) {
    if (!p_->in_room) return false;
    p_->fbb.Clear();
    // The first of each pair says whether the second is meant, so here only the visible flag
    // changes.
    p_->finish(w::body_set_room_flags, w::Createset_room_flags(p_->fbb, true, visible, false, false));
    p_->send_reliable();
    p_->room.visible = visible;
    return true;
}

bool room_client::set_room_open(bool open) {
    if (!p_->in_room) return false;
    p_->fbb.Clear();
    p_->finish(w::body_set_room_flags, w::Createset_room_flags(p_->fbb, false, false, true, open));
    p_->send_reliable();
    p_->room.open = open;
    return true;
}

// Only the master client may do this, and not to itself; outside a room is_master_client() is
// false.
bool room_client::close_connection(int actor) {
    if (!is_master_client() || actor == p_->actor) return false;
    p_->fbb.Clear();
    p_->finish(w::body_close_connection, w::Createclose_connection(p_->fbb, actor));
    p_->send_reliable();
    return true;
}

// Sends a call and, for all, also queues a local copy, so own handlers run in a later delivery and
// not inside call(). The queue gives that copy its place in order with received events.
bool room_client::call(int view, const std::string& method, call_target target, call_args args) {
    if (!p_->in_room || method.empty()) return false;
    auto& fbb = p_->fbb;
    fbb.Clear();
    std::vector<flatbuffers::Offset<w::argument>> out;
    out.reserve(args.size());
    for (auto& a : args) {
        if (auto* i = std::get_if<int>(&a)) {
            out.push_back(w::Createargument(fbb, w::arg_kind_int_value, *i));
        } else if (auto* f = std::get_if<float>(&a)) {
            out.push_back(w::Createargument(fbb, w::arg_kind_float_value, 0, *f));
        } else if (auto* s = std::get_if<std::string>(&a)) {
            auto so = fbb.CreateString(*s);
            out.push_back(w::Createargument(fbb, w::arg_kind_string_value, 0, 0, so));
        } else {
            auto& v = std::get<net_vec3>(a);
            w::vec3 wv(v.x, v.y, v.z);
            out.push_back(w::Createargument(fbb, w::arg_kind_vec3_value, 0, 0, 0, &wv));
        }
    }
    w::call_target t = target == call_target::all       ? w::call_target_all
                       : target == call_target::others ? w::call_target_others
                                                       : w::call_target_master_client;
    p_->finish(w::body_call, w::CreatecallDirect(fbb, view, method.c_str(), t, &out));
    p_->send_reliable();
    if (target == call_target::all) {
        impl::event e;
        e.kind = impl::event::local_call;
        e.view = view;
        e.text = method;
        e.args = std::move(args);
        p_->queue.push_back(std::move(e));
    }
    return true;
}

// Picks a free id, announces the object and records it as ours; 0 means refused. The caller builds
// its own object, as on_instantiate is not called from here. The id is the actor number above 16
// bits of serial: actor 3 with serial 5 gives 3 * 65536 + 5 = 196613.
int room_client::instantiate(const std::string& template_name, net_vec3 position, net_quat rotation, int data) {
    if (!p_->in_room || template_name.empty()) return 0;
    int id = 0;
    for (int tries = 0; tries < 0xffff; ++tries) {
        // Runs from 1 to 65535 and then from 1 again; ids still in use are passed over.
        p_->view_serial = p_->view_serial % 0xffff + 1;
        int candidate = (p_->actor << 16) | p_->view_serial;
        if (!p_->views.count(candidate)) {
            id = candidate;
            break;
        }
    }
    if (id == 0) return 0;
    auto& fbb = p_->fbb;
    fbb.Clear();
    w::vec3 pos(position.x, position.y, position.z);
    w::quat rot(rotation.x, rotation.y, rotation.z, rotation.w);
    p_->finish(w::body_instantiate, w::CreateinstantiateDirect(fbb, id, template_name.c_str(), &pos, &rot, data));
    p_->send_reliable();
    p_->views[id] = {p_->actor, true};
    return id;
}

bool room_client::destroy(int view) {
    auto it = p_->views.find(view);
    if (!p_->in_room || it == p_->views.end() || !it->second.instantiated || it->second.owner != p_->actor)
        return false;
    p_->views.erase(it);
    p_->staged.erase(view);
    p_->fbb.Clear();
    p_->finish(w::body_destroy, w::Createdestroy(p_->fbb, view));
    p_->send_reliable();
    return true;
}

bool room_client::request_ownership(int view) {
    if (!p_->in_room || view <= 0) return false;
    // A run-time view must be known, but a scene view may have no record until someone claims it.
    if (view >= first_runtime_view && !p_->views.count(view)) return false;
    // Taken as ours before the server answers; an owner_changed message then has the last word.
    p_->views[view].owner = p_->actor;
    p_->fbb.Clear();
    p_->finish(w::body_request_ownership, w::Createrequest_ownership(p_->fbb, view));
    p_->send_reliable();
    return true;
}

int room_client::owner_of(int view) const {
    auto it = p_->views.find(view);
    return it == p_->views.end() ? 0 : it->second.owner;
}

bool room_client::is_mine(int view) const {
    if (!p_->in_room) return false;
    int owner = owner_of(view);
    // Unclaimed scene views are the master's: view 12 with owner 0 belongs to it, while an unknown
    // view 70000 is nobody's.
    return owner == 0 ? view < first_runtime_view && is_master_client() : owner == p_->actor;
}

bool room_client::write_state(int view, std::span<const float> values) {
    if (!is_mine(view)) return false;
    p_->staged[view].assign(values.begin(), values.end());
    return true;
}

}  // namespace services
