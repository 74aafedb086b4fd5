// The room service's rules, apart from any socket: peers say hello, meet in rooms, and relay calls,
// objects, ownership and state streams. The ENet server feeds it datagrams; the fuzz target feeds
// it bytes directly. Everything a peer sends is verified here before it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "directory.h"
#include "ticket.h"

namespace rooms {

namespace wire {
struct view_state;
}

// What one client may ask of the server. A peer that breaks one of the size limits is closed; a
// request that is well-formed but cannot be served (room full, name taken) gets a failure answer.
struct limits {
    size_t max_message_bytes = 4096;
    size_t max_name_length = 64;      // nick, room name, method, template, property key
    size_t max_version_length = 32;
    size_t max_string_arg = 1024;
    size_t max_args = 16;
    size_t max_properties = 16;
    size_t max_rooms = 10000;
    int max_room_players = 32;
    size_t max_views_per_actor = 256;
    size_t max_scene_views_per_room = 1024;
    size_t max_state_views = 16;
    size_t max_state_floats = 64;
    // Per-peer budget on the server's clock: a reliable message beyond it closes the peer, a state
    // update beyond it is dropped. Generous for a game client (30 states and a few calls a second).
    double messages_per_second = 500;
    double message_burst = 1000;
    double bytes_per_second = 256 * 1024;
    double byte_burst = 512 * 1024;
    // Connection attempts one source address may start, a second and in a burst (on the real clock,
    // before a peer slot is taken), and how long a handshake may stay half-open.
    double connects_per_second = 16;
    double connect_burst = 64;
    double handshake_seconds = 2;
    // Peer slots one address may hold across the whole server, lobby and shards together (0: no
    // cap). A few past it still complete their handshake and are told why they are closed; further
    // handshakes from that address are dropped unanswered.
    size_t peers_per_address = 64;
    // Half-open handshakes one socket holds at once, and one address there: past the first, a new
    // handshake displaces the oldest (as it does when no slot is free), so a flood from many
    // addresses only shortens the time a handshake may take; past the second, it is dropped.
    size_t max_half_open = 2048;
    size_t half_open_per_address = 32;
    // Bytes of messages a peer has begun or sent out of order that wait to be delivered, per peer
    // (ENet's own limit: beyond it nothing more of that peer's is acknowledged, so its sender
    // resends later) and in all across the server's sockets (beyond it the peers holding the most
    // are cut off). A message larger than 2 * max_message_bytes is dropped whole by ENet.
    size_t peer_waiting_bytes = 16 * 1024;
    size_t max_waiting_bytes = 16 << 20;
};

// With no role a server does everything itself. A lobby hosts no rooms: it finds or places them on
// the live game nodes of the directory and redirects the client there with a signed ticket. A game
// node hosts the rooms it holds tickets for and keeps its entry and its rooms' in the directory.
enum class server_role { all, lobby, game };

struct cluster_config {
    server_role role = server_role::all;
    std::shared_ptr<rooms::directory> directory;
    std::string node_id;      // a game node's name in the directory
    std::string public_host;  // where clients reach a game node (empty: the bind address)
    int public_port = 0;      // 0: the port the node is bound to
    std::optional<ticket_key> key;
    double ticket_seconds = 10;
    double heartbeat_seconds = 1;
    double node_ttl = 3;  // a node silent this long takes no more rooms
    // Seconds since 1970-01-01, the clock tickets expire on (empty: the system's).
    std::function<double()> wall_clock;
};

class peer_admission;

struct config {
    std::string bind = "127.0.0.1";
    int port = 5055;  // 0: the system picks one
    size_t max_peers = 4095;  // in all, across the serving threads (and the sharers of `admission`)
    double peer_timeout = 5;  // seconds of silence before a peer counts as gone
    std::string region = "local";
    // Threads serving peers, each with whole sockets of the one port; rooms span them freely. One
    // thread relays without handing anything over, and is the default.
    int threads = 1;
    // Under load, the shortest time between a serving thread's rounds (run() only): traffic that
    // arrives meanwhile waits at most this long and is handled and answered together.
    double batch_seconds = 0;
    // Peers one socket holds (ENet's ceiling is 4095); more sockets open when the limit needs them.
    size_t max_peers_per_socket = 4095;
    rooms::limits limits;
    // Shared by the servers of one process that count as one (a lobby and its shards): the limits of
    // max_peers and limits.peers_per_address then hold for them together. Empty: the server's own.
    std::shared_ptr<peer_admission> admission;
    cluster_config cluster;
    // level ("info", "warn", "error") and one line of text; empty: structured lines on stderr.
    std::function<void(const char* level, const std::string& line)> log;
};

using peer_id = uint32_t;

// First view id of the run-time range; below it are the ids fixed in scenes (such as 999).
// A run-time id is (actor << 16) | serial, so each client allocates its own without asking.
constexpr int first_runtime_view = 1 << 16;

class transport {
public:
    virtual ~transport() = default;
    // Channel 0 is reliable and ordered, channel 1 unreliable and sequenced.
    virtual void send(const peer_id* peers, size_t count, int channel, const uint8_t* data, size_t size) = 0;
    // Deliver what is queued for the peer, then disconnect it; `disconnected` follows later.
    virtual void close(peer_id peer) = 0;
    // Forget the peer at once (it is gone); no `disconnected` follows.
    virtual void drop(peer_id peer) = 0;
};

// What the transport knows of a peer as it connects: its address (tickets are bound to it) and,
// when the server may not take it, why (the peer is told and closed).
struct peer_origin {
    std::string address;
    std::string refusal;
};

struct room_stats {
    size_t peers = 0;
    size_t rooms = 0;
    uint64_t closed_peers = 0;  // closed for bad input or flooding
};

class room_logic {
public:
    room_logic(config cfg, transport& net, std::function<double()> clock);
    ~room_logic();
    room_logic(const room_logic&) = delete;
    room_logic& operator=(const room_logic&) = delete;

    void connected(peer_id peer, const peer_origin& from = {});
    void received(peer_id peer, int channel, const uint8_t* data, size_t size);
    void disconnected(peer_id peer);
    // The transport cut the peer off for something it did below the messages (such as holding too
    // much unfinished data); it is gone at once and counts as closed for bad input.
    void cut_off(peer_id peer, const std::string& reason);
    // Finds peers silent for longer than the timeout on the injected clock.
    void tick();

    room_stats stats() const;
    // The port the server is bound to: a game node announces it unless told another.
    void set_bound_port(int port);

private:
    struct peer_rec;
    struct room;

    void handle(peer_rec& p, int channel, const uint8_t* data, size_t size);
    void close_peer(peer_rec& p, const std::string& reason, bool bad_input);
    void depart(peer_rec& p);
    bool spend_budget(peer_rec& p, size_t size);
    void log(const char* level, const std::string& line) const;

    void on_hello(peer_rec& p, const void* m);
    void on_join_random(peer_rec& p, const void* m);
    void on_create_room(peer_rec& p, const void* m);
    void on_join_room(peer_rec& p, const void* m);
    void on_leave_room(peer_rec& p);
    void on_set_room_flags(peer_rec& p, const void* m);
    void on_close_connection(peer_rec& p, const void* m);
    void on_call(peer_rec& p, const void* m);
    void on_instantiate(peer_rec& p, const void* m);
    void on_destroy(peer_rec& p, const void* m);
    void on_request_ownership(peer_rec& p, const void* m);
    void on_state(peer_rec& p, const void* m);

    void enter(peer_rec& p, room& r);
    void send_to(peer_id peer, int channel);
    void send_to_room(room& r, peer_id except, int channel);
    void send_to_all_in_room(room& r, int channel);
    void send_failure(peer_rec& p, int kind, const std::string& reason);

    bool lobby() const { return cfg_.cluster.role == server_role::lobby; }
    bool game_node() const { return cfg_.cluster.role == server_role::game; }
    double wall() const;
    void heartbeat(double now);
    room_entry entry_of(const room& r) const;
    void publish(const room& r);
    void unpublish(const room& r);
    bool ticket_admits(peer_rec& p, const flatbuffers::Vector<uint8_t>* ticket, const std::string& room,
                       bool create, int failure_kind);
    void lobby_join_random(peer_rec& p, const std::map<std::string, int>& filter, int expected_max_players);
    void lobby_create(peer_rec& p, const std::string& name);
    void lobby_join(peer_rec& p, const std::string& name);
    void send_redirect(peer_rec& p, const node_entry& node, const std::string& room, bool create);

    config cfg_;
    transport& net_;
    std::function<double()> clock_;
    flatbuffers::FlatBufferBuilder fbb_;
    std::vector<peer_id> targets_;
    // Scratch for relayed states, kept so the busiest path does not allocate.
    std::vector<flatbuffers::Offset<wire::view_state>> views_out_;
    std::unordered_map<peer_id, std::unique_ptr<peer_rec>> peers_;
    std::map<std::string, std::unique_ptr<room>> rooms_;
    std::map<uint64_t, room*> rooms_by_age_;
    uint64_t room_serial_ = 0;
    uint64_t closed_peers_ = 0;
    double last_sweep_ = -1e300;
    // A game node's heartbeat; a lobby's placements on each node since that node's last beat.
    double next_beat_ = -1e300;
    uint64_t beats_ = 0;
    bool resync_ = true;
    int bound_port_ = 0;
    std::map<std::string, std::pair<uint64_t, int>> placed_;
    // A game node's tickets already used, by their signature, until they expire.
    std::unordered_map<std::string, double> used_tickets_;
    static constexpr size_t max_used_tickets = 100000;
    double next_ticket_sweep_ = 0;
    std::mt19937_64 names_{std::random_device{}()};
};

// One structured line on stderr, the format every server part of the project uses.
void default_log(const char* level, const std::string& line);
// A value made safe to put inside a quoted log field.
std::string log_safe(const std::string& s);

}  // namespace rooms
