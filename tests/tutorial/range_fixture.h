// One game on a manual clock at 60 frames a second with the sound manager and the log, the range
// scenes registered and a stand-in for the menu at scene 0; helpers to press and drag through the
// UI system and to aim the tutorial's look at a point.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/audio.h"
#include "engine/game.h"
#include "scenes/rangescenes.h"
#include "support/log.h"
#include "support/soundmanager.h"
#include "tutorial/tutorial.h"
#include "tutorial/tutorialcontrol.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace range_test {

using engine::vec2;
using engine::vec3;

struct range : ::testing::Test {
    engine::manual_clock clock{100};
    engine::game g{[this] {
        engine::game_config c;
        c.clock = &clock;
        c.seed = 11;
        return c;
    }()};
    engine::game::scope sc{g};

    range() {
        engine::object* persistent = g.create("soundmanager");
        persistent->add<torvane::soundmanager>();
        g.create("log")->add<torvane::log>()->obj().dont_destroy_on_load();
        torvane::register_range_scenes(g);
        g.register_scene(0, [](engine::game& gg) { gg.create("menustandin"); });
    }

    void load(int scene) {
        g.load_scene_now(scene);
        frames(1);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            clock.advance(1.0 / 60);
            g.frame();
        }
    }
    // Frames of exactly one physics step each.
    void steps(int n) {
        for (int i = 0; i < n; ++i) {
            clock.advance(engine::game::fixed_delta);
            g.frame();
        }
    }
    void seconds(double s) { frames(static_cast<int>(std::lround(s * 60))); }

    // How many times a sound of that recipe was asked to play so far.
    int played(const std::string& recipe) const {
        int n = 0;
        for (auto& p : engine::audio::of(const_cast<engine::game&>(g)).history()) n += p.clip == recipe;
        return n;
    }

    engine::object* named(const std::string& name) const {
        for (auto* o : g.find_all_of_type<engine::ui::rect_transform>(true))
            if (o->obj().name() == name && !o->obj().destroyed()) return &o->obj();
        return nullptr;
    }
    static vec2 middle(engine::object* o) {
        auto c = o->get<engine::ui::rect_transform>()->screen_corners();
        return (c[0] + c[2]) * 0.5f;
    }
    // The phone's paths from the next frame on (the scene sets its drag area up for them).
    void onphone() {
        g.device().platform = engine::platform::android;
        frames(1);
    }
    engine::ui::ui_system& ui() { return engine::ui::ui_system::of(g); }
    // A finger's press on the middle of a control, and a frame.
    void press(const std::string& name) {
        engine::object* o = named(name);
        ASSERT_NE(o, nullptr) << name;
        ui().pointer_down(0, middle(o));
        ui().pointer_up(0, middle(o));
        frames(1);
    }
    // A finger's drag across the screen by `by` pixels in `steps` moves, a frame each.
    void drag(vec2 from, vec2 by, int steps = 8) {
        ui().pointer_down(1, from);
        for (int i = 1; i <= steps; ++i) {
            ui().pointer_move(1, from + by * (static_cast<float>(i) / static_cast<float>(steps)));
            frames(1);
        }
        ui().pointer_up(1, from + by);
        frames(1);
    }

    torvane::tutorial& lesson() { return *torvane::tutorial::ins(); }
    torvane::tutorialcontrol& control() { return *lesson().tutorialcontrol; }
    engine::object& player() { return *control().player; }

    static float signed180(float a) {
        a = std::fmod(a, 360.f);
        if (a > 180) a -= 360;
        if (a < -180) a += 360;
        return a;
    }
    // Pitch and yaw that send the tutorial knife from the eye to `target`, allowing for its drop.
    vec2 aimat(vec3 target) {
        vec3 eye = player().position(), d = target - eye;
        float flat = std::sqrt(d.x * d.x + d.z * d.z);
        float steps = flat / (4.f / 5.f);
        float drop = 0.001f * steps * steps;
        float pitch = -std::atan2(d.y + drop, flat) * 57.29578f;
        return {pitch, std::atan2(d.x, d.z) * 57.29578f};
    }
    // Turns the look to (pitch, yaw) as the control turns it.
    void lookto(vec2 aim) {
        vec3 e = player().euler_angles();
        control().turn(aim.x - signed180(e.x), signed180(aim.y - e.y));
    }
    // The centre of a sign's face.
    vec3 signcentre(int i) {
        std::string error;
        const auto* level = torvane::loadrangelevel("tutorial.json", error);
        const auto& s = level->signs.at(static_cast<size_t>(i));
        return s.at + vec3{0, s.height, 0};
    }
    // Skips the lessons to the throw lesson by their own triggers.
    void tothrowlesson() {
        seconds(1.3);
        control().turn(0, 40);
        control().move(1);
        seconds(1.1);
        control().move(-1);
        seconds(3.5);
        ASSERT_EQ(lesson().currentcanvas, 3);
    }
};

}  // namespace range_test
