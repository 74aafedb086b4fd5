/*
 * Keeps nodes and rooms in two maps under one mutex. A heartbeat stores a deadline beside the
 * node, and lookups compare it with the clock, so no timer is needed. Rooms of an expired node are
 * skipped by find_room() and find_match() but stay stored until live_nodes() sweeps them.
 * joinable() uses no shared state, so the Redis directory can apply the same matching rule.
 */
#include "directory.h"

#include <algorithm>
#include <chrono>

namespace rooms {

memory_directory::memory_directory(std::function<double()> clock) : clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
}

// Takes no lock, because callers already hold mu_, which is not recursive. An unknown node counts
// as dead; one exactly at its deadline is still alive, in step with the strict comparison in
// live_nodes().
bool memory_directory::live(const std::string& node, double now) const {
    auto it = nodes_.find(node);
    return it != nodes_.end() && it->second.second >= now;
}

bool memory_directory::heartbeat(const node_entry& node, double ttl) {
    std::lock_guard<std::mutex> lock(mu_);
    // A beat at clock 100 with a ttl of 5 keeps the node alive up to and including 105.
    nodes_[node.id] = {node, clock_() + ttl};
    return true;
}

bool memory_directory::sync_rooms(const std::string& node, const std::vector<room_entry>& rooms) {
    std::lock_guard<std::mutex> lock(mu_);
    // Clearing first makes rooms missing from the list vanish. A listed name that another node
    // holds passes to this node.
    std::erase_if(rooms_, [&](const auto& kv) { return kv.second.node == node; });
    for (auto& r : rooms) rooms_[r.name] = r;
    return true;
}

void memory_directory::leave(const std::string& node) {
    std::lock_guard<std::mutex> lock(mu_);
    nodes_.erase(node);
    std::erase_if(rooms_, [&](const auto& kv) { return kv.second.node == node; });
}

std::vector<node_entry> memory_directory::live_nodes() {
    std::lock_guard<std::mutex> lock(mu_);
    double now = clock_();
    std::vector<node_entry> out;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (it->second.second < now) {
            // A node that stopped beating is gone, and so are its rooms.
            std::string id = it->first;
            std::erase_if(rooms_, [&](const auto& kv) { return kv.second.node == id; });
            it = nodes_.erase(it);
            continue;
        }
        out.push_back(it->second.first);
        ++it;
    }
    return out;
}

bool memory_directory::put_room(const room_entry& room) {
    std::lock_guard<std::mutex> lock(mu_);
    rooms_[room.name] = room;
    return true;
}

bool memory_directory::remove_room(const std::string& node, const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = rooms_.find(name);
    // Another node may hold a room of that name by now; only the holder removes it.
    if (it != rooms_.end() && it->second.node == node) rooms_.erase(it);
    return true;
}

std::optional<room_entry> memory_directory::find_room(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = rooms_.find(name);
    if (it == rooms_.end() || !live(it->second.node, clock_())) return std::nullopt;
    return it->second;
}

std::optional<room_entry> memory_directory::find_match(const std::string& version,
                                                       const std::map<std::string, int>& filter,
                                                       int expected_max_players) {
    std::lock_guard<std::mutex> lock(mu_);
    double now = clock_();
    const room_entry* best = nullptr;
    for (auto& [name, r] : rooms_) {
        if (!joinable(r, version, filter, expected_max_players) || !live(r.node, now)) continue;
        // Rooms of equal age keep the first in name order. The pointer stays valid because the
        // lock is held until the copy is made.
        if (!best || r.created < best->created) best = &r;
    }
    if (!best) return std::nullopt;
    return *best;
}

bool joinable(const room_entry& r, const std::string& version, const std::map<std::string, int>& filter,
              int expected_max_players) {
    if (!r.open || !r.visible || r.players >= r.max_players || r.version != version) return false;
    if (expected_max_players > 0 && expected_max_players != r.max_players) return false;
    for (auto& [key, value] : filter) {
        // The right value is not enough: with filter map=3, a room with map=3 whose lobby_keys
        // lack "map" is refused.
        auto prop = r.properties.find(key);
        if (!r.lobby_keys.count(key) || prop == r.properties.end() || prop->second != value) return false;
    }
    return true;
}

}  // namespace rooms
