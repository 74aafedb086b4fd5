// The duellist's controls on two real clients: beside the quarry's elevator only the step the
// controller offers is taken, by the keys, the HUD controls and the bot alike; and the drag panel
// aims wherever the mouse acts as a finger, with the mouse then out of the way.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bot/bot.h"
#include "duel/elevator.h"
#include "duel/movement.h"
#include "duel/player.h"
#include "duel/rotatepanel.h"
#include "duel/uimanager.h"
#include "duel_harness.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace {

using duel_test::duel_harness;
using torvane::movement;
using torvane::player;

constexpr int quarry = 2;

player* me(engine::game& g) {
    return duel_harness::man(g).currentplayer();
}
movement* mover(engine::game& g) {
    return me(g)->obj().get<movement>();
}
void place(duel_harness& h, engine::game& g, int position) {
    h.in(g, [&] { me(g)->view()->rpc("positionplacement", services::call_target::all, {position}); });
    h.tick(3);
}
// The move cool-down of the start placement has run out.
void cooldown(duel_harness& h, engine::game& g) {
    float t = h.in(g, [] { return torvane::uimanager::ins()->movetimerdefault(); });
    h.run(static_cast<double>(t) + 0.1);
}
// The screen centre of an object's rectangle.
engine::vec2 centre(engine::object& o) {
    auto c = o.get<engine::ui::rect_transform>()->screen_corners();
    return (c[0] + c[2]) * 0.5f;
}

// ---- steps beside the elevator ----

enum class path { key_letter, key_arrow, command, hud };
const char* name(path p) {
    switch (p) {
        case path::key_letter: return "A/D";
        case path::key_arrow: return "arrows";
        case path::command: return "command";
        case path::hud: return "HUD control";
    }
    return "";
}

// One step toward `left` (true) or right by the given input path; false when the path cannot even
// be taken (a hidden HUD control cannot be pressed).
bool step(duel_harness& h, engine::game& g, bool left, path p) {
    auto key = [&](engine::key k) {
        g.input().press(k);
        h.tick();
        g.input().release(k);
    };
    switch (p) {
        case path::key_letter:
            key(left ? engine::key::a : engine::key::d);
            return true;
        case path::key_arrow:
            key(left ? engine::key::left : engine::key::right);
            return true;
        case path::command:
            h.in(g, [&] { duel_harness::man(g).takecommand(left ? "move left" : "move right"); });
            h.tick();
            return true;
        case path::hud: {
            engine::object* b = duel_harness::man(g).elevator->movebuttons[left ? 0 : 1];
            if (!b || !b->active_in_hierarchy()) return false;
            h.in(g, [&] {
                auto& ui = engine::ui::ui_system::of(g);
                ui.pointer_down(3, centre(*b));
                ui.pointer_up(3, centre(*b));
            });
            h.tick();
            return true;
        }
    }
    return false;
}

// At position 2, up or down, on either side, by every input path: the step whose control is hidden
// is refused (the duellist stays and nothing locks), the offered one is walked.
TEST(controls, beside_the_elevator_only_the_offered_step_is_taken) {
    for (int lot : {0, 1}) {
        for (bool up : {true, false}) {
            SCOPED_TRACE(std::string("lot ") + std::to_string(lot) + (up ? " up" : " down"));
            duel_harness h;
            ASSERT_TRUE(h.pair(quarry));
            h.start_duel(quarry, lot);
            cooldown(h, h.a);
            auto& m = duel_harness::man(h.a);
            torvane::elevator& e = *m.elevator;
            // Arriving at 3 lowers the own platform: the way back to 2 is then the lower spot.
            if (!up) place(h, h.a, 3);
            for (path p : {path::key_letter, path::key_arrow, path::command, path::hud}) {
                SCOPED_TRACE(name(p));
                place(h, h.a, 2);
                ASSERT_EQ(e.playerup, up);
                ASSERT_EQ(mover(h.a)->position, 2);
                const bool leftoffered = e.movebuttons[0]->active_self();
                ASSERT_NE(leftoffered, e.movebuttons[1]->active_self()) << "one control shows";
                // The hidden one first: nothing happens.
                step(h, h.a, !leftoffered, p);
                EXPECT_FALSE(m.moving);
                EXPECT_FALSE(m.timing);
                h.run(0.5);
                EXPECT_EQ(mover(h.a)->position, 2);
                // The offered one walks on: up, the walkway leads to 1; down, the lower spot to 3.
                ASSERT_TRUE(step(h, h.a, leftoffered, p));
                EXPECT_TRUE(m.moving);
                ASSERT_TRUE(h.run_until([&] { return !m.moving && !m.timing; }, 20));
                EXPECT_EQ(mover(h.a)->position, up ? 1 : 3);
            }
        }
    }
}

// The bot steps by keys (and, on a phone, by the HUD controls). On the quarry it never walks
// between the upper walkway (1) and the lower spot (3) through position 2 without a ride, which it
// does not take.
TEST(controls, the_bot_keeps_to_the_platform_it_stands_on) {
    for (engine::platform pf : {engine::platform::desktop, engine::platform::android}) {
        for (int lot : {0, 1}) {
            SCOPED_TRACE(std::string(pf == engine::platform::android ? "phone" : "desktop") + " lot " +
                         std::to_string(lot));
            duel_harness h(31 + static_cast<uint64_t>(lot), 47);
            h.a.device().platform = pf;
            ASSERT_TRUE(h.pair(quarry));
            h.start_duel(quarry, lot);
            torvane::botconfig c;
            c.throws = false;
            c.stepchance = 3;  // a step as soon as the cool-down lets it
            c.dodgechance = 0;
            auto bot = std::make_unique<torvane::bot>(h.a, c);
            std::vector<int> visited{mover(h.a)->position};
            int leftfromtwo = 0;
            double end = h.clock.now() + 90;
            while (h.clock.now() < end) {
                h.tick();
                int p = mover(h.a)->position;
                if (p != visited.back()) {
                    if (visited.back() == 2) ++leftfromtwo;
                    visited.push_back(p);
                }
            }
            for (size_t i = 2; i < visited.size(); ++i) {
                bool through = visited[i - 1] == 2 && ((visited[i - 2] == 1 && visited[i] == 3) ||
                                                      (visited[i - 2] == 3 && visited[i] == 1));
                EXPECT_FALSE(through) << "walked " << visited[i - 2] << " -> 2 -> " << visited[i] << " at step " << i;
            }
            EXPECT_GE(leftfromtwo, 2) << "the bot left position 2 often enough to tell";
            bot.reset();
        }
    }
}

// ---- aim ----

// A point on the screen where the drag panel, not a control, takes the finger.
engine::vec2 panelpoint(engine::game& g) {
    auto& ui = engine::ui::ui_system::of(g);
    for (float y : {540.f, 700.f, 400.f, 300.f, 800.f})
        for (float x : {960.f, 700.f, 1200.f, 500.f, 1400.f}) {
            engine::ui::graphic* hit = ui.raycast({x, y});
            if (hit && hit->obj().get<torvane::rotatepanel>()) return {x, y};
        }
    return {-1, -1};
}

float yaw(engine::game& g) {
    return me(g)->obj().euler_angles().y;
}
float turned(float from, float to) {
    return std::remainder(to - from, 360.f);
}

// What the window does for a mouse drag of `frames` frames by `dx` pixels a frame: the input state
// sees the mouse (and, emulating touch, its finger), the UI sees the pointer (0 with --touch, the
// mouse pointer -1 otherwise; a phone's finger is 0 too).
float drag(duel_harness& h, engine::game& g, int pointer, float dx, int frames) {
    engine::vec2 at = h.in(g, [&] { return panelpoint(g); });
    EXPECT_GE(at.x, 0) << "no free spot on the drag panel";
    float before = yaw(g);
    h.in(g, [&] {
        g.input().move_mouse(at, {0, 0});
        g.input().mouse_button(0, true);
        engine::ui::ui_system::of(g).pointer_down(pointer, at);
    });
    h.tick();
    for (int i = 0; i < frames; ++i) {
        at.x += dx;
        h.in(g, [&] {
            g.input().move_mouse(at, {dx, 0});
            engine::ui::ui_system::of(g).pointer_move(pointer, at);
        });
        h.tick();
    }
    h.in(g, [&] {
        g.input().mouse_button(0, false);
        engine::ui::ui_system::of(g).pointer_up(pointer, at);
    });
    h.tick();
    return turned(before, yaw(g));
}

TEST(controls, with_the_mouse_as_a_finger_the_drag_panel_aims_as_on_a_phone) {
    struct row {
        const char* what;
        engine::platform platform;
        bool mouseastouch;
        int pointer;
    };
    const row rows[] = {{"phone", engine::platform::android, false, 0},
                        {"desktop --touch", engine::platform::desktop, true, 0}};
    std::vector<float> turns;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        duel_harness h;
        h.a.device().platform = r.platform;
        h.a.input().mouse_as_touch = r.mouseastouch;
        ASSERT_TRUE(h.pair());
        h.start_duel(1, 0);
        h.run(0.5);
        // Ten moves of 8 pixels: the first stays under the UI's drag threshold, the second starts
        // the drag and is skipped by the panel (the landing jump), so eight count, each
        // 8 px × 0.25°/px × 0.9 × the duellist's aim factor.
        float t = drag(h, h.a, r.pointer, 8, 10);
        float expect = 8 * 8 * torvane::mouselook::degreesperpixel * 0.9f * mover(h.a)->sensitivity;
        EXPECT_NEAR(t, expect, 1e-2f);
        turns.push_back(t);
        // The cursor is a finger: it is never held, and mouse motion alone turns nothing.
        EXPECT_FALSE(h.a.input().mouse_captured());
        float before = yaw(h.a);
        for (int i = 0; i < 5; ++i) {
            h.a.input().move_mouse({100.f + 40.f * static_cast<float>(i), 100}, {40, 0});
            h.tick();
        }
        EXPECT_NEAR(turned(before, yaw(h.a)), 0, 1e-4f);
    }
    EXPECT_NEAR(turns[0], turns[1], 1e-3f);
}

// Without touch emulation the desktop aims by the held mouse; a drag on the panel adds nothing
// beyond the mouse's own motion (one turn, not two).
TEST(controls, on_the_desktop_without_touch_the_mouse_aims_alone) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    h.start_duel(1, 0);
    h.run(0.5);
    ASSERT_TRUE(h.a.input().mouse_captured());
    float t = drag(h, h.a, -1, 8, 10);
    // Ten frames of 8 pixels of held-mouse motion; the button frames add no motion.
    float expect = 10 * 8 * torvane::mouselook::degreesperpixel * 0.9f * mover(h.a)->sensitivity;
    EXPECT_NEAR(t, expect, 1e-2f);
}

}  // namespace
