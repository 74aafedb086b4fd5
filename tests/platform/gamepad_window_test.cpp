// A pad through the real window under Xvfb: SDL's virtual controller plugged in while the window is
// open is opened and read; the D-pad moves a visible focus ring through the buttons to the nearest
// one in each direction (never to one a panel covers), A presses the focused button, B is Escape and
// the back action, the sticks reach the input, and taking the pad out lets everything go.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/game.h"
#include "picture_window.h"
#include "render/renderer.h"
#include "ui/controls.h"
#include "ui/elements.h"
#include "ui/ui_system.h"
#include "virtual_pad.h"
#include "window/window.h"
#include "xvfb_display.h"

TEST_WINDOWS_SKIP_LEAK_CHECK()

namespace {

namespace ui = engine::ui;
using engine::vec2;

struct pad_window : ::testing::Test {
    engine::manual_clock clock{10};
    std::unique_ptr<engine::game> g;
    std::unique_ptr<engine::window> win;
    test_pad::virtual_pad pad;

    void SetUp() override {
        REQUIRE_DISPLAY();
        // The hidden window never has the keyboard's focus; the pad must be read all the same.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        g = std::make_unique<engine::game>(engine::game_config{.seed = 3, .clock = &clock});
        std::string err;
        win = test_display::open_picture_window(*g, 320, 180, err);
        if (!win) GTEST_SKIP() << err;
    }
    void TearDown() override {
        pad.unplug();
        win.reset();
        g.reset();
    }
    // Pumps the window until `done` holds (SDL delivers a device's arrival on a later pump).
    template <class F>
    bool pump_until(F done) {
        for (int i = 0; i < 500; ++i) {
            win->pump();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void frame() {
        clock.advance(1.0 / 60);
        g->frame();
    }
    // A press and release of a pad button, each taken by the window.
    template <class F>
    void tap(SDL_GameControllerButton b, F taken) {
        pad.button(b, true);
        bool seen = pump_until(taken);
        EXPECT_TRUE(seen) << "button " << b << " never arrived";
        pad.button(b, false);
        pump_until([&] { return !held(b); });
    }
    void tap(SDL_GameControllerButton b) {
        tap(b, [&] { return held(b); });
    }
    bool held(SDL_GameControllerButton b) {
        auto& in = g->input();
        switch (b) {
            case SDL_CONTROLLER_BUTTON_A: return in.get_pad(engine::pad_button::a);
            case SDL_CONTROLLER_BUTTON_B: return in.get_pad(engine::pad_button::b);
            case SDL_CONTROLLER_BUTTON_DPAD_UP: return in.get_pad(engine::pad_button::dpad_up);
            case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return in.get_pad(engine::pad_button::dpad_down);
            case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return in.get_pad(engine::pad_button::dpad_left);
            case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return in.get_pad(engine::pad_button::dpad_right);
            default: return false;
        }
    }
};

struct rgb {
    int r, g, b;
};
rgb at(const std::vector<uint8_t>& px, int w, int x, int y) {
    size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
    return {px[i], px[i + 1], px[i + 2]};
}

TEST_F(pad_window, the_dpad_walks_a_visible_focus_through_the_buttons_and_a_presses_it) {
    engine::game::scope sc(*g);
    auto* root = g->create("canvas");
    root->add<ui::canvas>()->reference_resolution = {320, 180};
    // Two rows of three 60 x 40 buttons (canvas units are pixels at this size), bottom-left placed.
    int clicks[6] = {};
    ui::button* buttons[6];
    for (int i = 0; i < 6; ++i) {
        auto* o = g->create("button" + std::to_string(i), root);
        auto* r = o->add<ui::rect_transform>();
        r->anchor_min = r->anchor_max = {0, 0};
        r->pivot = {0, 0};
        r->anchored_position = {40.f + 90.f * float(i % 3), 40.f + 70.f * float(i / 3)};
        r->size_delta = {60, 40};
        o->add<ui::image>()->color = {0.5f, 0.5f, 0.5f, 1};
        buttons[i] = o->add<ui::button>();
        buttons[i]->on_click.add([&clicks, i] { ++clicks[i]; });
    }
    // A panel over the top-right button: the focus never goes under it.
    auto* over = g->create("panel");
    auto* oc = over->add<ui::canvas>();
    oc->sort_order = 3;
    oc->reference_resolution = {320, 180};
    auto* cover = g->create("cover", over);
    auto* cr = cover->add<ui::rect_transform>();
    cr->anchor_min = cr->anchor_max = {0, 0};
    cr->pivot = {0, 0};
    cr->anchored_position = {210, 100};
    cr->size_delta = {100, 70};
    cover->add<ui::image>()->color = {0.1f, 0.1f, 0.6f, 1};
    frame();

    auto& sys = ui::ui_system::of(*g);
    auto corners = [&](int i) { return buttons[i]->obj().get<ui::rect_transform>()->screen_corners(); };
    ASSERT_NEAR(corners(0)[0].x, 40, 1) << "canvas units are not pixels at this size";

    ASSERT_TRUE(pad.plug()) << pad.error();
    ASSERT_TRUE(pump_until([&] { return g->input().pads() == 1; })) << "the window never opened the pad";
    EXPECT_EQ(win->pads().count(), 1);
    EXPECT_EQ(sys.focused(), nullptr) << "no focus until the D-pad is used";

    // The ring: just outside the focused button's left edge, the focus colour; nothing before.
    win->gfx().drawing = true;
    auto ring_at = [&](int i) {
        auto c = corners(i);
        auto px = win->gfx().capture();
        return at(px, 320, int(c[0].x) - 2, int((c[0].y + c[2].y) * 0.5f));
    };
    rgb before = ring_at(1);
    EXPECT_LT(before.r + before.g, 300) << "a ring before any focus";

    // The first press takes the button nearest the centre: the bottom middle one.
    tap(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    EXPECT_EQ(sys.focused(), &buttons[1]->obj());
    rgb ring = ring_at(1);
    EXPECT_GT(ring.r, 220);
    EXPECT_GT(ring.g, 170);
    EXPECT_LT(ring.b, 110);
    // Right: the bottom right. Up: the top right lies under the panel, so the top middle.
    tap(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    EXPECT_EQ(sys.focused(), &buttons[2]->obj());
    tap(SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_EQ(sys.focused(), &buttons[4]->obj());
    tap(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    EXPECT_EQ(sys.focused(), &buttons[3]->obj());
    // At the edge the focus stays.
    tap(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    tap(SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_EQ(sys.focused(), &buttons[3]->obj());
    EXPECT_GT(ring_at(3).r, 220);
    rgb old = ring_at(1);
    EXPECT_LT(old.r + old.g, 300) << "the ring left the old button";
    // A presses the focused button alone, and is not the game's A as well (no throw with it).
    tap(SDL_CONTROLLER_BUTTON_A, [&] { return clicks[3] > 0; });
    EXPECT_EQ(clicks[3], 1);
    EXPECT_FALSE(g->input().get_pad_down(engine::pad_button::a));
    for (int i : {0, 1, 2, 4, 5}) EXPECT_EQ(clicks[i], 0) << i;
    // A button that goes away takes the focus with it; A is then the game's again.
    buttons[3]->obj().set_active(false);
    EXPECT_EQ(sys.focused(), nullptr);
    tap(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(clicks[3], 1);
    EXPECT_TRUE(g->input().get_pad_down(engine::pad_button::a));
}

TEST_F(pad_window, b_is_back_the_sticks_reach_the_input_and_unplugging_lets_go) {
    auto& in = g->input();
    ASSERT_TRUE(pad.plug()) << pad.error();
    ASSERT_TRUE(pump_until([&] { return in.pads() == 1; }));
    EXPECT_TRUE(in.pad_in_use());
    pad.button(SDL_CONTROLLER_BUTTON_B, true);
    ASSERT_TRUE(pump_until([&] { return in.get_pad(engine::pad_button::b); }));
    EXPECT_TRUE(in.get_key_down(engine::key::escape));
    EXPECT_TRUE(in.action_down(engine::action::back));
    frame();
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, -1);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 0.1f);
    ASSERT_TRUE(pump_until([&] { return in.right_stick().x < -0.9f; }));
    EXPECT_NEAR(in.pad(engine::pad_axis::right_y), 0.1f, 1e-3f);
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
    ASSERT_TRUE(pump_until([&] { return in.get_pad(engine::pad_button::right_trigger); }));
    // Out with B, the stick and the trigger all held: nothing stays on.
    pad.unplug();
    ASSERT_TRUE(pump_until([&] { return in.pads() == 0; }));
    EXPECT_EQ(win->pads().count(), 0);
    EXPECT_FALSE(in.get_key(engine::key::escape));
    EXPECT_FALSE(in.get_pad(engine::pad_button::b));
    EXPECT_FALSE(in.get_pad(engine::pad_button::right_trigger));
    EXPECT_EQ(in.right_stick(), vec2(0, 0));
    EXPECT_FALSE(in.pad_in_use());
}

}  // namespace
