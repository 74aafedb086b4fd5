// A new player's first run end to end against the embedded services, as a person on a phone plays
// it: the guest login and the id name open the tutorial, the three lessons are done by drags and
// presses through the UI system, three signs fall, the victory panel's button leads to the menu,
// and the next run of the same data folder stays in the menu.
#include <gtest/gtest.h>

#include <cmath>

#include "app_harness.h"
#include "backend/playfabmanager.h"
#include "data/keys.h"
#include "menu/menumanager.h"
#include "physics/collider.h"
#include "scenes/rangescenes.h"
#include "tutorial/tutorial.h"
#include "tutorial/tutorialcontrol.h"
#include "tutorial/tutorialknife.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace {

using app_test::app_harness;
using engine::vec2;
using engine::vec3;

bool visible(engine::game& g, const char* name) {
    engine::object* o = g.find(name);
    return o && o->active_in_hierarchy();
}

vec2 middle(engine::game& g, const char* name) {
    auto c = g.find(name)->get<engine::ui::rect_transform>()->screen_corners();
    return (c[0] + c[2]) * 0.5f;
}

// A finger's press on a control.
bool press(app_harness& h, engine::game& g, const char* name) {
    engine::game::scope s(g);
    if (!visible(g, name)) return false;
    vec2 at = middle(g, name);
    auto& ui = engine::ui::ui_system::of(g);
    ui.pointer_down(3, at);
    ui.pointer_up(3, at);
    h.tick();
    return true;
}

// A finger's drag on the open screen by `by` pixels, a frame per move. It first goes 30 pixels
// aside, so that even a small drag passes the UI's drag threshold, then on to its end in moves of
// at most 20 pixels.
void drag(app_harness& h, engine::game& g, vec2 by) {
    const vec2 from{960, 420}, aside = from + vec2{30, 0};
    int steps = std::max(1, static_cast<int>(std::ceil(glm::distance(aside, from + by) / 20.f)));
    auto& ui = engine::ui::ui_system::of(g);
    ui.pointer_down(4, from);
    ui.pointer_move(4, aside);
    h.tick();
    for (int i = 1; i <= steps; ++i) {
        ui.pointer_move(4, aside + (from + by - aside) * (static_cast<float>(i) / static_cast<float>(steps)));
        h.tick();
    }
    ui.pointer_up(4, from + by);
    h.tick();
}

float signed180(float a) {
    a = std::fmod(a, 360.f);
    if (a > 180) a -= 360;
    if (a < -180) a += 360;
    return a;
}

// The drag that turns the look at a sign's face, allowing for the knife's drop on the way: a drag
// of one pixel turns 0.25 degrees, rightward for yaw, upward for a look up.
vec2 dragtoward(engine::game& g, const std::string& sign) {
    engine::game::scope s(g);
    auto* t = torvane::tutorial::ins();
    engine::object& eye = *t->tutorialcontrol->player;
    engine::object* face = g.find(sign);
    vec3 target = face->position() + face->up() * face->get<engine::collider>()->center().y;
    vec3 d = target - eye.position();
    float flat = std::sqrt(d.x * d.x + d.z * d.z);
    float steps = flat / (4.f / 5.f);
    float pitch = -std::atan2(d.y + 0.001f * steps * steps, flat) * 57.29578f;
    float yaw = std::atan2(d.x, d.z) * 57.29578f;
    vec3 e = eye.euler_angles();
    float dpitch = pitch - signed180(e.x), dyaw = signed180(yaw - e.y);
    return {dyaw / 0.25f, -dpitch / 0.25f};
}

TEST(tutorialroad, a_new_guest_is_taught_ends_on_the_victory_panel_and_lands_in_the_menu_once) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    {
        engine::game& g = h.client("newplayer", 31, engine::platform::android);
        ASSERT_TRUE(h.run_until([&] { return visible(g, "loginpanel"); }, 30, 2));
        ASSERT_TRUE(press(h, g, "guestbutton"));
        ASSERT_TRUE(h.run_until([&] { return g.scene_index() == torvane::tutorialscene; }, 30, 2))
            << "the accepted id name opens the tutorial";
        EXPECT_TRUE(g.store().has_key("tutorialopened"));
        auto* t = h.in(g, [] { return torvane::tutorial::ins(); });
        ASSERT_NE(t, nullptr);

        // Look around.
        ASSERT_TRUE(h.run_until([&] { return t->firstcanvas->interactable; }, 3));
        drag(h, g, {160, 40});
        ASSERT_EQ(t->currentcanvas, 2);
        // Step aside.
        ASSERT_TRUE(h.run_until([&] { return t->movebutton->alpha == 1.f; }, 3));
        ASSERT_TRUE(press(h, g, torvane::tutorialnames::moveright));
        ASSERT_TRUE(h.run_until([&] { return t->currentcanvas == 3; }, 2));
        // Throw at three signs.
        ASSERT_TRUE(h.run_until([&] { return t->shootcanvas->alpha == 1.f; }, 3));
        for (const char* sign : {"sign1", "sign0", "sign2"}) {
            SCOPED_TRACE(sign);
            drag(h, g, dragtoward(g, sign));
            ASSERT_TRUE(press(h, g, torvane::tutorialnames::shoot));
            h.run(1.2);
        }
        ASSERT_TRUE(h.run_until([&] { return t->ended(); }, 2)) << t->fallen() << " signs fell";
        ASSERT_TRUE(h.run_until([&] { return t->ok->alpha == 1.f; }, 4));
        ASSERT_TRUE(press(h, g, torvane::tutorialnames::ok));
        ASSERT_TRUE(h.run_until([&] { return g.scene_index() == 0 && visible(g, "settingsbutton"); }, 3));
        EXPECT_EQ(g.store().get_int("tutorialopened"), 1);
        h.games.clear();
    }

    // The same data folder again: logged in by itself, and the tutorial stays closed.
    engine::game& again = h.client("newplayer", 32, engine::platform::android);
    bool opened = false;
    ASSERT_TRUE(h.run_until(
        [&] {
            opened |= again.scene_index() == torvane::tutorialscene;
            return h.in(again, [] {
                auto* p = torvane::playfabmanager::ins();
                return p && p->accountloaded();
            });
        },
        30, 2));
    h.run(2);
    EXPECT_FALSE(opened || again.scene_index() == torvane::tutorialscene);
    EXPECT_EQ(again.scene_index(), 0);
}

}  // namespace
