// The menu, the map panel and the search screen at the window sizes people use (16:9 large and
// small, 4:3, portrait), drawn by the real renderer in a hidden window under Xvfb (skipped where
// no X server starts). Pictures land next to the test binary ("layout_*.png") for people to look
// at; the test checks what a person would notice first: the top bar is whole, the map title clears
// the bar and the cards, and the search screen has the map panel gone from under it.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "matchmaking/matchui.h"
#include "matchmaking/networkconnection.h"
#include "menu/mapmenu.h"
#include "menu/menumanager.h"
#include "render/renderer.h"
#include "scenes/menuscene.h"
#include "ui/elements.h"
#include "ui/ui_system.h"
#include "window/window.h"
#include "picture_window.h"
#include "xvfb_display.h"

TEST_WINDOWS_SKIP_LEAK_CHECK()

namespace {

namespace ui = engine::ui;

struct box {
    float x0, y0, x1, y1;  // screen pixels, y up
};
box boxof(engine::object* o) {
    auto c = o->get<ui::rect_transform>()->screen_corners();
    return {c[0].x, c[0].y, c[2].x, c[2].y};
}

struct size {
    int w, h;
};

class layout : public ::testing::TestWithParam<size> {
  protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        std::string err;
        engine::game::scope sc(g);
        win = test_display::open_picture_window(g, GetParam().w, GetParam().h, err);
        if (!win) GTEST_SKIP() << err;
        torvane::register_menu_scene(g);
        g.load_scene_now(0);
        g.run_for(1.0, 60);
    }
    void TearDown() override {
        engine::game::scope sc(g);
        win.reset();
    }
    void shot(const std::string& what) {
        engine::game::scope s(g);
        g.frame();
        win->gfx().capture();  // the first drawing uploads the sprites
        auto rgb = win->gfx().capture();
        std::string name =
            "layout_" + what + "_" + std::to_string(GetParam().w) + "x" + std::to_string(GetParam().h);
        EXPECT_TRUE(engine::write_png(std::string(TORVANE_SHOTS_DIR) + "/" + name + ".png",
                                      win->gfx().screen_width(), win->gfx().screen_height(), rgb.data()));
    }
    engine::manual_clock clock{100};
    engine::game g{engine::game_config{.seed = 5, .clock = &clock}};
    std::unique_ptr<engine::window> win;
};

TEST_P(layout, menu_map_panel_and_search_read_cleanly) {
    engine::game::scope s(g);
    const float w = float(GetParam().w), h = float(GetParam().h);
    auto* menu = torvane::menumanager::ins();
    ASSERT_NE(menu, nullptr);
    menu->connectingscreen->set_active(false);
    menu->playbutton->set_active(true);
    shot("menu");
    box bar = boxof(g.find("topbar"));
    EXPECT_GE(bar.x0, -0.5f) << "the top bar is cut on the left";
    EXPECT_LE(bar.x1, w + 0.5f) << "the top bar is cut on the right";
    EXPECT_NEAR(bar.y1, h, 0.5f);
    for (const char* name : {"playbutton", "goldtext", "playernametext", "recordbutton"}) {
        box b = boxof(g.find(name));
        EXPECT_TRUE(b.x0 >= -0.5f && b.x1 <= w + 0.5f && b.y0 >= -0.5f && b.y1 <= h + 0.5f)
            << name << " off screen";
    }

    menu->mapmenu->openmapmenu();
    shot("maps");
    box title = boxof(g.find("mapmenutitle"));
    box card = boxof(g.find("map1button"));
    EXPECT_LT(title.y1, bar.y0) << "the title touches the top bar";
    EXPECT_GT(title.y0, card.y1) << "the title sits on the cards";
    EXPECT_GE(card.x0, -0.5f);
    EXPECT_LE(boxof(g.find("map2button")).x1, w + 0.5f);

    // A map chosen: the search screen alone, the map panel gone from under it.
    auto* b = g.find("map1button");
    box mb = boxof(b);
    engine::vec2 mid{(mb.x0 + mb.x1) / 2, (mb.y0 + mb.y1) / 2};
    ui::ui_system::of(g).pointer_down(0, mid);
    ui::ui_system::of(g).pointer_up(0, mid);
    g.frame();
    auto* conn = torvane::networkconnection::ins();
    ASSERT_TRUE(conn && conn->match && conn->match->showing());
    EXPECT_FALSE(menu->mapmenuobject->active_self());
    g.run_for(1.0, 60);  // the search screen fades in
    shot("search");
    box text = boxof(g.find("searchingtext"));
    EXPECT_GE(text.x0, -0.5f);
    EXPECT_LE(text.x1, w + 0.5f);
}

INSTANTIATE_TEST_SUITE_P(
    sizes, layout, ::testing::Values(size{1280, 720}, size{1920, 1080}, size{800, 600}, size{720, 1280}),
    [](const auto& i) { return std::to_string(i.param.w) + "x" + std::to_string(i.param.h); });

}  // namespace
