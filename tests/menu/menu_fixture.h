// The real menu scene in a headless game on a manual clock, with a title backend that records the
// saves. Presses and drags go through the game's UI system at the element's place on the screen.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/register_.h"
#include "engine/game.h"
#include "engine/input.h"
#include "menu/knifemove.h"
#include "menu/menuemblem.h"
#include "menu/menumanager.h"
#include "scenes/menuscene.h"
#include "backend/playfabmanager.h"
#include "services/recording_title_backend.h"
#include "support/log.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace menu_test {

struct menugame {
    engine::manual_clock clock{100};
    std::unique_ptr<engine::game> g;
    services::recording_title_backend* backend = nullptr;

    explicit menugame(engine::platform p = engine::platform::desktop) {
        engine::game_config cfg;
        cfg.clock = &clock;
        cfg.seed = 3;
        cfg.platform = p;
        g = std::make_unique<engine::game>(cfg);
        auto rb = std::make_unique<services::recording_title_backend>();
        backend = rb.get();
        backend->takestatistics = true;  // a backend that takes every save, so each one leaves
        g->set_service<services::title_backend_api>(std::move(rb));
        engine::game::scope s(*g);
        torvane::register_menu_scene(*g);
        for (int i = 1; i <= 3; ++i) g->register_scene(i, [](engine::game&) {});
    }
    // Builds the persistent objects and the menu, then runs until its first frame is done; `prepare`
    // runs on the profile and the store in between (a seeded device).
    template <class F>
    void load(F prepare) {
        engine::game::scope s(*g);
        torvane::buildpersistent(*g);
        // As after a login of a new account: saves may go out.
        torvane::playfabmanager::ins()->loaddata(std::vector<services::statistic_value>{});
        prepare(*torvane::register_::ins(), g->store());
        g->load_scene_now(0);
        frames(2);
        connected();
    }
    // As when the room service has been reached: the connecting cover goes, the play button comes.
    void connected() {
        engine::game::scope s(*g);
        auto& m = menu();
        if (m.connectingscreen) m.connectingscreen->set_active(false);
        if (m.playbutton) m.playbutton->set_active(true);
    }
    void load() {
        load([](torvane::register_&, engine::store&) {});
    }

    engine::game::scope scope() { return engine::game::scope(*g); }
    void frames(int n = 1) {
        for (int i = 0; i < n; ++i) {
            clock.advance(1.0 / 60);
            g->frame();
        }
    }
    void run(double seconds) {
        double end = clock.now() + seconds - 1e-9;
        while (clock.now() < end) frames();
    }

    torvane::register_& profile() { return *torvane::register_::ins(); }
    torvane::menumanager& menu() { return *torvane::menumanager::ins(); }
    torvane::knifemove& showcase() { return *menu().knifemove; }
    torvane::menuemblem& emblems() { return *menu().menuemblem; }
    engine::store& store() { return g->store(); }

    engine::vec2 middle(engine::object* o) {
        auto c = o->get<engine::ui::rect_transform>()->screen_corners();
        return (c[0] + c[2]) * 0.5f;
    }
    // A press and release at the middle of the named active element; false when there is none.
    bool press(const std::string& name, engine::object* under = nullptr) {
        engine::object* o = under ? find_under(under, name) : g->find(name);
        if (!o || !o->active_in_hierarchy() || !o->get<engine::ui::rect_transform>()) return false;
        auto& ui = engine::ui::ui_system::of(*g);
        engine::vec2 m = middle(o);
        ui.pointer_down(0, m);
        ui.pointer_up(0, m);
        return true;
    }
    static engine::object* find_under(engine::object* root, const std::string& name) {
        for (auto* c : root->children()) {
            if (c->name() == name) return c;
            if (auto* f = find_under(c, name)) return f;
        }
        return nullptr;
    }
    void key(engine::key k) {
        g->input().press(k);
        frames();
        g->input().release(k);
        frames();
    }
    bool active(const std::string& name) {
        auto* o = g->find(name);
        return o && o->active_in_hierarchy();
    }
    size_t saves() const { return backend->requests.size(); }
    std::string lastline() {
        const std::string& m = torvane::log::ins()->message();
        auto nl = m.rfind('\n');
        auto dash = m.find("- ", nl);
        return dash == std::string::npos ? std::string{} : m.substr(dash + 2);
    }
    bool logged(const std::string& line) {
        return torvane::log::ins()->message().find("- " + line + "\n") != std::string::npos ||
               lastline() == line;
    }
};

}  // namespace menu_test
