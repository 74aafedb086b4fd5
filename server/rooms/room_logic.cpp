/*
 * Keeps the connected players and the rooms of one server and relays messages between the members
 * of a room. Transport events arrive through connected, received and disconnected; handle checks a
 * message and passes it to an on_ method, which changes the room and answers. Outgoing messages
 * are built in the shared fbb_, so one must be finished and sent before the next Clear. A lobby
 * holds no rooms and redirects players with tickets to game nodes, which check those tickets and
 * publish their rooms to the directory; the role `all` needs neither. A peer leaves its room
 * through depart, whatever the cause.
 */
#include "room_logic.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "rooms_generated.h"

namespace rooms {

namespace w = rooms::wire;

// One transport peer, owned by peers_ from connected until it disconnects, times out or is cut
// off. A peer the server closes keeps its record for a while, so references held further up the
// call stack stay valid.
struct room_logic::peer_rec {
    peer_id id = 0;
    bool greeted = false;
    // Set by close_peer and not taken back: from then on received ignores the peer, and heartbeat
    // leaves it out of the node's load.
    bool closing = false;
    std::string version;
    std::string nick;
    std::string address;  // where the transport says it comes from
    // last_heard decides the timeout of a live peer, closed_at that of a closing one; both are
    // clock_ times, not wall time.
    double last_heard = 0;
    double closed_at = 0;
    // What is left of the message and byte budgets at bucket_time; spend_budget refills both
    // before it takes from them.
    double msg_tokens = 0;
    double byte_tokens = 0;
    double bucket_time = 0;
    // Not owned; rooms_ owns the room. It is null exactly while actor is 0, because enter and
    // depart change the two together.
    room* in_room = nullptr;
    int actor = 0;
};

// A room and its state, owned by rooms_ and pointed to by rooms_by_age_. It is created just before
// its first member enters and destroyed in depart when the last one goes, so between calls it
// always has a member.
struct room_logic::room {
    struct actor_rec {
        int actor;
        peer_id peer;
    };
    // A networked object the server knows of. It is either instantiated by a player or a scene
    // view, recorded the first time somebody asks to own it.
    struct view_rec {
        // Actor number of the owner; 0 means nobody, in which case the master client speaks for a
        // scene view.
        int owner = 0;
        int creator = 0;
        // Tells the two kinds apart: true for objects that on_instantiate made, which die with
        // their creator, false for scene views, which outlive their owners.
        bool instantiated = false;
        std::string template_name;
        w::vec3 position{0, 0, 0};
        w::quat rotation{0, 0, 0, 1};
        int data = 0;
    };
    std::string name;
    std::string version;
    int max_players = 2;
    // A closed room refuses every join. An invisible one is only passed over by the random search
    // and can still be joined by name.
    bool open = true;
    bool visible = true;
    std::map<std::string, int> properties;
    // Names of the properties a random join may filter on. A property missing here never matches a
    // filter, even with the right value.
    std::set<std::string> lobby_keys;
    std::vector<actor_rec> actors;  // in joining order: the front is the master client
    // Starts at 1, since 0 stands for no actor, no owner and no master.
    int next_actor = 1;
    std::unordered_map<int, view_rec> views;
    // Serial taken from room_serial_, unique in this server and the key in rooms_by_age_. The wall
    // time in created is for the directory.
    uint64_t age = 0;
    double created = 0;

    // The longest-standing member is master. Erasing it from actors is all it takes to hand the
    // role to the next in line.
    int master() const { return actors.empty() ? 0 : actors.front().actor; }
    bool full() const { return static_cast<int>(actors.size()) >= max_players; }
    // Numbers count up; once the 15 bits a view id leaves them are used up, the lowest free one is
    // taken again. Nothing of a leaver's number outlives it: its objects went with it.
    int new_actor() {
        // After 32767 is given out next_actor stays at 32768 and the search below takes over: with
        // actors 1, 2 and 5 present it returns 3. The result stays within max_actor as long as the
        // room holds fewer than 32767 players.
        if (next_actor <= max_actor) return next_actor++;
        for (int a = 1;; ++a)
            if (std::none_of(actors.begin(), actors.end(), [a](const actor_rec& r) { return r.actor == a; }))
                return a;
    }
    // An actor number fills the upper half of a view id, so 0x7fff is the highest that keeps a
    // 32-bit id positive: the largest id is 0x7fffffff.
    static constexpr int max_actor = 0x7fff;
};

namespace {

const char* level_name(const char* l) {
    return l ? l : "info";
}

// Optional string fields come as null when the client left them out; here that reads as an empty
// string.
std::string str(const flatbuffers::String* s) {
    return s ? s->str() : std::string();
}

// An absent string is never too long, so optional fields can be checked without a null test first.
bool too_long(const flatbuffers::String* s, size_t max) {
    return s && s->size() > max;
}

// An enum field can carry a number outside its declared values, and the verifier does not look at
// that, so the range is tested by hand.
bool valid_kind(w::arg_kind k) {
    return k >= w::arg_kind_MIN && k <= w::arg_kind_MAX;
}

}  // namespace

// Makes text fit for a quoted log field by writing control characters, quotes and backslashes as
// hex: a newline becomes \x0a, a quote \x22. The backslash is escaped too, so an escape can be
// told from the same characters typed by a client.
std::string log_safe(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, pass unchanged;
    // as negative chars they would count as control characters.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Writes one key=value line to stderr. The line goes between quotes as it stands, so text from
// outside has to go through log_safe before it gets here.
void default_log(const char* level, const std::string& line) {
    auto now = std::chrono::system_clock::now();
    // Seconds and milliseconds are printed apart, with the rest padded to three digits: 1500007 ms
    // gives ts=1500.007.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::fprintf(stderr, "ts=%lld.%03lld level=%s part=rooms msg=\"%s\"\n", static_cast<long long>(ms / 1000),
                 static_cast<long long>(ms % 1000), level_name(level), line.c_str());
}

// Takes the settings and an optional clock, which lets a caller drive time itself. The transport
// is held by reference and must outlive this object.
room_logic::room_logic(config cfg, transport& net, std::function<double()> clock)
    : cfg_(std::move(cfg)), net_(net), clock_(std::move(clock)), fbb_(1024) {
    // The cluster code dereferences directory and key without further tests; this check is what
    // makes that valid for lobbies and game nodes.
    if (cfg_.cluster.role != server_role::all && (!cfg_.cluster.directory || !cfg_.cluster.key))
        throw std::invalid_argument("a lobby or game node needs a room directory and a ticket secret");
    if (!clock_) {
        // Timeouts, budgets and heartbeats measure spans, so the default clock is the steady one,
        // which does not jump when the system time is set.
        clock_ = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
}

room_logic::~room_logic() {
    // Stopping on purpose: the lobby places nothing here from now on.
    if (game_node() && cfg_.cluster.directory) cfg_.cluster.directory->leave(cfg_.cluster.node_id);
}

// Time since the epoch, for values that other machines read, such as ticket expiry and room
// creation. The steady clock would not do, as its zero point differs from machine to machine.
double room_logic::wall() const {
    if (cfg_.cluster.wall_clock) return cfg_.cluster.wall_clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The first heartbeat may need the port, so it goes out here, once the port is known, rather than
// waiting for the next tick.
void room_logic::set_bound_port(int port) {
    bound_port_ = port;
    if (game_node()) heartbeat(clock_());
}

// Reports this node to the directory and, when resync_ is set, sends its full room list as well.
// The next beat is scheduled first, so a failure is retried after the normal interval and not on
// every tick.
void room_logic::heartbeat(double now) {
    next_beat_ = now + cfg_.cluster.heartbeat_seconds;
    node_entry n;
    n.id = cfg_.cluster.node_id;
    // Without a public host or port set, the node announces the address it is bound to; players
    // are redirected to exactly what stands here.
    n.host = cfg_.cluster.public_host.empty() ? cfg_.bind : cfg_.cluster.public_host;
    n.port = cfg_.cluster.public_port ? cfg_.cluster.public_port : bound_port_;
    size_t live = 0;
    for (auto& [id, other] : peers_) live += !other->closing;
    n.load = static_cast<int>(live);
    // The number rises with every report. lobby_create compares it to see whether the load it
    // reads already covers the rooms it placed earlier.
    n.beat = ++beats_;
    auto& dir = *cfg_.cluster.directory;
    if (!dir.heartbeat(n, cfg_.cluster.node_ttl)) {
        resync_ = true;
        return;
    }
    // After a start (rooms of an earlier run under this id may linger) or after a write that failed,
    // the directory hears the whole list.
    if (resync_) {
        std::vector<room_entry> all;
        for (auto& [name, r] : rooms_) all.push_back(entry_of(*r));
        resync_ = !dir.sync_rooms(cfg_.cluster.node_id, all);
    }
}

// A snapshot of the room as the directory stores it. It holds the number of players, not who they
// are, so it has to be published again after each join and departure.
room_entry room_logic::entry_of(const room& r) const {
    room_entry e;
    e.name = r.name;
    e.node = cfg_.cluster.node_id;
    e.version = r.version;
    e.max_players = r.max_players;
    e.players = static_cast<int>(r.actors.size());
    e.open = r.open;
    e.visible = r.visible;
    e.properties = r.properties;
    e.lobby_keys = r.lobby_keys;
    e.created = r.created;
    return e;
}

// Call after any change that entry_of shows. A failed write is not repeated here: resync_ makes
// the next heartbeat send the whole list, which covers whatever was missed meanwhile.
void room_logic::publish(const room& r) {
    if (game_node() && !cfg_.cluster.directory->put_room(entry_of(r))) resync_ = true;
}

// Takes the room out of the directory, naming this node as its holder. After a failure the room is
// gone from the next full list anyway, since depart erases it from rooms_.
void room_logic::unpublish(const room& r) {
    if (game_node() && !cfg_.cluster.directory->remove_room(cfg_.cluster.node_id, r.name)) resync_ = true;
}

// Decides whether the lobby's ticket lets this peer create or join the room, and marks the ticket
// as used. On refusal it has already sent the failure, so the caller just returns. The ticket is
// spent before the room itself is looked at: if the room then turns out full, the player needs a
// new ticket from the lobby.
bool room_logic::ticket_admits(peer_rec& p, const flatbuffers::Vector<uint8_t>* ticket,
                               const std::string& room, bool create, int failure_kind) {
    ticket_claims claims;
    double now = wall();
    // The check covers this node, the room name, whether it is to be created and the address the
    // peer comes from, so a ticket for joining does not serve to create.
    auto verdict = ticket ? check_ticket(*cfg_.cluster.key, ticket->data(), ticket->size(),
                                         cfg_.cluster.node_id, room, create, p.address, now, &claims)
                          : ticket_verdict::malformed;
    const char* why = ticket ? to_string(verdict) : "no ticket";
    if (verdict == ticket_verdict::good) {
        // A ticket admits once: whoever saw it pass cannot use it again, even from the same address.
        // The record lasts as long as the ticket could, and their number is bounded.
        if (now >= next_ticket_sweep_ || used_tickets_.size() >= max_used_tickets) {
            // Expired records are swept at most once a second, except when the table is full: then
            // each new ticket sweeps first, to make room if it can.
            next_ticket_sweep_ = now + 1;
            std::erase_if(used_tickets_, [now](const auto& e) { return e.second < now; });
        }
        // Looked up only after the ticket passed its check, so forged or expired tickets cannot
        // fill the table.
        std::string id = ticket_id(ticket->data(), ticket->size());
        if (used_tickets_.count(id)) {
            why = "ticket already used";
        } else if (used_tickets_.size() >= max_used_tickets) {
            why = "too many tickets in use, try again";
        } else {
            used_tickets_.emplace(std::move(id), claims.expires);
            return true;
        }
    }
    log("warn", "peer " + std::to_string(p.id) + " refused room " + log_safe(room) + ": " + why);
    send_failure(p, failure_kind, std::string("rooms here are entered through the lobby: ") + why);
    return false;
}

// Sends the player on to a game node with a ticket that its ticket_admits will check. It does not
// close the connection to the lobby.
void room_logic::send_redirect(peer_rec& p, const node_entry& node, const std::string& room, bool create) {
    // Expiry is in wall time because another machine reads it: issued at 1000 with 30 ticket
    // seconds, the ticket runs to 1030, and the node keeps its used record until then.
    ticket_claims claims{node.id, room, create, wall() + cfg_.cluster.ticket_seconds, p.address};
    auto ticket = issue_ticket(*cfg_.cluster.key, claims);
    fbb_.Clear();
    auto b = w::CreateredirectDirect(fbb_, w::redirect_protocol_version, node.host.c_str(), node.port,
                                     room.c_str(), create, &ticket);
    fbb_.Finish(w::Createmessage(fbb_, w::body_redirect, b.Union()), w::messageIdentifier());
    send_to(p.id, 0);
}

// Lets the directory pick the room, then looks up the node that holds it. A room whose node is no
// longer alive counts as no match, and no second search is made.
void room_logic::lobby_join_random(peer_rec& p, const std::map<std::string, int>& filter,
                                   int expected_max_players) {
    auto& dir = *cfg_.cluster.directory;
    if (auto r = dir.find_match(p.version, filter, expected_max_players)) {
        for (auto& n : dir.live_nodes())
            if (n.id == r->node) return send_redirect(p, n, r->name, false);
    }
    send_failure(p, w::body_random_join_failed, "no match found");
}

// The directory can lag behind the node, so these tests only spare a useless redirect;
// on_join_room on the node tests version, open flag and space again. A room of another version is
// reported as absent, as it is there.
void room_logic::lobby_join(peer_rec& p, const std::string& name) {
    auto& dir = *cfg_.cluster.directory;
    auto r = dir.find_room(name);
    if (!r || r->version != p.version) return send_failure(p, w::body_join_failed, "room does not exist");
    if (!r->open) return send_failure(p, w::body_join_failed, "room closed");
    if (r->players >= r->max_players) return send_failure(p, w::body_join_failed, "room full");
    for (auto& n : dir.live_nodes())
        if (n.id == r->node) return send_redirect(p, n, r->name, false);
    send_failure(p, w::body_join_failed, "room does not exist");
}

// Picks a node for a new room and redirects the player there; nothing is reserved in the
// directory. The game node tests the name again and publishes the room once the player enters.
void room_logic::lobby_create(peer_rec& p, const std::string& asked) {
    auto& dir = *cfg_.cluster.directory;
    std::string name = asked;
    if (name.empty()) {
        // Names must not meet across lobbies, so they are drawn rather than counted.
        char buf[24];
        // The prefix, 16 hex digits and the closing zero take 22 bytes, which fit the buffer.
        std::snprintf(buf, sizeof buf, "room-%016llx", static_cast<unsigned long long>(names_()));
        name = buf;
    } else if (dir.find_room(name)) {
        return send_failure(p, w::body_create_failed, "name taken");
    }
    auto nodes = dir.live_nodes();
    // The least loaded node, counting what this lobby has sent it since it last reported.
    std::map<std::string, std::pair<uint64_t, int>> placed;
    const node_entry* best = nullptr;
    int best_load = 0;
    for (auto& n : nodes) {
        auto it = placed_.find(n.id);
        // The lobby's own count holds only while the node's beat is the one it was counted under.
        // A node reporting load 10 at beat 7 and given two rooms counts as 12; when beat 8
        // arrives, the extra drops to 0 because the new load is taken to include them.
        int recent = it != placed_.end() && it->second.first == n.beat ? it->second.second : 0;
        placed[n.id] = {n.beat, recent};
        int load = n.load + recent;
        // On equal load the earlier node in the list wins.
        if (!best || load < best_load) {
            best = &n;
            best_load = load;
        }
    }
    placed_ = std::move(placed);  // nodes no longer alive are forgotten
    if (!best) return send_failure(p, w::body_create_failed, "no game node available");
    // Counted at once, before the player gets there, so a burst of creations between two
    // heartbeats spreads over the nodes.
    ++placed_[best->id].second;
    log("info", "placing room " + log_safe(name) + " on node " + log_safe(best->id));
    send_redirect(p, *best, name, true);
}

void room_logic::log(const char* level, const std::string& line) const {
    if (cfg_.log)
        cfg_.log(level, line);
    else
        default_log(level, line);
}

room_stats room_logic::stats() const {
    return {peers_.size(), rooms_.size(), closed_peers_};
}

// Records a new peer with full budgets. It may say nothing but hello until it is greeted.
void room_logic::connected(peer_id peer, const peer_origin& from) {
    auto p = std::make_unique<peer_rec>();
    p->id = peer;
    p->address = from.address;
    double now = clock_();
    p->last_heard = now;
    p->bucket_time = now;
    p->msg_tokens = cfg_.limits.message_burst;
    p->byte_tokens = cfg_.limits.byte_burst;
    // The record stays where it is on the heap when the pointer moves into the map, so this
    // reference remains good for close_peer below. A refused peer is recorded as well, so that it
    // can be sent the reason.
    peer_rec& rec = *p;
    peers_[peer] = std::move(p);
    // The transport counts peers against the whole server's limits (every thread, and the lobby
    // and shards that share them).
    if (!from.refusal.empty()) close_peer(rec, from.refusal, false);
}

// Drops a peer at once, without a closed message and without calling the transport. The others in
// its room still hear that it left.
void room_logic::cut_off(peer_id peer, const std::string& reason) {
    auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    log("warn", "cutting off peer " + std::to_string(peer) + ": " + reason);
    ++closed_peers_;
    depart(*it->second);
    peers_.erase(it);
}

// The transport reports a peer gone. One already erased by tick or cut_off is not found and is
// passed over; one the server closed has left its room already, so depart does nothing.
void room_logic::disconnected(peer_id peer) {
    auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    if (!it->second->closing) log("info", "peer " + std::to_string(peer) + " disconnected");
    depart(*it->second);
    peers_.erase(it);
}

// To be called regularly: it sends heartbeats and drops silent peers. The heartbeat comes before
// the sweep's early return, so it is not held back by it.
void room_logic::tick() {
    double now = clock_();
    if (game_node() && now >= next_beat_) heartbeat(now);
    // A sweep over every peer is not worth doing on each service call of a busy server.
    if (now >= last_sweep_ && now - last_sweep_ < 0.05) return;
    last_sweep_ = now;
    std::vector<peer_id> gone;
    for (auto& [id, p] : peers_) {
        // A closing peer is timed from its closing, as received no longer updates last_heard for
        // it. This bounds how long its record waits for the transport to report the disconnect.
        double since = p->closing ? now - p->closed_at : now - p->last_heard;
        if (since > cfg_.peer_timeout) gone.push_back(id);
    }
    // Erased in a second pass, because erasing inside the loop above would invalidate its
    // iterator. The peer departs while its record still exists: enter looks up every member of a
    // room in peers_ and relies on finding it.
    for (peer_id id : gone) {
        auto it = peers_.find(id);
        if (!it->second->closing) log("info", "peer " + std::to_string(id) + " timed out");
        depart(*it->second);
        peers_.erase(it);
        net_.drop(id);
    }
}

// Takes the peer out of its room, tells it why and asks the transport to close. bad_input marks a
// breach of the protocol, which is logged as a warning and counted in stats. Callers must return
// straight after: the room may be destroyed, and whatever they had begun in fbb_ is cleared.
void room_logic::close_peer(peer_rec& p, const std::string& reason, bool bad_input) {
    if (p.closing) return;
    log(bad_input ? "warn" : "info", "closing peer " + std::to_string(p.id) + ": " + reason);
    if (bad_input) ++closed_peers_;
    // Must come before the closed message is built, since depart uses fbb_ for its own messages to
    // the room.
    depart(p);
    fbb_.Clear();
    auto body = w::CreateclosedDirect(fbb_, reason.c_str());
    fbb_.Finish(w::Createmessage(fbb_, w::body_closed, body.Union()), w::messageIdentifier());
    send_to(p.id, 0);
    p.closing = true;
    p.closed_at = clock_();
    net_.close(p.id);
}

// Token buckets for messages and bytes, refilled by elapsed time up to the burst. With a burst of
// 20 and 10 messages a second, a peer down to 3 tokens has 8 after half a second. A refused
// message costs nothing, but one larger than the byte burst can never pass.
bool room_logic::spend_budget(peer_rec& p, size_t size) {
    const auto& l = cfg_.limits;
    double now = clock_();
    // Should the clock step back, the refill is zero rather than negative.
    double dt = std::max(0.0, now - p.bucket_time);
    p.bucket_time = now;
    p.msg_tokens = std::min(l.message_burst, p.msg_tokens + dt * l.messages_per_second);
    p.byte_tokens = std::min(l.byte_burst, p.byte_tokens + dt * l.bytes_per_second);
    if (p.msg_tokens < 1 || p.byte_tokens < static_cast<double>(size)) return false;
    p.msg_tokens -= 1;
    p.byte_tokens -= static_cast<double>(size);
    return true;
}

// Entry point for data from the transport. Any message counts as a sign of life, even one that
// handle then refuses, while messages still under way from a closing peer are ignored.
void room_logic::received(peer_id peer, int channel, const uint8_t* data, size_t size) {
    auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    peer_rec& p = *it->second;
    if (p.closing) return;
    p.last_heard = clock_();
    handle(p, channel, data, size);
}

// Checks a message in a fixed order: size, structure, budget, channel, greeting. Only then does
// the matching handler see it, so handlers can count on a greeted peer and a well-formed buffer.
// Where a handler reads a string without a null test, the schema must mark that field as required,
// for only then does the verifier refuse a message without it.
void room_logic::handle(peer_rec& p, int channel, const uint8_t* data, size_t size) {
    if (size > cfg_.limits.max_message_bytes) return close_peer(p, "message too large", true);
    // Limits nesting to 16 levels and the message to 4096 tables, so a small buffer cannot cause a
    // long verification.
    flatbuffers::Verifier verifier(data, size, 16, 4096);
    if (!w::VerifymessageBuffer(verifier)) return close_peer(p, "malformed message", true);
    const w::message* m = w::Getmessage(data);
    w::body type = m->body_type();
    // The verifier accepts a union whose type is set but whose table is absent.
    if (!m->body()) return close_peer(p, "malformed message", true);
    bool is_state = type == w::body_state;
    if (!spend_budget(p, size)) {
        if (is_state) return;  // a dropped state is replaced by the next one
        return close_peer(p, "flooding", true);
    }
    // Operations belong on channel 0; only states may come on another one, where a lost message
    // does no harm.
    if (channel != 0 && !is_state) return close_peer(p, "operation on the unreliable channel", true);
    if (!p.greeted) {
        if (type != w::body_hello) return close_peer(p, "message before hello", true);
        return on_hello(p, m->body());
    }
    switch (type) {
        case w::body_hello:
            return close_peer(p, "second hello", true);
        // Returns the client's own time beside the server's clock_, the same clock that welcome
        // reports.
        case w::body_ping: {
            fbb_.Clear();
            auto body = w::Createpong(fbb_, m->body_as_ping()->client_time(), clock_());
            fbb_.Finish(w::Createmessage(fbb_, w::body_pong, body.Union()), w::messageIdentifier());
            return send_to(p.id, 0);
        }
        case w::body_set_nick: {
            auto* n = m->body_as_set_nick()->nick();
            if (n->size() > cfg_.limits.max_name_length) return close_peer(p, "nick too long", true);
            // Only stored: rooms get to see the nick through enter, when this player or a later
            // one joins.
            p.nick = n->str();
            return;
        }
        case w::body_join_random:
            return on_join_random(p, m->body());
        case w::body_create_room:
            return on_create_room(p, m->body());
        case w::body_join_room:
            return on_join_room(p, m->body());
        case w::body_leave_room:
            return on_leave_room(p);
        case w::body_set_room_flags:
            return on_set_room_flags(p, m->body());
        case w::body_close_connection:
            return on_close_connection(p, m->body());
        case w::body_call:
            return on_call(p, m->body());
        case w::body_instantiate:
            return on_instantiate(p, m->body());
        case w::body_destroy:
            return on_destroy(p, m->body());
        case w::body_request_ownership:
            return on_request_ownership(p, m->body());
        case w::body_state:
            return on_state(p, m->body());
        default:
            return close_peer(p, "unexpected message", true);
    }
}

// Sends whatever fbb_ holds, so the message must have been finished first.
void room_logic::send_to(peer_id peer, int channel) {
    net_.send(&peer, 1, channel, fbb_.GetBufferPointer(), fbb_.GetSize());
}

// Sends the finished message in fbb_ to the members except one. The target list is a member reused
// between calls, to save an allocation for each message.
void room_logic::send_to_room(room& r, peer_id except, int channel) {
    targets_.clear();
    for (auto& a : r.actors)
        if (a.peer != except) targets_.push_back(a.peer);
    if (!targets_.empty())
        net_.send(targets_.data(), targets_.size(), channel, fbb_.GetBufferPointer(), fbb_.GetSize());
}

void room_logic::send_to_all_in_room(room& r, int channel) {
    // The id with all bits set stands for nobody, so no member is left out; the transport must not
    // give it to a real peer.
    send_to_room(r, ~peer_id{0}, channel);
}

// kind must be one of the three failure types. It is written as the union's type while any other
// value would get a create_failed table, and the client would then read the wrong table.
void room_logic::send_failure(peer_rec& p, int kind, const std::string& reason) {
    fbb_.Clear();
    auto s = fbb_.CreateString(reason);
    flatbuffers::Offset<void> body;
    if (kind == w::body_join_failed)
        body = w::Createjoin_failed(fbb_, s).Union();
    else if (kind == w::body_random_join_failed)
        body = w::Createrandom_join_failed(fbb_, s).Union();
    else
        body = w::Createcreate_failed(fbb_, s).Union();
    fbb_.Finish(w::Createmessage(fbb_, static_cast<w::body>(kind), body), w::messageIdentifier());
    send_to(p.id, 0);
}

// The first message of a connection. It settles the protocol and game version, and only after
// every check does it set greeted, which opens the other operations.
void room_logic::on_hello(peer_rec& p, const void* body) {
    auto* h = static_cast<const w::hello*>(body);
    if (h->protocol() != w::protocol_version) {
        fbb_.Clear();
        auto b = w::CreaterefusedDirect(
            fbb_, ("protocol version " + std::to_string(h->protocol()) + " not served; this server speaks " +
                   std::to_string(w::protocol_version))
                      .c_str());
        fbb_.Finish(w::Createmessage(fbb_, w::body_refused, b.Union()), w::messageIdentifier());
        // The peer gets refused with the explanation first and then closed from close_peer. A
        // version mismatch is not held against it as bad input.
        send_to(p.id, 0);
        return close_peer(p, "protocol version " + std::to_string(h->protocol()), false);
    }
    if (h->game_version()->size() == 0 || h->game_version()->size() > cfg_.limits.max_version_length)
        return close_peer(p, "bad game version", true);
    if (too_long(h->nick(), cfg_.limits.max_name_length)) return close_peer(p, "nick too long", true);
    // A client that cannot follow redirects could do nothing at a lobby, so it is turned away now
    // rather than at its first join. Version 0 means that it follows none.
    if (lobby() && h->redirect_version() != w::redirect_protocol_version) {
        std::string why =
            "this server is a lobby and sends players on with redirect version " +
            std::to_string(w::redirect_protocol_version) + "; the client follows " +
            (h->redirect_version() ? "version " + std::to_string(h->redirect_version()) : "none");
        fbb_.Clear();
        auto b = w::CreaterefusedDirect(fbb_, why.c_str());
        fbb_.Finish(w::Createmessage(fbb_, w::body_refused, b.Union()), w::messageIdentifier());
        send_to(p.id, 0);
        return close_peer(p, "redirect version " + std::to_string(h->redirect_version()), false);
    }
    p.greeted = true;
    p.version = h->game_version()->str();
    p.nick = str(h->nick());
    fbb_.Clear();
    auto b =
        w::CreatewelcomeDirect(fbb_, w::protocol_version, cfg_.region.c_str(), h->client_time(), clock_());
    fbb_.Finish(w::Createmessage(fbb_, w::body_welcome, b.Union()), w::messageIdentifier());
    send_to(p.id, 0);
}

// The filter's limits are checked before the roles part ways, so a lobby passes only bounded
// filters to the directory. A game node refuses, because random joins are the lobby's to answer.
void room_logic::on_join_random(peer_rec& p, const void* body) {
    auto* j = static_cast<const w::join_random*>(body);
    if (p.in_room) return close_peer(p, "join while in a room", true);
    auto* filter = j->filter();
    if (filter && filter->size() > cfg_.limits.max_properties) return close_peer(p, "filter too large", true);
    if (filter)
        for (auto* f : *filter)
            if (f->key()->size() > cfg_.limits.max_name_length)
                return close_peer(p, "property key too long", true);
    if (game_node()) return send_failure(p, w::body_random_join_failed, "rooms are found through the lobby");
    if (lobby()) {
        std::map<std::string, int> wanted;
        if (filter)
            for (auto* f : *filter) wanted[f->key()->str()] = f->value();
        return lobby_join_random(p, wanted, j->expected_max_players());
    }
    for (auto& [age, r] : rooms_by_age_) {
        (void)age;
        // full is tested here as enter does not test it; a room of another game version is skipped
        // like one that does not exist.
        if (!r->open || !r->visible || r->full() || r->version != p.version) continue;
        // Asks for the exact size, not a minimum: 4 skips rooms for 2 and for 8, while 0 or less
        // accepts any.
        if (j->expected_max_players() > 0 && j->expected_max_players() != r->max_players) continue;
        bool match = true;
        if (filter) {
            for (auto* f : *filter) {
                std::string key = f->key()->str();
                auto prop = r->properties.find(key);
                // Every filter entry must be listed in lobby_keys and have the same value. A
                // filter map=3 passes over a room with map=3 whose lobby_keys lack map.
                if (!r->lobby_keys.count(key) || prop == r->properties.end() || prop->second != f->value()) {
                    match = false;
                    break;
                }
            }
        }
        if (match) return enter(p, *r);
    }
    send_failure(p, w::body_random_join_failed, "no match found");
}

// Validates the request, then splits by role: a lobby picks a node, a game node wants a ticket
// first, and the creating itself is shared by the roles that hold rooms. The creator enters at
// once as actor 1 and so becomes master.
void room_logic::on_create_room(peer_rec& p, const void* body) {
    auto* c = static_cast<const w::create_room*>(body);
    const auto& l = cfg_.limits;
    if (p.in_room) return close_peer(p, "create while in a room", true);
    if (too_long(c->name(), l.max_name_length)) return close_peer(p, "room name too long", true);
    auto* props = c->properties();
    auto* keys = c->lobby_keys();
    if ((props && props->size() > l.max_properties) || (keys && keys->size() > l.max_properties))
        return close_peer(p, "too many properties", true);
    std::map<std::string, int> properties;
    if (props) {
        for (auto* pr : *props) {
            if (pr->key()->size() > l.max_name_length) return close_peer(p, "property key too long", true);
            // For a key sent twice the last value stays.
            properties[pr->key()->str()] = pr->value();
        }
    }
    std::set<std::string> listed;
    if (keys) {
        for (auto* k : *keys) {
            if (k->size() > l.max_name_length) return close_peer(p, "property key too long", true);
            listed.insert(k->str());
        }
    }
    // 0 asks for the largest size allowed. Other values out of range fail the request but leave
    // the connection open.
    int max_players = c->max_players() == 0 ? l.max_room_players : c->max_players();
    if (max_players < 1 || max_players > l.max_room_players)
        return send_failure(p, w::body_create_failed, "max players out of range");
    if (lobby()) return lobby_create(p, str(c->name()));
    if (game_node()) {
        std::string asked = str(c->name());
        if (!ticket_admits(p, c->ticket(), asked, true, w::body_create_failed)) return;
        if (rooms_.count(asked)) return send_failure(p, w::body_create_failed, "name taken");
        // The name may be held by another node. An entry under this node's own id is no obstacle:
        // rooms_ has just shown that the room is not here, so the entry is a leftover.
        auto held = cfg_.cluster.directory->find_room(asked);
        if (held && held->node != cfg_.cluster.node_id)
            return send_failure(p, w::body_create_failed, "name taken");
    }
    if (rooms_.size() >= l.max_rooms) return send_failure(p, w::body_create_failed, "server full");
    std::string name = str(c->name());
    if (name.empty()) {
        // Serials whose name a client has already chosen are skipped. The counter also supplies
        // the age: standing at 4, it names the room room-5 and gives it age 6.
        do name = "room-" + std::to_string(++room_serial_);
        while (rooms_.count(name));
    } else if (rooms_.count(name)) {
        return send_failure(p, w::body_create_failed, "name taken");
    }
    auto r = std::make_unique<room>();
    r->name = name;
    r->version = p.version;
    r->max_players = max_players;
    r->properties = std::move(properties);
    r->lobby_keys = std::move(listed);
    r->age = ++room_serial_;
    r->created = wall();
    // Taken before the pointer is moved into rooms_; the room itself does not move, so the
    // reference and the entry in rooms_by_age_ stay good.
    room& ref = *r;
    rooms_by_age_[r->age] = r.get();
    rooms_[name] = std::move(r);
    enter(p, ref);
}

// Joins a room by name. Visibility plays no part here, so invisible rooms can be joined by those
// who know the name.
void room_logic::on_join_room(peer_rec& p, const void* body) {
    auto* j = static_cast<const w::join_room*>(body);
    if (p.in_room) return close_peer(p, "join while in a room", true);
    if (j->name()->size() > cfg_.limits.max_name_length) return close_peer(p, "room name too long", true);
    if (lobby()) return lobby_join(p, j->name()->str());
    if (game_node() && !ticket_admits(p, j->ticket(), j->name()->str(), false, w::body_join_failed)) return;
    auto it = rooms_.find(j->name()->str());
    // A room of another game version is as good as absent for this client.
    if (it == rooms_.end() || it->second->version != p.version)
        return send_failure(p, w::body_join_failed, "room does not exist");
    room& r = *it->second;
    if (!r.open) return send_failure(p, w::body_join_failed, "room closed");
    if (r.full()) return send_failure(p, w::body_join_failed, "room full");
    enter(p, r);
}

// Puts the peer into a room and tells both sides. The caller has checked that the peer is in no
// room and that this one is open and has space.
void room_logic::enter(peer_rec& p, room& r) {
    p.in_room = &r;
    p.actor = r.new_actor();
    // Added before the message is built, so the newcomer finds itself in the player list, and the
    // first to enter is already master.
    r.actors.push_back({p.actor, p.id});

    fbb_.Clear();
    // Strings, tables and vectors are all created before joined_room itself, since FlatBuffers
    // cannot build one table inside another. The newcomer gets the whole room in this one message,
    // before any event of the room.
    std::vector<flatbuffers::Offset<w::property>> props;
    for (auto& [k, v] : r.properties) props.push_back(w::CreatepropertyDirect(fbb_, k.c_str(), v));
    std::vector<flatbuffers::Offset<w::player>> players;
    for (auto& a : r.actors)
        players.push_back(w::CreateplayerDirect(fbb_, a.actor, peers_[a.peer]->nick.c_str()));
    std::vector<flatbuffers::Offset<w::view_info>> views;
    for (auto& [id, v] : r.views) {
        views.push_back(w::Createview_infoDirect(fbb_, id, v.owner, v.creator, v.template_name.c_str(),
                                                 &v.position, &v.rotation, v.data));
    }
    auto b = w::Createjoined_roomDirect(fbb_, r.name.c_str(), p.actor, r.master(), r.max_players, r.open,
                                        r.visible, &props, &players, &views);
    fbb_.Finish(w::Createmessage(fbb_, w::body_joined_room, b.Union()), w::messageIdentifier());
    send_to(p.id, 0);

    // The others learn only of the new player; they have the rest of the state already.
    fbb_.Clear();
    auto who = w::CreateplayerDirect(fbb_, p.actor, p.nick.c_str());
    auto pj = w::Createplayer_joined(fbb_, who);
    fbb_.Finish(w::Createmessage(fbb_, w::body_player_joined, pj.Union()), w::messageIdentifier());
    send_to_room(r, p.id, 0);
    publish(r);
}

// Takes a peer out of its room and tells those who stay; without a room it does nothing, so it can
// be called on any path that ends a connection. If the last member leaves, the room is destroyed,
// and references to it held by callers are dead.
void room_logic::depart(peer_rec& p) {
    room* rp = p.in_room;
    if (!rp) return;
    room& r = *rp;
    // Kept because p.actor is reset next, while the cleanup below still needs the number.
    int actor = p.actor;
    p.in_room = nullptr;
    p.actor = 0;
    r.actors.erase(
        std::remove_if(r.actors.begin(), r.actors.end(), [&](auto& a) { return a.actor == actor; }),
        r.actors.end());
    if (r.actors.empty()) {
        unpublish(r);
        // A copy, since r.name is destroyed together with the room during the erase. For the same
        // reason r.age is read and the directory told first.
        std::string name = r.name;
        rooms_by_age_.erase(r.age);
        rooms_.erase(name);  // destroys r
        return;
    }
    // The leaver's objects go with it; what it only borrowed goes back to its creator or the scene.
    std::vector<int> destroyed;
    std::vector<std::pair<int, int>> returned;
    for (auto it = r.views.begin(); it != r.views.end();) {
        auto& v = it->second;
        // With actor 2 leaving, its object 131073 (2 * 65536 + 1) is destroyed, while a scene view
        // it owned stays on record with owner 0.
        if (v.instantiated && v.creator == actor) {
            destroyed.push_back(it->first);
            it = r.views.erase(it);
            continue;
        }
        if (v.owner == actor) {
            v.owner = v.instantiated ? v.creator : 0;
            returned.emplace_back(it->first, v.owner);
        }
        ++it;
    }
    // The views come from an unordered map; sorting makes the order of the messages predictable.
    std::sort(destroyed.begin(), destroyed.end());
    for (int id : destroyed) {
        fbb_.Clear();
        auto b = w::Createdestroyed(fbb_, id);
        fbb_.Finish(w::Createmessage(fbb_, w::body_destroyed, b.Union()), w::messageIdentifier());
        send_to_all_in_room(r, 0);
    }
    for (auto [id, owner] : returned) {
        fbb_.Clear();
        auto b = w::Createowner_changed(fbb_, id, owner);
        fbb_.Finish(w::Createmessage(fbb_, w::body_owner_changed, b.Union()), w::messageIdentifier());
        send_to_all_in_room(r, 0);
    }
    // Sent last, so clients have settled the leaver's objects before the player goes. The master
    // is read after the removal and is therefore the new one if the old one left.
    fbb_.Clear();
    auto b = w::Createplayer_left(fbb_, actor, r.master());
    fbb_.Finish(w::Createmessage(fbb_, w::body_player_left, b.Union()), w::messageIdentifier());
    send_to_all_in_room(r, 0);
    publish(r);
}

// Leaves the room but keeps the connection. The peer is out of the room by the time depart sends,
// so left_room is all it hears.
void room_logic::on_leave_room(peer_rec& p) {
    if (!p.in_room) return close_peer(p, "leave outside a room", true);
    depart(p);
    fbb_.Clear();
    auto b = w::Createleft_room(fbb_);
    fbb_.Finish(w::Createmessage(fbb_, w::body_left_room, b.Union()), w::messageIdentifier());
    send_to(p.id, 0);
}

// Opens, closes, hides or shows the room at the master client's request and sends everyone, the
// master included, the flags as they now stand.
void room_logic::on_set_room_flags(peer_rec& p, const void* body) {
    auto* f = static_cast<const w::set_room_flags*>(body);
    if (!p.in_room) return close_peer(p, "room flags outside a room", true);
    room& r = *p.in_room;
    if (r.master() != p.actor) {
        // Only the master client changes the room; the asker alone hears the flags as they stay.
        log("warn",
            "peer " + std::to_string(p.id) + " asked to change room flags without being master client");
        fbb_.Clear();
        auto b = w::Createroom_flags(fbb_, r.open, r.visible);
        fbb_.Finish(w::Createmessage(fbb_, w::body_room_flags, b.Union()), w::messageIdentifier());
        return send_to(p.id, 0);
    }
    // The change_ fields say which flags are meant, so one can be set without knowing or touching
    // the other.
    if (f->change_open()) r.open = f->open();
    if (f->change_visible()) r.visible = f->visible();
    publish(r);
    fbb_.Clear();
    auto b = w::Createroom_flags(fbb_, r.open, r.visible);
    fbb_.Finish(w::Createmessage(fbb_, w::body_room_flags, b.Union()), w::messageIdentifier());
    send_to_all_in_room(r, 0);
}

// Lets the master client remove another player from the server, not just from the room. Asking for
// itself or for an actor who has already left does nothing.
void room_logic::on_close_connection(peer_rec& p, const void* body) {
    auto* c = static_cast<const w::close_connection*>(body);
    if (!p.in_room) return close_peer(p, "close connection outside a room", true);
    room& r = *p.in_room;
    if (r.master() != p.actor) {
        log("warn",
            "peer " + std::to_string(p.id) + " asked to close a connection without being master client");
        return;
    }
    if (c->actor() == p.actor) return;
    for (auto& a : r.actors) {
        if (a.actor == c->actor()) {
            auto it = peers_.find(a.peer);
            if (it != peers_.end()) close_peer(*it->second, "closed by the master client", false);
            // Needed at once: close_peer has removed the actor from r.actors, which invalidates
            // the loop. The room still exists, because the master who asked is in it.
            return;
        }
    }
}

// Relays a method call to the room. The message is rebuilt field by field, with the sender's actor
// number set by the server, so a client cannot speak for another.
void room_logic::on_call(peer_rec& p, const void* body) {
    auto* c = static_cast<const w::call*>(body);
    const auto& l = cfg_.limits;
    if (!p.in_room) return close_peer(p, "call outside a room", true);
    if (c->method()->size() == 0 || c->method()->size() > l.max_name_length)
        return close_peer(p, "bad method name", true);
    if (c->target() < w::call_target_MIN || c->target() > w::call_target_MAX)
        return close_peer(p, "bad call target", true);
    auto* args = c->args();
    if (args && args->size() > l.max_args) return close_peer(p, "too many arguments", true);
    fbb_.Clear();
    std::vector<flatbuffers::Offset<w::argument>> out;
    if (args) {
        out.reserve(args->size());
        for (auto* a : *args) {
            // Closing halfway through is fine for fbb_, as close_peer clears what was begun.
            if (!valid_kind(a->kind())) return close_peer(p, "bad argument kind", true);
            if (too_long(a->s(), l.max_string_arg)) return close_peer(p, "string argument too long", true);
            flatbuffers::Offset<flatbuffers::String> s;
            // A string is written only for the string kind, and before the argument's own table is
            // started; one left out by the client goes on as an empty string.
            if (a->kind() == w::arg_kind_string_value)
                s = fbb_.CreateString(a->s() ? a->s()->str() : std::string());
            out.push_back(w::Createargument(fbb_, a->kind(), a->i(), a->f(), s, a->v()));
        }
    }
    auto b = w::Createcall_eventDirect(fbb_, p.actor, c->view(), c->method()->c_str(), &out);
    fbb_.Finish(w::Createmessage(fbb_, w::body_call_event, b.Union()), w::messageIdentifier());
    room& r = *p.in_room;
    if (c->target() == w::call_target_master_client) {
        // Always through the server, so a call made while the master changes still lands once.
        for (auto& a : r.actors)
            if (a.actor == r.master()) send_to(a.peer, 0);
    } else {
        // Target all: the sender has delivered its own copy already.
        send_to_room(r, p.id, 0);
    }
}

// Records a new object of the sender and announces it to the others; the sender has chosen the id
// itself and gets no echo. Later joiners receive it through enter.
void room_logic::on_instantiate(peer_rec& p, const void* body) {
    auto* in = static_cast<const w::instantiate*>(body);
    const auto& l = cfg_.limits;
    if (!p.in_room) return close_peer(p, "instantiate outside a room", true);
    room& r = *p.in_room;
    // The upper 16 bits must be the sender's actor number and the lower 16 not zero, so players
    // cannot collide on ids: actor 3 has 196609 to 262143.
    int id = in->view();
    if ((id >> 16) != p.actor || (id & 0xffff) == 0) return close_peer(p, "view id not the sender's", true);
    if (r.views.count(id)) return close_peer(p, "view id in use", true);
    if (in->template_name()->size() == 0 || in->template_name()->size() > l.max_name_length)
        return close_peer(p, "bad template name", true);
    // Counts what the sender created and still exists, so destroying an object frees its place
    // under the limit.
    size_t mine = 0;
    for (auto& [vid, v] : r.views)
        if (v.instantiated && v.creator == p.actor) ++mine;
    if (mine >= l.max_views_per_actor) return close_peer(p, "too many objects", true);
    room::view_rec v;
    v.owner = v.creator = p.actor;
    v.instantiated = true;
    v.template_name = in->template_name()->str();
    // Left out, they keep the defaults of view_rec: the origin and no rotation.
    if (in->position()) v.position = *in->position();
    if (in->rotation()) v.rotation = *in->rotation();
    v.data = in->data();
    fbb_.Clear();
    auto info = w::Createview_infoDirect(fbb_, id, v.owner, v.creator, v.template_name.c_str(), &v.position,
                                         &v.rotation, v.data);
    auto b = w::Createinstantiated(fbb_, info);
    fbb_.Finish(w::Createmessage(fbb_, w::body_instantiated, b.Union()), w::messageIdentifier());
    // Moved only now, because the message above still reads from v.
    r.views[id] = std::move(v);
    send_to_room(r, p.id, 0);
}

// Removes an instantiated object at its owner's request. Scene views cannot be destroyed this way.
void room_logic::on_destroy(peer_rec& p, const void* body) {
    auto* d = static_cast<const w::destroy*>(body);
    if (!p.in_room) return close_peer(p, "destroy outside a room", true);
    room& r = *p.in_room;
    auto it = r.views.find(d->view());
    // A race with an ownership change or a leave can make this legitimate; refuse quietly.
    if (it == r.views.end() || !it->second.instantiated) return;
    if (it->second.owner != p.actor) {
        log("warn", "peer " + std::to_string(p.id) + " tried to destroy view " + std::to_string(d->view()) +
                        " it does not own");
        return;
    }
    // The iterator is dead after this, so the message takes the id from the request.
    r.views.erase(it);
    fbb_.Clear();
    auto b = w::Createdestroyed(fbb_, d->view());
    fbb_.Finish(w::Createmessage(fbb_, w::body_destroyed, b.Union()), w::messageIdentifier());
    send_to_room(r, p.id, 0);
}

// Grants a view that is free or already the sender's, and otherwise answers with the present
// owner. An instantiated object has an owner from the start, so in effect it is scene views that
// change hands here.
void room_logic::on_request_ownership(peer_rec& p, const void* body) {
    auto* o = static_cast<const w::request_ownership*>(body);
    if (!p.in_room) return close_peer(p, "ownership outside a room", true);
    room& r = *p.in_room;
    int id = o->view();
    if (id <= 0) return close_peer(p, "bad view id", true);
    auto it = r.views.find(id);
    if (it == r.views.end()) {
        // Ids from first_runtime_view up belong to instantiated objects, so an unknown one has
        // been destroyed. Lower ids are scene views, which the server learns of only now.
        if (id >= first_runtime_view) return;  // already destroyed
        size_t scene = 0;
        for (auto& [vid, v] : r.views)
            if (!v.instantiated) ++scene;
        // Scene views stay on record until the room ends, even without an owner, so the limit is
        // on how many different ids the room ever asks for.
        if (scene >= cfg_.limits.max_scene_views_per_room) return close_peer(p, "too many scene views", true);
        it = r.views.emplace(id, room::view_rec{}).first;
    }
    int owner = it->second.owner;
    if (owner != 0 && owner != p.actor) {
        // Taken or created by another player: the requester alone hears who owns it, so its copy
        // settles back.
        log("warn", "peer " + std::to_string(p.id) + " asked for view " + std::to_string(id) + " of actor " +
                        std::to_string(owner));
        fbb_.Clear();
        auto b = w::Createowner_changed(fbb_, id, owner);
        fbb_.Finish(w::Createmessage(fbb_, w::body_owner_changed, b.Union()), w::messageIdentifier());
        return send_to(p.id, 0);
    }
    it->second.owner = p.actor;
    fbb_.Clear();
    auto b = w::Createowner_changed(fbb_, id, p.actor);
    fbb_.Finish(w::Createmessage(fbb_, w::body_owner_changed, b.Union()), w::messageIdentifier());
    // The requester hears it too: with two requests in flight, every client settles on the server's order.
    send_to_all_in_room(r, 0);
}

// Relays object states to the rest of the room, keeping only the views the sender may speak for.
// Nothing is stored, so a newcomer gets no states from enter.
void room_logic::on_state(peer_rec& p, const void* body) {
    auto* s = static_cast<const w::state*>(body);
    const auto& l = cfg_.limits;
    // A state sent just before a leave may arrive after it on its own channel: not an offence.
    if (!p.in_room) return;
    room& r = *p.in_room;
    auto* views = s->views();
    if (!views) return;
    if (views->size() > l.max_state_views) return close_peer(p, "too many state views", true);
    fbb_.Clear();
    views_out_.clear();
    for (auto* v : *views) {
        if (v->data() && v->data()->size() > l.max_state_floats)
            return close_peer(p, "state too large", true);
        auto it = r.views.find(v->view());
        // An unknown view counts as unowned. Then only the master may send it, and only for a
        // scene id; the first test cannot let it through, because actor numbers start at 1.
        int owner = it == r.views.end() ? 0 : it->second.owner;
        bool allowed =
            owner == p.actor || (owner == 0 && v->view() < first_runtime_view && r.master() == p.actor);
        if (!allowed) continue;  // stale after an ownership change
        // A view without data is still passed on, with an empty vector.
        auto data = v->data() ? fbb_.CreateVector(v->data()->data(), v->data()->size())
                              : fbb_.CreateVector(static_cast<const float*>(nullptr), 0);
        views_out_.push_back(w::Createview_state(fbb_, v->view(), data));
    }
    // If every view was refused, nothing is sent, not even an empty event.
    if (views_out_.empty()) return;
    auto b = w::Createstate_eventDirect(fbb_, p.actor, &views_out_);
    fbb_.Finish(w::Createmessage(fbb_, w::body_state_event, b.Union()), w::messageIdentifier());
    // Channel 1, apart from the operations on channel 0: a later state makes up for one that is
    // lost.
    send_to_room(r, p.id, 1);
}

}  // namespace rooms
