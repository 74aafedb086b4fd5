/*
 * Joins one game to one room client: the client's callbacks become calls, objects and state on
 * registered views, and local actions go back out through the client. A frame pump runs service(),
 * which polls the client inside the game's scope and tells it whether messages are held. views_
 * maps ids to views it does not own, so a view and the network clear each other's pointers when
 * either goes. Both instantiate() and deliver_instantiate() end in build(), where the new object's
 * view gets its id and thereby registers.
 */
#include "services/network/network.h"

#include "services/network/network_view.h"

namespace services {

namespace {
// Offline instantiations take ids from the top of the run-time range so that they never meet an id
// the room service hands out.
constexpr int offline_first_view = 0x7fff0000;
}  // namespace

// The game must outlive the network, since the clock and game_ hold references to it. The client's
// callbacks capture this, which works because client_ is owned here and dies with the network.
network::network(engine::game& g)
    : game_(g), client_(std::make_unique<room_client>([&g] { return g.clock().now(); })) {
    stream_buffer_.reserve(32);
    client_->on_call = [this](int view, int sender, const std::string& method, const call_args& args) {
        deliver_call(view, sender, method, args);
    };
    client_->on_instantiate = [this](const instantiate_info& info) { deliver_instantiate(info); };
    client_->on_destroy = [this](int view) { deliver_destroy(view); };
    client_->on_state = [this](int view, int, std::span<const float> values) { deliver_state(view, values); };
    client_->on_stream_tick = [this] { stream_tick(); };
    pump_ = game_.add_frame_pump([this] { service(); });
}

// Views may outlive the network, so their back pointers are cleared; otherwise on_destroy() or
// set_view_id() would call into a dead object.
network::~network() {
    game_.remove_frame_pump(pump_);
    for (auto& [id, v] : views_) v->registered_ = nullptr;
}

network* network::ins() {
    auto* g = engine::game::current();
    return g ? g->service<network>() : nullptr;
}

network& network::install(engine::game& g) {
    if (auto* n = g.service<network>()) return *n;
    // The service is set before the loop because set_view_id() looks it up through the game.
    auto* n = g.set_service(std::make_unique<network>(g));
    // Views built before the service existed (a scene loaded first) join now.
    for (auto* v : g.find_all_of_type<network_view>(true))
        if (v->view_id() > 0 && !v->registered_) v->set_view_id(v->view_id());
    return *n;
}

int network::service() {
    engine::game::scope s(game_);
    if (game_.messages_held()) {
        // The socket is still serviced while held, so pings and the timeout go on; received events
        // stay queued in order.
        client_->set_hold(true);
        return client_->poll();
    }
    client_->set_hold(false);
    return client_->poll();
}

double network::time() const {
    return client_->connected() ? client_->time() : game_.time();
}

network_view* network::find_view(int id) const {
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second;
}

void network::rpc(int view, const std::string& method, call_target target, call_args args) {
    // A view known here decides for itself, offline included; a call on an unknown one is still
    // sent when online, as another client may have it.
    if (auto* v = find_view(view)) {
        v->rpc(method, target, std::move(args));
        return;
    }
    if (online()) client_->call(view, method, target, std::move(args));
}

void network::register_template(const std::string& name, template_factory f) {
    templates_[name] = std::move(f);
}

bool network::has_template(const std::string& name) const {
    return templates_.count(name) > 0;
}

engine::object* network::build(const std::string& name, engine::vec3 p, engine::quat r, int data, int view,
                               int owner) {
    auto it = templates_.find(name);
    if (it == templates_.end()) {
        warn("unknown template " + name);
        return nullptr;
    }
    engine::object* o = it->second(game_, p, r, data);
    if (!o) return nullptr;
    auto* v = o->get<network_view>();
    if (!v) v = o->get_in_children<network_view>(true);
    if (!v) {
        warn("template without a network view " + name);
        return o;
    }
    v->template_name = name;
    v->instantiation_data = data;
    (void)owner;
    v->set_view_id(view);
    return o;
}

engine::object* network::instantiate(const std::string& template_name, engine::vec3 position,
                                     engine::quat rotation, int data) {
    if (!has_template(template_name)) {
        warn("unknown template " + template_name);
        return nullptr;
    }
    int view = 0;
    if (online()) {
        view = client_->instantiate(template_name, to_net(position), to_net(rotation), data);
        if (view == 0) return nullptr;
    } else {
        // Serial 0 gives 0x7fff0000 and serial 1 gives 0x7fff0001; after 65535 objects the ids
        // start over.
        view = offline_first_view + (offline_serial_++ % 0xffff);
    }
    return build(template_name, position, rotation, data, view, local_actor());
}

bool network::destroy(engine::object* o) {
    if (!o) return false;
    auto* v = o->get<network_view>();
    if (!v) v = o->get_in_children<network_view>(true);
    if (v && online()) {
        if (!v->is_mine()) return false;
        client_->destroy(v->view_id());
    }
    engine::destroy(o);
    return true;
}

void network::add_view(network_view* v) {
    auto [it, fresh] = views_.emplace(v->view_id(), v);
    if (!fresh && it->second != v) {
        warn("view id " + std::to_string(v->view_id()) + " taken twice; the later one answers");
        // The older view forgets the network, so its end cannot take the newcomer's entry away.
        it->second->registered_ = nullptr;
        it->second = v;
    }
}

void network::remove_view(network_view* v) {
    auto it = views_.find(v->view_id());
    if (it != views_.end() && it->second == v) views_.erase(it);
}

void network::deliver_call(int view, int sender, const std::string& method, const call_args& args) {
    network_view* v = find_view(view);
    if (!v || v->obj().destroyed()) {
        warn("call " + method + " for missing view " + std::to_string(view));
    } else {
        v->sender_ = sender;
        if (!v->calls.dispatch(method, args))
            warn("no handler for " + method + " on view " + std::to_string(view));
        v->sender_ = 0;
    }
    // A handler may have started a scene load; holding the client here ends its delivery loop
    // before the next event.
    if (game_.messages_held()) client_->set_hold(true);
}

void network::deliver_instantiate(const instantiate_info& info) {
    if (find_view(info.view)) {
        warn("instantiate of existing view " + std::to_string(info.view));
        return;
    }
    engine::quat r = from_net(info.rotation);
    // A peer's rotation is only trusted to be four floats; a degenerate one becomes no turn.
    float len = glm::length(r);
    r = (len > 1e-6f && len == len) ? r / len : engine::identity_rotation;
    engine::vec3 p = from_net(info.position);
    if (!(p == p)) p = engine::vec3{0};
    build(info.template_name, p, r, info.data, info.view, info.owner);
    if (game_.messages_held()) client_->set_hold(true);
}

void network::deliver_destroy(int view) {
    if (auto* v = find_view(view)) {
        // Unregistered first, so later events in the same poll no longer find the view even if the
        // object lives on until the frame ends.
        remove_view(v);
        v->registered_ = nullptr;
        engine::destroy(&v->obj());
    }
}

void network::deliver_state(int view, std::span<const float> values) {
    network_view* v = find_view(view);
    // Own views are driven locally; state still arriving from a former owner must not overwrite
    // them.
    if (!v || v->is_mine() || !v->stream_reader || v->obj().destroyed()) return;
    v->stream_reader(values);
}

// Runs inside the client's poll(), just before it sends what was staged. A writer must not remove
// its own view here, as the loop stands on that map entry.
void network::stream_tick() {
    for (auto& [id, v] : views_) {
        if (!v->stream_writer || v->obj().destroyed() || !v->obj().active_in_hierarchy() || !v->is_mine())
            continue;
        stream_buffer_.clear();
        // write_state() copies the values, so one buffer can serve view after view.
        if (v->stream_writer(stream_buffer_)) client_->write_state(id, stream_buffer_);
    }
}

void network::warn(const std::string& s) {
    if (on_warning) on_warning(s);
}

}  // namespace services
