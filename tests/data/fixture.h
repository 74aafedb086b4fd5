// A headless game on a manual clock with the persistent objects the rules need: the profile, the
// backend client with a recording backend, and the log panel.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backend/playfabmanager.h"
#include "data/register_.h"
#include "engine/game.h"
#include "services/recording_title_backend.h"
#include "support/log.h"

namespace torvane::testing {

struct world {
    engine::manual_clock clock;
    std::unique_ptr<engine::game> g;
    std::unique_ptr<engine::game::scope> sc;
    services::recording_title_backend* backend = nullptr;
    register_* profile = nullptr;
    playfabmanager* pfm = nullptr;
    torvane::log* panel = nullptr;

    explicit world(engine::platform p = engine::platform::desktop, bool loggedin = true) {
        engine::game_config cfg;
        cfg.clock = &clock;
        cfg.seed = 7;
        cfg.platform = p;
        g = std::make_unique<engine::game>(cfg);
        sc = std::make_unique<engine::game::scope>(*g);
        auto rb = std::make_unique<services::recording_title_backend>();
        backend = rb.get();
        g->set_service<services::title_backend_api>(std::move(rb));
        for (int i = 0; i <= 3; ++i)
            g->register_scene(i, [](engine::game&) {});  // empty scenes unless a test builds one
        auto* o = g->create("Persistent");
        panel = o->add<torvane::log>();
        pfm = o->add<playfabmanager>();
        profile = o->add<register_>();
        // As after a login of a new account: saves may go out.
        if (loggedin) pfm->loaddata(std::vector<services::statistic_value>{});
    }
    ~world() {
        sc.reset();
        g.reset();
    }
    world(const world&) = delete;
    world& operator=(const world&) = delete;

    engine::store& store() { return g->store(); }
    // One frame of exactly one physics step.
    void step() {
        clock.advance(engine::game::fixed_delta);
        g->frame();
    }
    int statistic(size_t request, const std::string& name) const {
        for (auto& s : backend->requests.at(request).statistics)
            if (s.name == name) return s.value;
        ADD_FAILURE() << "no statistic " << name;
        return 0;
    }
    // The last line of the log panel, without its number.
    std::string lastline() const {
        const std::string& m = panel->message();
        auto nl = m.rfind('\n');
        auto dash = m.find("- ", nl);
        return dash == std::string::npos ? std::string{} : m.substr(dash + 2);
    }
};

struct gamefixture : ::testing::Test, world {};

}  // namespace torvane::testing
