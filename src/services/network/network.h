// The game's network service: one per game (`game.service<services::network>()`), wrapping its own
// room client. Everything the room service delivers reaches the game inside its frame (a frame
// pump) or between frames through `service()`, never while a scene load holds messages. Views
// register here by id; calls are dispatched to them by name; instantiated objects are built by
// template factories on every client; owners' views stream their state at the stream rate.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/game.h"
#include "services/rooms/room_client.h"

namespace services {

class network_view;

inline net_vec3 to_net(engine::vec3 v) {
    return {v.x, v.y, v.z};
}
inline engine::vec3 from_net(net_vec3 v) {
    return {v.x, v.y, v.z};
}
inline net_quat to_net(engine::quat q) {
    return {q.x, q.y, q.z, q.w};
}
inline engine::quat from_net(net_quat q) {
    return engine::quat{q.w, q.x, q.y, q.z};
}

class network {
  public:
    // Builds one networked object; the object (or one of its children) carries a network_view.
    using template_factory =
        std::function<engine::object*(engine::game&, engine::vec3 position, engine::quat rotation, int data)>;

    explicit network(engine::game& g);
    ~network();
    network(const network&) = delete;
    network& operator=(const network&) = delete;

    // The network of the current game, or null when it has none (offline tools, single tests).
    static network* ins();
    // Installs a network service on `g` (replacing none) and returns it.
    static network& install(engine::game& g);

    room_client& client() { return *client_; }
    engine::game& owner_game() { return game_; }

    // Polls the room client in this game's scope, unless a scene load holds messages; a callback
    // that starts a load stops the delivery at once. Returns what poll() returned.
    int service();

    // ---- queries ----
    bool online() const { return client_->in_room(); }
    bool is_master_client() const { return client_->is_master_client(); }
    int local_actor() const { return client_->local_actor(); }
    // The room service's shared clock; the game's own time while not connected.
    double time() const;

    // ---- views ----
    network_view* find_view(int id) const;
    void rpc(int view, const std::string& method, call_target target, call_args args = {});

    // ---- templates and instantiation ----
    void register_template(const std::string& name, template_factory f);
    bool has_template(const std::string& name) const;
    // Creates the object here (owned by this client) and on every other client. Null when the
    // template is unknown or the room refused.
    engine::object* instantiate(const std::string& template_name, engine::vec3 position,
                                engine::quat rotation, int data);
    // Owner only: removes the object here and everywhere else.
    bool destroy(engine::object* o);

    // Log of what was refused (unknown view, template or call); tests read it.
    std::function<void(const std::string&)> on_warning;

  private:
    friend class network_view;
    void add_view(network_view* v);
    void remove_view(network_view* v);
    void deliver_call(int view, int sender, const std::string& method, const call_args& args);
    void deliver_instantiate(const instantiate_info& info);
    void deliver_destroy(int view);
    void deliver_state(int view, std::span<const float> values);
    void stream_tick();
    void warn(const std::string& s);
    engine::object* build(const std::string& name, engine::vec3 p, engine::quat r, int data, int view,
                          int owner);

    engine::game& game_;
    std::unique_ptr<room_client> client_;
    std::map<int, network_view*> views_;
    std::map<std::string, template_factory> templates_;
    std::vector<float> stream_buffer_;
    int pump_ = 0;
    int offline_serial_ = 0;
};

}  // namespace services
