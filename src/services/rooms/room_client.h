// The game's side of the realtime room service: connection, matchmaking, rooms, network views,
// calls, instantiate/destroy, ownership, state streams and the shared clock. Engine-independent;
// the game sees it through the network facade. Everything is delivered from poll(), which the
// game calls on its main thread between frames, in the order the server relayed it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace services {

enum class call_target { all, others, master_client };

struct net_vec3 {
    float x = 0, y = 0, z = 0;
    bool operator==(const net_vec3&) const = default;
};
struct net_quat {
    float x = 0, y = 0, z = 0, w = 1;
    bool operator==(const net_quat&) const = default;
};

using call_arg = std::variant<int, float, std::string, net_vec3>;
using call_args = std::vector<call_arg>;

struct player_info {
    int actor = 0;
    std::string nick;
};

struct room_info {
    std::string name;
    int max_players = 0;
    bool open = true;
    bool visible = true;
    int master_actor = 0;
    std::map<std::string, int> properties;
    std::vector<player_info> players;  // in joining order
};

struct instantiate_info {
    int view = 0;
    int owner = 0;
    std::string template_name;
    net_vec3 position;
    net_quat rotation;
    int data = 0;
};

class room_client {
public:
    // An empty clock means the steady real clock, in seconds.
    explicit room_client(std::function<double()> clock = {});
    ~room_client();
    room_client(const room_client&) = delete;
    room_client& operator=(const room_client&) = delete;

    // --- set before connect ---
    // Reliable traffic leaves at most this often (0: at the end of every poll).
    void set_send_rate(int per_second);
    // How often on_stream_tick asks the owners for their state (0: never).
    void set_stream_rate(int per_second);
    void set_nick(const std::string& nick);
    // Silence from the server for this long counts as a lost connection.
    void set_timeout(double seconds);

    // --- connection ---
    // Starts connecting; on_connected and then on_connected_to_master follow, or on_disconnected.
    bool connect(const std::string& host, int port, const std::string& game_version);
    void disconnect();
    // Gone without a word to the server, as after a crash or a lost network.
    void vanish();
    // Services the socket, then delivers queued events unless held, then sends. Returns how many
    // network events and deliveries it handled (0: nothing happened).
    int poll();
    // While held, received events stay queued (a scene is loading); poll() stops delivering the
    // moment a callback sets the hold.
    void set_hold(bool held);
    bool held() const;

    // --- queries ---
    bool connected() const;
    bool connected_and_ready() const;
    const std::string& region() const;
    int ping_ms() const;
    bool in_room() const;
    const room_info* current_room() const;  // null outside a room
    int player_count() const;
    int local_actor() const;
    bool is_master_client() const;
    // Server time in seconds, estimated from ping round trips.
    double time() const;

    // --- matchmaking and rooms (false: not possible in the current state) ---
    bool join_random(const std::map<std::string, int>& filter, int expected_max_players = 0);
    bool create_room(const std::string& name, int max_players, const std::map<std::string, int>& properties,
                     const std::vector<std::string>& lobby_keys);
    bool join_room(const std::string& name);
    bool leave_room();
    bool set_room_visible(bool visible);
    bool set_room_open(bool open);
    // Master client only: removes that player from the room and the server.
    bool close_connection(int actor);

    // --- views ---
    // Target all also runs the call here, at the next poll.
    bool call(int view, const std::string& method, call_target target, call_args args = {});
    // Returns the new view id (0 when not in a room). The caller makes its own copy; the others
    // get on_instantiate.
    int instantiate(const std::string& template_name, net_vec3 position, net_quat rotation, int data);
    // Owner only; the caller removes its own copy, the others get on_destroy.
    bool destroy(int view);
    // Granted at once.
    bool request_ownership(int view);
    int owner_of(int view) const;  // 0: the scene (the master client acts for it)
    bool is_mine(int view) const;
    // Staged for the next stream tick; only the owner's states are sent.
    bool write_state(int view, std::span<const float> values);

    // --- callbacks (all from poll(), main thread) ---
    std::function<void()> on_connected;
    std::function<void()> on_connected_to_master;
    std::function<void(const std::string& reason)> on_disconnected;
    std::function<void()> on_joined_room;
    std::function<void()> on_left_room;
    std::function<void(const std::string& reason)> on_join_failed;
    std::function<void(const std::string& reason)> on_random_join_failed;
    std::function<void(const std::string& reason)> on_create_room_failed;
    std::function<void(const player_info&)> on_player_connected;
    std::function<void(const player_info&)> on_player_disconnected;
    std::function<void(int master_actor)> on_master_changed;
    std::function<void(int view, int sender, const std::string& method, const call_args& args)> on_call;
    std::function<void(const instantiate_info&)> on_instantiate;
    std::function<void(int view)> on_destroy;
    std::function<void(int view, int owner)> on_ownership;
    std::function<void(int view, int sender, std::span<const float> values)> on_state;
    std::function<void()> on_stream_tick;

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

}  // namespace services
