// The drawn HUD of a duel between two real clients: the on-screen controls pressed through the UI
// system, the aim panel, the elevator controls, and the widgets that show the duel's state (health
// rows, hit flashes, clock and its warning, knife view, reload and move fills, ping).
#include <gtest/gtest.h>

#include <string>

#include "duel/elevator.h"
#include "duel/health.h"
#include "duel/manager.h"
#include "duel/movement.h"
#include "duel/player.h"
#include "duel/rotatepanel.h"
#include "duel/shooting.h"
#include "duel/timer.h"
#include "duel/uimanager.h"
#include "duel/wind.h"
#include "presentation/controlscard.h"
#include "scenes/levels.h"
#include "scenes/mapscenes.h"
#include "duel_harness.h"
#include "engine/input.h"
#include "render/components.h"
#include "scenes/hudlayout.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace {

using duel_test::duel_harness;
using torvane::uimanager;
namespace ui = engine::ui;

torvane::manager& man(engine::game& g) {
    return duel_harness::man(g);
}
uimanager& hud(engine::game& g) {
    engine::game::scope s(g);
    return *uimanager::ins();
}
torvane::player* me(engine::game& g) {
    return man(g).currentplayer();
}

// The object of that name under the HUD of g, active or not.
engine::object* widget(engine::game& g, const std::string& path) {
    return hud(g).obj().find_child(path);
}

engine::vec2 middle(engine::object* o) {
    auto c = o->get<ui::rect_transform>()->screen_corners();
    return (c[0] + c[2]) * 0.5f;
}

// A tap on the object's middle, as a finger would.
void tap(duel_harness& h, engine::game& g, engine::object* o) {
    ASSERT_NE(o, nullptr);
    auto& u = ui::ui_system::of(g);
    u.pointer_down(0, middle(o));
    u.pointer_up(0, middle(o));
    h.tick();
}

void place(duel_harness& h, engine::game& g, int position) {
    h.in(g, [&] { me(g)->view()->rpc("positionplacement", services::call_target::all, {position}); });
    h.tick(3);
}

ui::image* img(engine::object* o) {
    return o ? o->get<ui::image>() : nullptr;
}

struct hudfixture : ::testing::Test {
    duel_harness h;
    void SetUp() override {
        ASSERT_TRUE(h.pair());
        h.start_duel(1, 0);
        // No cool-down pending.
        h.run(static_cast<double>(hud(h.a).movetimerdefault()) + 0.1);
    }
};

TEST_F(hudfixture, step_buttons_walk_and_fill_the_cool_down_on_screen) {
    place(h, h.a, 1);
    auto* mv = me(h.a)->obj().get<torvane::movement>();
    engine::object* right = widget(h.a, "hud/moverightbutton");
    engine::object* left = widget(h.a, "hud/moveleftbutton");
    ASSERT_TRUE(right && left);
    ui::image* fill = img(widget(h.a, "hud/moverightbutton/movetimer/movetimerfill"));
    ASSERT_NE(fill, nullptr);
    EXPECT_FLOAT_EQ(fill->fill_amount, 1);

    tap(h, h.a, right);
    EXPECT_TRUE(man(h.a).moving);
    EXPECT_TRUE(man(h.a).timing);
    EXPECT_LT(fill->fill_amount, 0.1f);
    // The other step control is refused while the walk and its cool-down run.
    tap(h, h.a, left);
    h.run(hud(h.a).movetimerdefault() * 0.5);
    EXPECT_GT(fill->fill_amount, 0.3f);
    EXPECT_LT(fill->fill_amount, 0.7f);
    ASSERT_TRUE(h.run_until([&] { return !man(h.a).timing && !man(h.a).moving; }, 8));
    EXPECT_FLOAT_EQ(fill->fill_amount, 1);
    int after = mv->position;
    EXPECT_NE(after, 1);

    tap(h, h.a, left);
    ASSERT_TRUE(h.run_until([&] { return !man(h.a).moving; }, 4));
    EXPECT_EQ(mv->position, 1);
}

TEST_F(hudfixture, throw_button_throws_and_the_reload_fill_refills) {
    ui::image* reload = img(widget(h.a, "hud/reload/reloadfill"));
    ASSERT_NE(reload, nullptr);
    auto* shooter = me(h.a)->obj().get<torvane::shooting>();
    ASSERT_NE(shooter, nullptr);
    tap(h, h.a, widget(h.a, "hud/shootbutton"));
    h.tick(2);
    EXPECT_LT(shooter->shoottimer, shooter->shoottimerdefault);
    EXPECT_LT(reload->fill_amount, 0.1f);
    h.run(shooter->shoottimerdefault * 0.5);
    EXPECT_GT(reload->fill_amount, 0.3f);
    EXPECT_LT(reload->fill_amount, 0.7f);
}

// Controls are dead after the match ended here, and while the app is in the background.
TEST_F(hudfixture, controls_are_ignored_after_the_end_and_out_of_focus) {
    for (bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "ended" : "no focus");
        place(h, h.a, 1);
        if (ended)
            h.in(h.a, [&] { man(h.a).draw(); });
        else
            h.a.set_focus(false);
        auto* shooter = me(h.a)->obj().get<torvane::shooting>();
        float before = shooter->shoottimer;
        tap(h, h.a, widget(h.a, "hud/moverightbutton"));
        tap(h, h.a, widget(h.a, "hud/shootbutton"));
        EXPECT_FALSE(man(h.a).moving);
        EXPECT_FALSE(man(h.a).timing);
        EXPECT_GE(shooter->shoottimer, before);
        h.a.set_focus(true);
    }
}

TEST_F(hudfixture, dragging_the_aim_panel_turns_the_duellist_but_not_through_a_button) {
    h.a.device().platform = engine::platform::android;  // touch aim
    auto* body = &me(h.a)->obj();
    auto& u = ui::ui_system::of(h.a);
    auto drag = [&](engine::vec2 from) {
        float yaw = body->euler_angles().y;
        u.pointer_down(3, from);
        for (int i = 1; i <= 6; ++i) {
            u.pointer_move(3, from + engine::vec2{30.f * static_cast<float>(i), 0});
            h.tick();
        }
        u.pointer_up(3, from + engine::vec2{180, 0});
        h.tick();
        return body->euler_angles().y - yaw;
    };
    EXPECT_GT(std::abs(drag({700, 600})), 1.f);
    EXPECT_FLOAT_EQ(drag(middle(widget(h.a, "hud/shootbutton"))), 0.f);
}

// The desktop mouse as the window delivers it: a free cursor points and clicks the UI, a held one
// only moves and clicks for the game.
struct desktopmouse {
    engine::game& g;
    engine::vec2 at{640, 360};
    void move(engine::vec2 to) {
        auto& in = g.input();
        if (in.mouse_captured()) {
            in.move_mouse(in.mouse_position(), to - at);
        } else {
            in.move_mouse(to, to - at);
            ui::ui_system::of(g).pointer_move(-1, to);
        }
        at = to;
    }
    void press(bool down) {
        auto& in = g.input();
        in.mouse_button(0, down);
        if (in.mouse_captured()) return;
        if (down)
            ui::ui_system::of(g).pointer_down(-1, at);
        else
            ui::ui_system::of(g).pointer_up(-1, at);
    }
};

TEST_F(hudfixture, a_free_cursor_clicks_the_step_button_without_turning_the_aim) {
    place(h, h.a, 1);
    auto& in = h.a.input();
    ASSERT_TRUE(in.mouse_captured()) << "the running duel holds the cursor";
    auto* body = &me(h.a)->obj();
    auto* shooter = me(h.a)->obj().get<torvane::shooting>();
    desktopmouse mouse{h.a};
    float yaw = body->euler_angles().y;
    mouse.move(mouse.at + engine::vec2{40, 0});
    h.tick();
    EXPECT_NEAR(body->euler_angles().y - yaw, 40 * 0.25f * 0.9f, 1e-3f);

    in.press(engine::key::escape);
    h.tick();
    in.release(engine::key::escape);
    ASSERT_FALSE(in.mouse_captured());
    yaw = body->euler_angles().y;
    float pitch = me(h.a)->lookCamera->local_euler_angles().x;
    engine::vec2 button = middle(widget(h.a, "hud/moverightbutton"));
    for (int i = 1; i <= 10; ++i) {  // across the screen to the button
        mouse.move(mouse.at + (button - mouse.at) * (float(i) / 10));
        h.tick();
    }
    EXPECT_NEAR(body->euler_angles().y, yaw, 1e-3f) << "pointing at the button";
    float reload = shooter->shoottimer;
    mouse.press(true);
    h.tick();
    mouse.press(false);
    h.tick();
    EXPECT_TRUE(man(h.a).moving) << "the click stepped";
    // (the walk itself turns the body along its path)
    EXPECT_NEAR(me(h.a)->lookCamera->local_euler_angles().x, pitch, 1e-3f);
    EXPECT_GE(shooter->shoottimer, reload) << "and threw nothing";
    EXPECT_FALSE(in.mouse_captured());

    // A click on the open view takes the cursor back, and throws nothing either.
    ASSERT_TRUE(h.run_until([&] { return !man(h.a).moving; }, 4));
    mouse.move({700, 600});
    h.tick();
    reload = shooter->shoottimer;
    mouse.press(true);
    h.tick();
    mouse.press(false);
    h.tick();
    EXPECT_TRUE(in.mouse_captured());
    EXPECT_GE(shooter->shoottimer, reload);
    // The held cursor's button throws.
    mouse.press(true);
    h.tick();
    mouse.press(false);
    h.tick(2);
    EXPECT_LT(shooter->shoottimer, shooter->shoottimerdefault);

    // The end of the match gives the cursor back for the result screen.
    h.in(h.a, [&] { man(h.a).draw(); });
    h.tick(2);
    EXPECT_FALSE(in.mouse_captured());
}

// The wind as each client draws it: the magnitude under the clock, the arrow as the wind blows
// from that side's view (the two sides face each other, so one of them sees it mirrored).
TEST(hud, the_wind_is_drawn_on_both_maps_for_each_side) {
    struct row {
        int level;
        float value;
    };
    for (const row r : {row{1, 1.5f}, row{2, -2.f}}) {
        SCOPED_TRACE("map " + std::to_string(r.level));
        duel_harness h;
        ASSERT_TRUE(h.pair());
        h.load_duel(r.level, 0);
        for (engine::game* g : {&h.a, &h.b}) {
            engine::object* w = widget(*g, "hud/wind");
            ASSERT_NE(w, nullptr) << "the wind panel is on the HUD";
            EXPECT_FALSE(w->active_self()) << "hidden until the wind arrives";
        }
        // "startwind" as the master client sends it to all.
        for (engine::game* g : {&h.a, &h.b}) h.in(*g, [&] { man(*g).startwind(r.value); });
        h.run(0.7);
        for (engine::game* g : {&h.a, &h.b}) {
            int side = man(*g).playerid;
            SCOPED_TRACE("side " + std::to_string(side));
            engine::object* w = widget(*g, "hud/wind");
            EXPECT_TRUE(w->active_in_hierarchy());
            EXPECT_NEAR(w->local_scale().x, 1.f, 1e-3f) << "the pop-in has settled";
            auto* text = widget(*g, "hud/wind/windtext")->get<ui::text>();
            EXPECT_EQ(text->value, r.value > 0 ? "1.5" : "2.0");
            // Side 0 sees the drawn value, side 1 its opposite; a negative one mirrors the arrow.
            float seen = side == 0 ? r.value : -r.value;
            EXPECT_FLOAT_EQ(widget(*g, "hud/wind/windpoint")->local_scale().x, seen < 0 ? -1.f : 1.f);
            // Under the clock, inside the screen.
            auto c = w->get<ui::rect_transform>()->screen_corners();
            auto clock = widget(*g, "hud/clock")->get<ui::rect_transform>()->screen_corners();
            EXPECT_LT(c[2].y, clock[0].y + 1);  // its top at or under the clock's bottom
            EXPECT_GT(c[0].y, 0.f);
        }
    }
}

// The controls card speaks of the device in hand, stays for the first seconds of the match, lets
// presses through to the aiming panel, and then fades away.
TEST(hud, the_controls_card_shows_the_controls_of_this_device_then_goes) {
    for (auto platform : {engine::platform::desktop, engine::platform::android}) {
        bool touch = platform == engine::platform::android;
        SCOPED_TRACE(touch ? "phone" : "desktop");
        duel_harness h;
        h.a.device().platform = platform;
        ASSERT_TRUE(h.pair());
        h.load_duel(1, 0);
        engine::object* card = widget(h.a, "hud/controlscard");
        ASSERT_NE(card, nullptr);
        auto* cc = card->get<torvane::controlscard>();
        h.tick(3);
        EXPECT_FLOAT_EQ(cc->group->alpha, 0.f) << "nothing to read before the match runs";
        for (engine::game* g : {&h.a, &h.b}) h.in(*g, [] { torvane::manager::ins()->startmatch(); });
        h.run(1.0);
        EXPECT_FLOAT_EQ(cc->group->alpha, 1.f);
        EXPECT_EQ(cc->aimtext->value, torvane::controlscard::aimwords(touch));
        EXPECT_EQ(cc->steptext->value, torvane::controlscard::stepwords(touch));
        EXPECT_EQ(cc->throwtext->value, torvane::controlscard::throwwords(touch));
        EXPECT_NE(cc->aimtext->value.find(touch ? "DRAG" : "MOUSE"), std::string::npos);
        // A press on the card reaches the aiming panel under it.
        auto* hit = ui::ui_system::of(h.a).raycast(middle(card));
        ASSERT_NE(hit, nullptr);
        EXPECT_NE(hit->obj().get<torvane::rotatepanel>(), nullptr);
        h.run(cc->showtime + cc->fadetime);
        EXPECT_FALSE(card->active_self());
    }
}

TEST(hud, a_level_without_wind_draws_none) {
    engine::manual_clock clock{10};
    engine::game g{engine::game_config{.clock = &clock}};
    engine::game::scope s(g);
    std::string error;
    const torvane::leveldata* map1 = torvane::loadlevel("map1.json", error);
    ASSERT_NE(map1, nullptr) << error;
    torvane::leveldata calm = *map1;
    calm.wind.reset();
    torvane::buildduelscene(g, calm);
    g.frame();
    EXPECT_EQ(torvane::manager::ins()->wind, nullptr);
    EXPECT_EQ(g.find_of_type<torvane::wind>(true), nullptr);
    EXPECT_EQ(uimanager::ins()->obj().find_child("hud/wind"), nullptr);
    torvane::manager::ins()->startwind(2.5f);  // nothing to show, no force
    EXPECT_EQ(torvane::manager::ins()->windstrength(), 0.f);
}

TEST_F(hudfixture, health_rows_hit_flashes_and_opponent_name_are_drawn) {
    EXPECT_EQ(widget(h.a, "hud/opponentplate/name")->get<ui::text>()->value,
              duel_harness::profile(h.a).opponentname);
    h.in(h.a, [&] { man(h.a).otherplayer()->obj().get<torvane::health>()->damage(-1, 0); });
    h.tick(3);
    engine::object* bloodb = widget(h.b, "hud/bloodhit");
    engine::object* hita = widget(h.a, "hud/opponentplate/hitcanvas");
    EXPECT_TRUE(bloodb->active_self());   // B was hit: its screen flashes red
    EXPECT_TRUE(hita->active_self());     // A's hit shows on the opponent's plate
    EXPECT_FALSE(widget(h.a, "hud/bloodhit")->active_self());
    h.run(1.6);
    for (auto [g, path] : {std::pair{&h.b, "hud/playerplate/healthslot2/healthcircle2"},
                           std::pair{&h.a, "hud/opponentplate/healthslot2/healthcircle2"}}) {
        auto* pip = img(widget(*g, path));
        ASSERT_NE(pip, nullptr);
        EXPECT_FLOAT_EQ(pip->alpha(), 0);
        EXPECT_EQ(pip->rect()->size(), engine::vec2(50, 50));
    }
    EXPECT_FLOAT_EQ(img(widget(h.b, "hud/playerplate/healthslot1/healthcircle1"))->alpha(), 1);
    EXPECT_FALSE(bloodb->active_self());
    EXPECT_FALSE(hita->active_self());
}

TEST_F(hudfixture, the_clock_shows_the_time_and_warns_in_the_last_ten_seconds) {
    auto* text = widget(h.a, "hud/clock/clocktext")->get<ui::text>();
    auto* back = img(widget(h.a, "hud/clock"));
    EXPECT_EQ(text->value.size(), 4u);  // "1:5x"
    EXPECT_EQ(text->value.substr(0, 2), "1:");
    EXPECT_EQ(back->sprite.name, "hud/timer");
    h.in(h.a, [&] { hud(h.a).timer->time = torvane::timer::sharedclock() + 11; });
    h.run(1.5);
    EXPECT_EQ(text->value, "0:09");
    EXPECT_EQ(back->sprite.name, "hud/timerwarning");
    float lowest = 1;
    for (int i = 0; i < 60; ++i) {
        h.tick();
        lowest = std::min(lowest, text->color.a);
    }
    EXPECT_LT(lowest, 0.5f);  // the text pulses
}

TEST_F(hudfixture, the_knife_view_shows_the_current_knife_camera_only) {
    engine::game::scope s(h.a);
    auto& u = hud(h.a);
    engine::object* view = widget(h.a, "hud/camimage");
    auto* first = h.a.create("cam1")->add<engine::camera>();
    auto* second = h.a.create("cam2")->add<engine::camera>();
    first->set_enabled(false);
    second->set_enabled(false);
    EXPECT_FALSE(view->active_self());

    u.openknifecamera(first);
    u.present();
    EXPECT_TRUE(view->active_self());
    EXPECT_TRUE(first->enabled());
    EXPECT_EQ(first->target_texture, u.knifecamrender);
    EXPECT_EQ(view->find_child("knifecamera")->get<ui::raw_image>()->target, u.knifecamrender);

    u.openknifecamera(second);  // a new knife's camera replaces the old one
    EXPECT_FALSE(first->enabled());
    u.closeknifecamera(first);  // not the current one: nothing changes
    u.present();
    EXPECT_TRUE(view->active_self());
    u.closeknifecamera(second);
    u.present();
    EXPECT_FALSE(view->active_self());
    EXPECT_TRUE(second->enabled());  // closing leaves the camera on

    u.openknifecamera(second);
    u.disableknifecamera();
    u.present();
    EXPECT_FALSE(view->active_self());
    EXPECT_FALSE(second->enabled());
}

TEST_F(hudfixture, ping_shows_round_trip_and_region) {
    h.run(0.6);
    const std::string& t = widget(h.a, "hud/ping")->get<ui::text>()->value;
    EXPECT_EQ(t.rfind("Ping : ", 0), 0u) << t;
    EXPECT_NE(t.find("  Region : "), std::string::npos) << t;
}

TEST(hud, elevator_controls_ride_when_pressed) {
    duel_harness h;
    ASSERT_TRUE(h.pair(2));
    h.start_duel(2, 0);
    h.run(static_cast<double>(hud(h.a).movetimerdefault()) + 0.1);
    place(h, h.a, 2);
    auto& e = *man(h.a).elevator;
    engine::object* down = e.elevators[0].elevatorbuttons[0];
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->name(), std::string(torvane::hudnames::elevatordown) + "0");
    EXPECT_TRUE(down->active_in_hierarchy());
    EXPECT_FALSE(e.elevators[0].elevatorbuttons[1]->active_self());
    // The step control that would leave the platform the wrong way is hidden.
    EXPECT_EQ(e.movebuttons[1], widget(h.a, "hud/moverightbutton"));
    EXPECT_FALSE(e.movebuttons[1]->active_self());
    tap(h, h.a, down);
    EXPECT_TRUE(man(h.a).elevating);
}

// The move cool-down comes from the chosen knife's walking speed.
TEST(hud, move_cool_down_follows_the_knife) {
    for (auto [movetime, seconds] : {std::pair{30.f, 2.f}, std::pair{60.f, 1.f}}) {
        duel_harness h;
        ASSERT_TRUE(h.pair());
        for (engine::game* g : {&h.a, &h.b}) duel_harness::profile(*g).knifes[0].movetime = movetime;
        h.load_duel(1, 0);
        EXPECT_FLOAT_EQ(hud(h.a).movetimerdefault(), seconds);
    }
}

}  // namespace
