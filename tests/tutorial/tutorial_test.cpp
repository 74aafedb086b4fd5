// The tutorial's lessons, moves, end and back key on the built scene, driven as a player drives
// it: presses and drags through the UI system, keys through the input.
#include <cmath>

#include "data/keys.h"
#include "duel/targetsign.h"
#include "range_fixture.h"
#include "render/components.h"
#include "scenes/menuscene.h"
#include "ui/controls.h"

namespace range_test {
namespace {

namespace keys = torvane::keys;

using torvane::tutorialnames::moveleft;
using torvane::tutorialnames::moveright;

struct tutorial : range {
    void SetUp() override { load(torvane::tutorialscene); }
};

TEST_F(tutorial, lessons_follow_one_another_and_a_lesson_out_of_turn_does_nothing) {
    auto& t = lesson();
    // The first lesson fades in after a second and only then takes drags.
    seconds(0.9);
    EXPECT_FLOAT_EQ(t.firstcanvas->alpha, 0.f);
    EXPECT_FALSE(t.firstcanvas->interactable);
    seconds(0.35);
    EXPECT_FLOAT_EQ(t.firstcanvas->alpha, 1.f);
    EXPECT_TRUE(t.firstcanvas->interactable);
    EXPECT_EQ(played("tutorial_chime"), 1);

    // The move lesson's trigger during the look lesson, and the look's during the move lesson.
    t.openthirdcanvas();
    EXPECT_EQ(t.currentcanvas, 1);

    onphone();
    drag({900, 500}, {200, 0});  // 50 degrees of look
    EXPECT_EQ(t.currentcanvas, 2);
    seconds(2);
    EXPECT_FALSE(t.firsttutorialbox->obj().active_self());
    EXPECT_FALSE(t.thumbmovebackground->obj().active_self());
    EXPECT_TRUE(t.movebutton->obj().active_self());
    EXPECT_FLOAT_EQ(t.movebutton->alpha, 1.f);
    EXPECT_EQ(played("tutorial_chime"), 2);
    t.opensecondcanvas();
    EXPECT_EQ(t.currentcanvas, 2);

    press(moveright);
    seconds(1.1);
    EXPECT_EQ(t.currentcanvas, 3);
    seconds(2);
    EXPECT_FALSE(t.secondtutorialbox->obj().active_self());
    EXPECT_TRUE(t.shootcanvas->obj().active_self());
    EXPECT_TRUE(t.thirdtutorialbox->obj().active_self());
    EXPECT_EQ(played("tutorial_chime"), 3);
    // The throw glow pulses until the first throw.
    EXPECT_TRUE(engine::tweens::is_tweening(t.attackglowimage));
    press(torvane::tutorialnames::shoot);
    EXPECT_EQ(control().thrown(), 1);
    seconds(0.3);
    EXPECT_FLOAT_EQ(t.attackglowimage->color.a, 0.f);
}

// A move: sound 12, a second in all with the fill showing it, facing ahead at the next place;
// presses and drags during it change nothing, and no move leaves the three places.
TEST_F(tutorial, moves_step_between_three_places_and_ignore_what_comes_during_a_move) {
    seconds(1.3);
    auto& c = control();
    struct row {
        int value;
        int place_after;
    };
    // From the middle: +1, +1 refused, -1, -1, -1 refused.
    for (const row& r : {row{1, 2}, row{1, 2}, row{-1, 1}, row{-1, 0}, row{-1, 0}}) {
        SCOPED_TRACE(r.value);
        int before = c.place;
        int steps = played("step");
        c.move(r.value);
        if (r.place_after == before) {
            EXPECT_TRUE(c.canmove);
            EXPECT_EQ(played("step"), steps);
            continue;
        }
        EXPECT_EQ(played("step"), steps + 1);
        EXPECT_FALSE(c.canmove);
        EXPECT_FALSE(c.canturn);
        frames(3);
        // During the move: another press and a drag do nothing.
        c.move(-r.value);
        onphone();
        drag({900, 500}, {0, 160}, 4);
        g.device().platform = engine::platform::desktop;
        EXPECT_NEAR(c.movebuttons[0]->fill_amount, 8.f / 60.f, 0.05f);
        seconds(0.5);
        EXPECT_FALSE(c.canmove);
        EXPECT_NEAR(signed180(player().euler_angles().y), static_cast<float>(r.value) * 90.f, 2.f);
        seconds(0.45);
        EXPECT_TRUE(c.canmove);
        EXPECT_EQ(c.place, r.place_after);
        EXPECT_LT(glm::distance(player().position(), c.places[static_cast<size_t>(r.place_after)]), 1e-3f);
        EXPECT_NEAR(signed180(player().euler_angles().y), 0.f, 1e-2f);
        EXPECT_NEAR(signed180(player().euler_angles().x), 0.f, 1e-2f);
        EXPECT_FLOAT_EQ(c.movebuttons[1]->fill_amount, 1.f);
    }
}

// The look: 0.25 degrees per pixel of a drag, the pitch held between 70 degrees up and 20 down,
// and a turn that would give no valid rotation skipped.
TEST_F(tutorial, drags_turn_the_look_with_its_pitch_held) {
    seconds(1.3);
    onphone();
    drag({900, 500}, {80, 0});
    EXPECT_NEAR(signed180(player().euler_angles().y), 20.f, 0.01f);
    drag({900, 300}, {0, 40}, 2);  // up: look up 10 degrees
    EXPECT_NEAR(signed180(player().euler_angles().x), -10.f, 0.01f);
    drag({900, 100}, {0, 700});
    EXPECT_NEAR(signed180(player().euler_angles().x), -70.f, 0.01f);
    drag({900, 900}, {0, -800});
    EXPECT_NEAR(signed180(player().euler_angles().x), 20.f, 0.01f);
    engine::quat before = player().rotation();
    control().turn(std::nanf(""), 5);
    control().turn(5, std::numeric_limits<float>::infinity());
    EXPECT_EQ(player().rotation(), before);
}

// On the desktop the held cursor turns the look as in a duel and drags do not (they would turn it
// twice); on a phone it is the other way round. The cursor is held only while the lessons run.
TEST_F(tutorial, desktop_looks_with_the_held_cursor_and_phones_with_drags) {
    EXPECT_FALSE(g.input().mouse_captured());  // the first lesson is not shown yet
    seconds(1.3);
    EXPECT_TRUE(g.input().mouse_captured());
    auto yaw = [this] { return signed180(player().euler_angles().y); };
    keys::sensitivity.set(g.store(), 5);  // the duel's aim factor: 0.9 x (sensitivity / 5 + 1)
    const float perpixel = 0.25f * 0.9f * 2.f;
    g.input().move_mouse({500, 500}, {20, 0});
    frames(1);
    EXPECT_NEAR(yaw(), 20 * perpixel, 0.01f);
    drag({900, 500}, {80, 0});
    EXPECT_NEAR(yaw(), 20 * perpixel, 0.01f);
    onphone();
    drag({900, 500}, {80, 0});
    EXPECT_NEAR(yaw(), 20 * perpixel + 20.f, 0.01f);
    g.input().move_mouse({500, 500}, {20, 0});
    frames(1);
    EXPECT_NEAR(yaw(), 20 * perpixel + 20.f, 0.01f);
}

TEST_F(tutorial, keys_step_and_throw_once_their_lessons_are_shown) {
    seconds(1.3);
    g.input().press(engine::key::d);
    frames(1);
    g.input().release(engine::key::d);
    EXPECT_EQ(control().place, 1);  // the move buttons are not shown yet
    tothrowlesson();
    g.input().press(engine::key::space);
    frames(1);
    g.input().release(engine::key::space);
    EXPECT_EQ(control().thrown(), 1);
    g.input().press(engine::key::a);
    frames(1);
    g.input().release(engine::key::a);
    EXPECT_EQ(control().place, 0);
}

// The end: the third fallen sign kills the controls at once and shows the victory panel, which
// fades in 1.5 s later; the sign slides in, the button grows, and it leads to the menu.
TEST_F(tutorial, three_signs_end_on_the_victory_panel_whose_button_loads_the_menu) {
    tothrowlesson();
    auto& t = lesson();
    auto signs = g.find_all_of_type<torvane::targetsign>();
    ASSERT_GE(signs.size(), 3u);
    signs[0]->hit();
    signs[0]->hit();  // the same sign twice counts once
    signs[1]->hit();
    seconds(0.3);
    EXPECT_EQ(t.fallen(), 2);
    EXPECT_FALSE(t.victorycanvas->obj().active_self());
    signs[2]->hit();
    seconds(0.27);  // the sign's fall takes a quarter second
    ASSERT_EQ(t.fallen(), 3);
    EXPECT_TRUE(t.victorycanvas->obj().active_self());
    EXPECT_FALSE(t.movearea->active_self());
    EXPECT_FALSE(t.movebutton->interactable);
    EXPECT_FALSE(t.shootcanvas->interactable);

    // Dead controls: buttons, keys, mouse and the back key.
    int place = control().place, thrown = control().thrown();
    vec3 angles = player().euler_angles();
    ui().pointer_down(0, middle(named(moveright)));
    ui().pointer_up(0, middle(named(moveright)));
    g.input().press(engine::key::space);
    g.input().move_mouse({500, 500}, {50, 50});
    frames(1);
    g.input().release(engine::key::space);
    g.input().press(engine::key::escape);
    frames(1);
    g.input().release(engine::key::escape);
    seconds(0.5);
    EXPECT_EQ(control().place, place);
    EXPECT_EQ(control().thrown(), thrown);
    EXPECT_EQ(player().euler_angles(), angles);
    EXPECT_FALSE(t.leavepanelopen());
    EXPECT_FALSE(g.input().mouse_captured());  // free to press the panel's button

    seconds(0.85);  // 1.4 s after the third sign fell
    EXPECT_FLOAT_EQ(t.victorycanvas->alpha, 0.f);
    seconds(0.4);
    EXPECT_FLOAT_EQ(t.victorycanvas->alpha, 1.f);
    EXPECT_EQ(played("win_fanfare"), 1);
    EXPECT_FALSE(t.thirdtutorialbox->obj().active_self());
    seconds(0.7);
    EXPECT_FLOAT_EQ(t.sign->anchored_position.x, 0.f);
    EXPECT_FLOAT_EQ(t.ok->alpha, 1.f);
    EXPECT_EQ(t.ok->obj().local_scale(), vec3(1));
    // Later signs change nothing more.
    if (signs.size() > 3) signs[3]->hit();
    seconds(0.3);
    EXPECT_FLOAT_EQ(t.ok->alpha, 1.f);

    press(torvane::tutorialnames::ok);
    frames(1);
    EXPECT_EQ(g.scene_index(), 0);
    EXPECT_NE(g.find("menustandin"), nullptr);
}

// The back key asks before leaving: stay closes the question, the other answer goes to the menu.
TEST_F(tutorial, back_key_offers_the_menu) {
    seconds(1.3);
    auto back = [this] {
        g.input().press(engine::key::escape);
        frames(1);
        g.input().release(engine::key::escape);
        frames(1);
    };
    back();
    ASSERT_TRUE(lesson().leavepanelopen());
    // While it is open the cursor is free and the look waits.
    EXPECT_FALSE(g.input().mouse_captured());
    g.input().move_mouse({500, 500}, {40, 0});
    frames(1);
    EXPECT_NEAR(signed180(player().euler_angles().y), 0.f, 1e-3f);
    press(torvane::tutorialnames::stay);
    EXPECT_FALSE(lesson().leavepanelopen());
    frames(1);
    EXPECT_TRUE(g.input().mouse_captured());
    back();
    back();
    EXPECT_FALSE(lesson().leavepanelopen());
    back();
    press(torvane::tutorialnames::leave);
    frames(1);
    EXPECT_EQ(g.scene_index(), 0);
}

}  // namespace
}  // namespace range_test

namespace range_test {
namespace {

// From the menu's settings a player replays the tutorial; its victory panel leads back to the menu.
TEST_F(range, the_menus_settings_replay_the_tutorial_and_its_end_returns_to_the_menu) {
    torvane::register_menu_scene(g);
    load(0);
    // No login here: the cover that waits for the room service goes, as a connection takes it away.
    g.find("connectingscreen")->set_active(false);
    press("settingsbutton");
    press("replaytutorialbutton");
    frames(1);
    ASSERT_EQ(g.scene_index(), torvane::tutorialscene);
    ASSERT_NE(torvane::tutorial::ins(), nullptr);
    tothrowlesson();
    for (int i : {0, 1, 2}) {
        lookto(aimat(signcentre(i)));
        press(torvane::tutorialnames::shoot);
        seconds(1.1);
    }
    seconds(3);
    ASSERT_EQ(lesson().fallen(), 3);
    press(torvane::tutorialnames::ok);
    frames(1);
    EXPECT_EQ(g.scene_index(), 0);
    EXPECT_NE(g.find("settingsbutton"), nullptr);
}

}  // namespace
}  // namespace range_test

namespace range_test {
namespace {

// A tutorial replayed from the menu's settings is left as the first one is: the back key asks, and
// the answer leads to the menu.
TEST_F(range, a_replayed_tutorial_is_left_by_the_back_key) {
    torvane::register_menu_scene(g);
    // The first run, left for the menu.
    load(torvane::tutorialscene);
    seconds(1.3);
    g.input().press(engine::key::escape);
    frames(1);
    g.input().release(engine::key::escape);
    frames(1);
    ASSERT_TRUE(lesson().leavepanelopen());
    press(torvane::tutorialnames::leave);
    frames(2);
    ASSERT_EQ(g.scene_index(), 0);
    g.find("connectingscreen")->set_active(false);
    press("settingsbutton");
    press("replaytutorialbutton");
    frames(1);
    ASSERT_EQ(g.scene_index(), torvane::tutorialscene);
    seconds(1.3);
    g.input().press(engine::key::escape);
    frames(1);
    g.input().release(engine::key::escape);
    frames(1);
    ASSERT_TRUE(lesson().leavepanelopen());
    press(torvane::tutorialnames::stay);
    ASSERT_FALSE(lesson().leavepanelopen());
    // To its end; on the victory panel the back key is the panel's button once it shows.
    tothrowlesson();
    for (auto* sign : g.find_all_of_type<torvane::targetsign>()) sign->hit();
    seconds(0.5);
    ASSERT_TRUE(lesson().ended());
    g.input().press(engine::key::escape);
    frames(1);
    g.input().release(engine::key::escape);
    frames(1);
    EXPECT_EQ(g.scene_index(), torvane::tutorialscene) << "swallowed while the button comes in";
    seconds(3);
    ASSERT_FLOAT_EQ(lesson().ok->alpha, 1.f);
    g.input().press(engine::key::escape);
    frames(1);
    g.input().release(engine::key::escape);
    frames(1);
    EXPECT_EQ(g.scene_index(), 0);
    EXPECT_NE(g.find("settingsbutton"), nullptr);
}

}  // namespace
}  // namespace range_test
