// Walks through the game that several roads share: the tutorial, quitting from the menu, a whole
// match against the opponent the services pair with the player, and the result card's replays.
#pragma once

#include <gtest/gtest.h>

#include "road.h"

namespace road {


inline constexpr float pi = 3.14159265f;

// The tutorial's signs, in the order the lesson's player throws at them.
inline const std::vector<std::string> signs{"sign1", "sign0", "sign2"};

// How the player's hands work the controls: the desktop's mouse and keys, or a finger (a phone, or
// the mouse as a finger with --touch) dragging on the view and tapping the on-screen buttons.
struct hands {
    bool finger = false;

    // Turns the view: the held mouse turns it 0.25 x 0.9 degrees per pixel at the default
    // sensitivity, a finger's drag on the view 0.25 degrees per pixel.
    void turn(program& p, float yaw, float pitch) const {
        if (!finger) {
            p.move_by(yaw / 0.225f, pitch / 0.225f);
            return;
        }
        float dx = yaw / 0.25f, dy = pitch / 0.25f;
        // Past the UI's drag threshold first, so that even a small turn is a drag.
        while (std::fabs(dx) > 0.5f || std::fabs(dy) > 0.5f) {
            float sx = std::clamp(dx, -240.f, 240.f), sy = std::clamp(dy, -200.f, 200.f);
            p.drag(640, 470, sx < 0 ? 30.f : -30.f, 0, sx, sy);
            dx -= sx;
            dy -= sy;
        }
    }
    bool step_right(program& p) const {
        if (finger) return p.press("tutorialmoveright", 5);
        p.key(XK_d);
        return true;
    }
    bool throw_knife(program& p, const char* button) const {
        if (finger) return p.press(button, 5);
        p.key(XK_space, 0.1);
        return true;
    }
};

// Turns the view so that a point seen on the screen comes to the middle, or `below` pixels under
// it; the camera sees 60 degrees from top to bottom. A few corrections, as a hand makes them;
// false when the point is not to be seen.
inline bool bring_to(program& p, const hands& h, const std::string& name, float below, int tries = 10) {
    for (int i = 0; i < tries; ++i) {
        auto s = p.wait_screen([&](const screen& sc) { return sc.points.count(name) > 0; }, 5);
        if (!s) return false;
        const point at = s->points.at(name);
        const float cx = float(s->width) / 2, cy = float(s->height) / 2;
        const float focal = cy / std::tan(30.f * pi / 180.f);
        const float yaw = std::atan((at.x - cx) / focal) * 180.f / pi;
        const float pitch = (std::atan((at.y - cy) / focal) - std::atan(below / focal)) * 180.f / pi;
        if (std::getenv("TORVANE_ROADS_TRACE"))
            std::fprintf(stderr, "aim %s at %.1f %.1f (want %.1f below)\n", name.c_str(), at.x, at.y, below);
        if (std::fabs(at.x - cx) < 3 && std::fabs(at.y - cy - below) < 3) return true;
        h.turn(p, 0.85f * yaw, 0.85f * pitch);
        pause(0.35);
    }
    return true;
}

// The three lessons: look around, step aside, and bring down the three signs, each aimed a little
// above it for the knife's drop; a sign that stays up is thrown at again, aimed higher.
inline void take_the_lessons(program& p, const hands& h) {
    ASSERT_TRUE(p.wait_scene(3, 90)) << "the guest's first start opens the tutorial\n" << p.tail();
    ASSERT_TRUE(p.wait_window(10));
    // Look: the lesson shows its box after a second; turning the view ends it.
    bool looked = false;
    for (int i = 0; i < 40 && !looked; ++i) {
        h.turn(p, i % 2 ? -30.f : 30.f, 0);
        looked = p.wait_button("tutorialmoveright", 1.5);
    }
    ASSERT_TRUE(looked) << "looking around ends the first lesson\n" << p.tail();
    // Step.
    bool stepped = false;
    for (int i = 0; i < 5 && !stepped; ++i) {
        h.step_right(p);
        stepped = p.wait_button("tutorialshoot", 5);
    }
    ASSERT_TRUE(stepped) << "a step aside ends the second lesson\n" << p.tail();
    // Throw.
    for (const auto& sign : signs) {
        SCOPED_TRACE(sign);
        bool fell = false;
        float higher = 0;
        for (int attempt = 0; attempt < 6 && !fell; ++attempt) {
            auto s = p.wait_screen([&](const screen& sc) { return sc.points.count(sign) > 0; }, 5);
            ASSERT_TRUE(s) << "the sign is in sight";
            const float depth = s->points.at(sign).depth;
            const float focal = float(s->height) / 2 / std::tan(30.f * pi / 180.f);
            const float drop = 0.001f * (depth / 0.8f) * (depth / 0.8f);
            ASSERT_TRUE(bring_to(p, h, sign, focal * drop / depth + higher));
            auto before = p.look().points[sign];
            ASSERT_TRUE(h.throw_knife(p, "tutorialshoot"));
            pause(1.6);
            auto after = p.wait_screen([](const screen&) { return true; }, 3);
            ASSERT_TRUE(after);
            auto it = after->points.find(sign);
            fell = it == after->points.end() || std::fabs(it->second.y - before.y) > 12 ||
                   std::fabs(it->second.x - before.x) > 12 || after->has("tutorialok");
            higher += 6;
        }
        ASSERT_TRUE(fell) << "a thrown knife brings the sign down\n" << p.tail();
    }
    ASSERT_TRUE(p.press("tutorialok", 20)) << "the victory panel offers the way to the menu\n" << p.tail();
    ASSERT_TRUE(p.wait_scene(0, 60)) << p.tail();
}

// Leaving the tutorial at once: Escape (a phone's back button) asks, TO THE MENU leaves.
inline void leave_the_tutorial(program& p) {
    ASSERT_TRUE(p.wait_scene(3, 90)) << p.tail();
    ASSERT_TRUE(p.wait_window(10));
    bool asked = false;
    for (int i = 0; i < 5 && !asked; ++i) {
        p.key(XK_Escape);
        asked = p.wait_button("tutorialleave", 4);
    }
    ASSERT_TRUE(asked) << "Escape in the tutorial asks whether to leave\n" << p.tail();
    ASSERT_TRUE(p.press("tutorialleave"));
    ASSERT_TRUE(p.wait_scene(0, 60)) << p.tail();
}

// The menu's quit: Escape asks, QUIT ends the program cleanly.
inline void quit_from_menu(program& p) {
    ASSERT_TRUE(p.wait_button("playbutton", 60)) << p.tail();
    bool asked = false;
    for (int i = 0; i < 3 && !asked; ++i) {
        p.key(XK_Escape);
        asked = p.wait_button("quityes", 5);
    }
    ASSERT_TRUE(asked) << "Escape in the menu asks whether to quit\n" << p.tail();
    ASSERT_TRUE(p.press("quityes"));
    EXPECT_EQ(p.wait(60), 0) << p.tail();
    EXPECT_EQ(p.fault(), "");
}

// PLAY, a map, and a whole match against the embedded bot, played crudely: the player throws
// whenever the knife is back, wherever the view looks. Returns the outcome.
inline std::string play_a_match(program& p, const std::string& mapbutton, int scene, const hands& h = {}) {
    EXPECT_TRUE(p.press("playbutton", 60)) << "PLAY\n" << p.tail();
    EXPECT_TRUE(p.press(mapbutton, 20)) << "the map panel offers " << mapbutton << "\n" << p.tail();
    if (!p.wait_scene(scene, 120)) {
        ADD_FAILURE() << "the map loads once the bot has joined\n" << p.tail();
        return {};
    }
    auto running = p.wait_screen([](const screen& s) { return !s.outcome.empty(); }, 60);
    if (!running) {
        ADD_FAILURE() << "the duel starts\n" << p.tail();
        return {};
    }
    std::string outcome;
    p.until(
        [&] {
            screen s = p.look();
            if (!s.outcome.empty() && s.outcome != "-") {
                outcome = s.outcome;
                return true;
            }
            h.throw_knife(p, "shootbutton");
            pause(0.3);
            return false;
        },
        200);
    EXPECT_NE(outcome, "") << "the match ends\n" << p.tail();
    return outcome;
}

// The result card after a decisive throw: KILL-CAM plays the throw again (the card steps aside
// until it ends), SLOW-MO shows the pictures in the card's panel, OK goes back to the menu.
inline void replays_and_back(program& p) {
    ASSERT_TRUE(p.press("killcambutton", 30)) << "the card offers KILL-CAM\n" << p.tail();
    EXPECT_TRUE(p.wait_screen([](const screen& s) { return !s.has("okbutton"); }, 10))
        << "the kill-cam puts the card away while it plays";
    ASSERT_TRUE(p.press("slowmobutton", 60)) << "the card comes back with SLOW-MO\n" << p.tail();
    EXPECT_TRUE(p.wait_screen([](const screen& s) { return s.rects.count("replaypanel") > 0; }, 10))
        << "SLOW-MO shows its pictures\n" << p.tail();
    EXPECT_TRUE(p.wait_screen([](const screen& s) { return s.rects.count("replaypanel") == 0; }, 60))
        << "the slow pictures end\n" << p.tail();
    ASSERT_TRUE(p.press("okbutton", 30)) << p.tail();
    ASSERT_TRUE(p.wait_scene(0, 60)) << "OK leads back to the menu\n" << p.tail();
}

inline program::options player(const fs::path& data, std::vector<std::string> watch = {}) {
    program::options o;
    o.args = {"--data-dir", data.string(), "--log"};
    o.watch = std::move(watch);
    o.watch.push_back("replaypanel");
    return o;
}

}  // namespace road
