// Writes down everything a room client delivers, as short lines, so a test can assert on order.
#pragma once

#include <string>
#include <vector>

#include "services/rooms/room_client.h"

namespace rooms_test {

inline std::string arg_text(const services::call_arg& a) {
    if (auto* i = std::get_if<int>(&a)) return std::to_string(*i);
    if (auto* f = std::get_if<float>(&a)) return std::to_string(*f);
    if (auto* s = std::get_if<std::string>(&a)) return "'" + *s + "'";
    auto& v = std::get<services::net_vec3>(a);
    return "(" + std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) + ")";
}

struct recorder {
    std::vector<std::string> events;
    std::vector<services::instantiate_info> instantiated;
    std::vector<std::vector<float>> states;
    std::vector<services::call_args> call_args;

    // Each callback captures this, so the recorder must not be moved, and must outlive any
    // callback the client still makes. Assigning the slots replaces handlers set on them earlier.
    explicit recorder(services::room_client& c) {
        c.on_connected = [this] { events.push_back("connected"); };
        c.on_connected_to_master = [this] { events.push_back("master"); };
        c.on_disconnected = [this](const std::string& r) { events.push_back("disconnected " + r); };
        c.on_joined_room = [this] { events.push_back("joined"); };
        c.on_left_room = [this] { events.push_back("left"); };
        c.on_join_failed = [this](const std::string&) { events.push_back("join failed"); };
        c.on_random_join_failed = [this](const std::string&) { events.push_back("random join failed"); };
        c.on_create_room_failed = [this](const std::string&) { events.push_back("create failed"); };
        c.on_player_connected = [this](const services::player_info& p) {
            events.push_back("player connected " + std::to_string(p.actor) + " " + p.nick);
        };
        c.on_player_disconnected = [this](const services::player_info& p) {
            events.push_back("player disconnected " + std::to_string(p.actor));
        };
        c.on_master_changed = [this](int a) { events.push_back("master changed " + std::to_string(a)); };
        c.on_call = [this](int view, int sender, const std::string& method, const services::call_args& args) {
            // View 7 calling Hit from actor 2 with the int 3 and the string a gives "call 7 Hit
            // from 2 3 'a'".
            std::string line = "call " + std::to_string(view) + " " + method + " from " + std::to_string(sender);
            for (auto& a : args) line += " " + arg_text(a);
            events.push_back(line);
            // Grows in step with the call lines, so entry i here holds the typed arguments of
            // entry i in calls().
            call_args.push_back(args);
        };
        c.on_instantiate = [this](const services::instantiate_info& i) {
            events.push_back("instantiate " + i.template_name);
            instantiated.push_back(i);
        };
        c.on_destroy = [this](int view) { events.push_back("destroy " + std::to_string(view)); };
        c.on_ownership = [this](int view, int owner) {
            events.push_back("owner " + std::to_string(view) + " " + std::to_string(owner));
        };
        c.on_state = [this](int view, int sender, std::span<const float> v) {
            (void)view;
            (void)sender;
            // The span only views the values, so they are copied to outlast the callback. States
            // add no line to events, so their order against other events is not kept.
            states.emplace_back(v.begin(), v.end());
        };
    }

    // The whole line must match: a disconnect is stored with its reason after a space, so plain
    // "disconnected" does not find it.
    bool saw(const std::string& e) const {
        for (auto& x : events)
            if (x == e) return true;
        return false;
    }
    // A short prefix can take in several kinds of event: "master" counts both "master" and "master
    // changed 2".
    int count(const std::string& prefix) const {
        int n = 0;
        for (auto& x : events)
            if (x.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (auto& x : events)
            if (x.rfind("call ", 0) == 0) out.push_back(x);
        return out;
    }
    // All four lists are emptied together, which keeps their indexes lined up with the event
    // lines.
    void clear() {
        events.clear();
        instantiated.clear();
        states.clear();
        call_args.clear();
    }
};

}  // namespace rooms_test
