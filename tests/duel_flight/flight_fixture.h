// One game on a manual clock, one physics step per frame, with the physics world and the game's
// log; knives are built bare (no network) or from their templates.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "duel/health.h"
#include "duel/knife.h"
#include "engine/game.h"
#include "physics/physics_world.h"
#include "support/log.h"

namespace flight_test {

using engine::vec3;

struct flight : ::testing::Test {
    engine::manual_clock clock{100};
    engine::game g{[this] {
        engine::game_config c;
        c.clock = &clock;
        c.seed = 7;
        return c;
    }()};
    engine::game::scope sc{g};
    torvane::log* logger = nullptr;

    flight() { logger = g.create("log")->add<torvane::log>(); }

    // One frame holding exactly one physics step.
    void steps(int n) {
        for (int i = 0; i < n; ++i) {
            clock.advance(engine::game::fixed_delta);
            g.frame();
        }
    }
    void seconds(double s) { g.run_for(s, 50); }

    bool logged(const std::string& line) const { return logger->message().find("- " + line + "\n") != std::string::npos ||
                                                         logger->message().ends_with("- " + line); }

    torvane::knife* makeknife(vec3 pos, engine::quat rot, const std::function<void(torvane::knife&)>& setup) {
        auto* o = g.create("knife");
        o->set_position(pos);
        o->set_rotation(rot);
        o->add<engine::rigid_body>();
        auto* c = o->add<engine::collider>();
        c->set_enabled(false);
        c->set_box({0.02f, 0.02f, 0.25f});
        auto* k = o->add<torvane::knife>();
        k->power = 5;
        k->gravity = 0;
        k->forwarddrag = 0;
        k->horizontalpower = 0;
        k->horizontaldrag = 0;
        k->rotatespeed = 0;
        if (setup) setup(*k);
        return k;
    }

    engine::object* box(const std::string& name, vec3 pos, vec3 half, engine::object* parent = nullptr) {
        auto* o = g.create(name, parent);
        o->set_position(pos);
        o->add<engine::collider>()->set_box(half);
        return o;
    }

    // A standing target with `health` at its root and its collider on a child part.
    torvane::health* duellist(const std::string& name, vec3 pos) {
        auto* root = g.create(name);
        root->set_position(pos);
        auto* h = root->add<torvane::health>();
        box(name + "chest", pos + vec3{0, 1.2f, 0}, {0.3f, 0.5f, 0.2f}, root);
        return h;
    }
};

}  // namespace flight_test
