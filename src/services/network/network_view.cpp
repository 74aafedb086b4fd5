/*
 * Reads call arguments with type checks, keeps a view registered under its id, and sends or runs
 * its calls. In a room, rpc() hands the call to the room client and handlers run later, when the
 * network delivers it; without a room the handlers run inside rpc() itself. registered_ follows
 * the network's map: it is set once the map points at this view and cleared when the entry goes.
 */
#include "services/network/network_view.h"

#include "engine/game.h"
#include "services/network/network.h"

namespace services {

int call_reader::i(size_t k, int fallback) const {
    // get_if gives null for another type, so a missing and a mistyped argument end alike; ok_ then
    // stays false even after later good reads.
    if (k < a_.size())
        if (auto* p = std::get_if<int>(&a_[k])) return *p;
    ok_ = false;
    return fallback;
}

float call_reader::f(size_t k, float fallback) const {
    if (k < a_.size()) {
        if (auto* p = std::get_if<float>(&a_[k])) return *p;
        // An int 3 reads as 3.0f and leaves ok() as it was; i() does not take a float in return.
        if (auto* p = std::get_if<int>(&a_[k])) return static_cast<float>(*p);
    }
    ok_ = false;
    return fallback;
}

std::string call_reader::s(size_t k, std::string fallback) const {
    if (k < a_.size())
        if (auto* p = std::get_if<std::string>(&a_[k])) return *p;
    ok_ = false;
    return fallback;
}

net_vec3 call_reader::v(size_t k, net_vec3 fallback) const {
    if (k < a_.size())
        if (auto* p = std::get_if<net_vec3>(&a_[k])) return *p;
    ok_ = false;
    return fallback;
}

bool network_view::call_table::dispatch(const std::string& name, const call_args& args) const {
    bool any = false;
    // A handler may register more calls (or destroy the object at the end of the frame); take the
    // count first so that additions made now wait for the next call.
    const size_t n = entries_.size();
    for (size_t k = 0; k < n; ++k) {
        if (entries_[k].first != name) continue;
        any = true;
        // Each handler gets its own reader, so one handler's failed read leaves ok() true for the
        // next.
        call_reader r(args);
        entries_[k].second(r);
    }
    return any;
}

bool network_view::call_table::has(const std::string& name) const {
    for (auto& e : entries_)
        if (e.first == name) return true;
    return false;
}

network* network_view::net() const {
    return owner_game().service<network>();
}

void network_view::set_view_id(int id) {
    // Removed under the old id first, since remove_view() looks the view up by its current id.
    if (registered_) registered_->remove_view(this);
    registered_ = nullptr;
    view_id_ = id;
    if (id > 0)
        if (auto* n = net()) {
            n->add_view(this);
            registered_ = n;
        }
}

int network_view::owner_actor() const {
    auto* n = net();
    return n && n->online() ? n->client().owner_of(view_id_) : 0;
}

bool network_view::is_mine() const {
    auto* n = net();
    if (!n || !n->online()) return true;
    return n->client().is_mine(view_id_);
}

void network_view::request_ownership() {
    if (auto* n = net(); n && n->online()) n->client().request_ownership(view_id_);
}

void network_view::rpc(const std::string& method, call_target target, call_args args) {
    auto* n = net();
    if (n && n->online()) {
        n->client().call(view_id_, method, target, std::move(args));
        return;
    }
    if (target == call_target::others) return;
    sender_ = 0;
    calls.dispatch(method, args);
}

void network_view::on_destroy() {
    if (registered_) registered_->remove_view(this);
    registered_ = nullptr;
}

}  // namespace services
