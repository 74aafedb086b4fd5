// Pictures of the HUD in a running duel and of each result screen, drawn by the real renderer in a
// hidden window under Xvfb (skipped where no X server starts). The pictures are written next to
// the test binary ("hud_screenshots/") for people to look at; the test checks that they show a
// scene and a drawn interface rather than a blank or single-coloured screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "duel/health.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "duel_harness.h"
#include "presentation/disconnectedui.h"
#include "presentation/drawui.h"
#include "presentation/loseui.h"
#include "presentation/noconnectionui.h"
#include "presentation/winui.h"
#include "render/renderer.h"
#include "ui/elements.h"
#include "ui/ui_system.h"
#include "window/window.h"
#include "picture_window.h"
#include "xvfb_display.h"

TEST_WINDOWS_SKIP_LEAK_CHECK()

namespace {

using duel_test::duel_harness;

constexpr int width = 1280, height = 720;

struct picture {
    std::vector<uint8_t> rgb;
    size_t colours() const {
        std::set<int> c;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3 * 5) c.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
        return c.size();
    }
    // Mean absolute difference per channel against another picture of the same size.
    double difference(const picture& o) const {
        double d = 0;
        for (size_t i = 0; i < rgb.size() && i < o.rgb.size(); ++i) d += std::abs(int(rgb[i]) - int(o.rgb[i]));
        return rgb.empty() ? 0 : d / double(rgb.size());
    }
};

struct screenshots : ::testing::Test {
    duel_harness h;
    std::unique_ptr<engine::window> win;
    std::filesystem::path dir = std::filesystem::current_path() / "hud_screenshots";

    void SetUp() override {
        REQUIRE_DISPLAY();
        std::string err;
        win = test_display::open_picture_window(h.a, width, height, err);
        if (!win) GTEST_SKIP() << err;
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        win.reset();
    }

    picture shoot(const std::string& name) {
        win->gfx().drawing = true;
        win->pump();
        h.tick();
        picture p{win->gfx().capture()};
        win->gfx().drawing = false;
        EXPECT_TRUE(engine::write_png((dir / (name + ".png")).string(), width, height, p.rgb.data()));
        return p;
    }
    torvane::uimanager& ui() {
        engine::game::scope s(h.a);
        return *torvane::uimanager::ins();
    }
};

TEST_F(screenshots, hud_in_a_duel_and_every_result_screen) {
    ASSERT_TRUE(h.pair());
    for (auto [g, own, other, emblem] : {std::tuple{&h.a, "Ashwood", "Brannoc", 3}, std::tuple{&h.b, "Brannoc", "Ashwood", 7}}) {
        auto& p = duel_harness::profile(*g);
        p.name = own;
        p.opponentname = other;
        p.emblem = emblem;
        p.opponentemblem = 10 - emblem;
        p.rating = 140;
        p.opponentrating = 120;
    }
    h.start_duel(1, 0, 10, 4);
    h.run(1.0);
    // One hit each way, and a knife in flight for the knife view.
    h.in(h.a, [&] { duel_harness::man(h.a).otherplayer()->obj().get<torvane::health>()->damage(-1, 0); });
    h.in(h.b, [&] { duel_harness::man(h.b).otherplayer()->obj().get<torvane::health>()->damage(-1, 0); });
    h.run(2.0);
    h.in(h.a, [&] { duel_harness::man(h.a).takecommand("shoot"); });
    h.run(0.45);
    // The first seconds of the match: the wind under the clock and the controls card are up.
    h.in(h.a, [&] {
        auto* hud = ui().obj().find_child("hud");
        EXPECT_TRUE(hud->find_child("wind")->active_in_hierarchy());
        EXPECT_TRUE(hud->find_child("controlscard")->active_in_hierarchy());
    });
    picture duel = shoot("hud_duel");
    EXPECT_GT(duel.colours(), 200u);

    // Each screen in turn on A, run to its end, then put away for the next.
    struct screen {
        const char* name;
        std::function<void(torvane::uimanager&)> open;
        std::function<engine::object*(torvane::uimanager&)> root;
    };
    const screen screens[] = {
        {"result_draw", [](auto& u) { u.drawscreen->draw(); }, [](auto& u) { return &u.drawscreen->obj(); }},
        {"result_opponent_left", [](auto& u) { u.disconnectedscreen->disconnected(); },
         [](auto& u) { return &u.disconnectedscreen->obj(); }},
        {"result_no_connection", [](auto& u) { u.noconnectionscreen->disconnected(); },
         [](auto& u) { return &u.noconnectionscreen->obj(); }},
        {"result_won", [](auto& u) { u.winscreen->won(); }, [](auto& u) { return &u.winscreen->obj(); }},
        {"result_lost", [](auto& u) { u.losescreen->lost(); }, [](auto& u) { return &u.losescreen->obj(); }},
    };
    std::vector<picture> shots;
    for (const auto& s : screens) {
        SCOPED_TRACE(s.name);
        h.in(h.a, [&] { s.open(ui()); });
        h.run(8.0);
        picture p = shoot(s.name);
        EXPECT_GT(p.colours(), 60u);
        // The card covers much of the screen: the picture is far from the duel's.
        EXPECT_GT(p.difference(duel), 8.0);
        for (const auto& q : shots) EXPECT_GT(p.difference(q), 0.5);  // each screen looks its own
        shots.push_back(std::move(p));
        s.root(ui())->set_active(false);
    }
}

// The HUD at the sizes people play at: nothing of it off the screen, the clock clear of both name
// plates, the wind under the clock, the controls clear of each other.
TEST(hudlayout, the_hud_reads_at_every_size) {
    REQUIRE_DISPLAY();
    struct box {
        float x0, y0, x1, y1;
        bool meets(const box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    };
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}, std::pair{800, 600}, std::pair{720, 1280}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        SCOPED_TRACE(size);
        duel_harness d;
        std::string err;
        auto win = test_display::open_picture_window(d.a, w, h, err);
        if (!win) GTEST_SKIP() << err;
        ASSERT_TRUE(d.pair());
        d.start_duel(1, 0);
        d.run(1.0);
        auto* hud = d.in(d.a, [] { return torvane::uimanager::ins(); })->obj().find_child("hud");
        ASSERT_NE(hud, nullptr);
        auto boxof = [&](const char* name) {
            auto c = hud->find_child(name)->get<engine::ui::rect_transform>()->screen_corners();
            return box{c[0].x, c[0].y, c[2].x, c[2].y};
        };
        const char* names[] = {"clock",         "playerplate",     "opponentplate", "wind",
                               "camimage",      "moveleftbutton",  "moverightbutton", "shootbutton",
                               "controlscard"};
        for (const char* n : names) {
            box b = boxof(n);
            EXPECT_TRUE(b.x0 >= -0.5f && b.y0 >= -0.5f && b.x1 <= float(w) + 0.5f && b.y1 <= float(h) + 0.5f)
                << n << " is off the screen";
        }
        EXPECT_FALSE(boxof("clock").meets(boxof("playerplate")));
        EXPECT_FALSE(boxof("clock").meets(boxof("opponentplate")));
        EXPECT_FALSE(boxof("wind").meets(boxof("playerplate")));
        EXPECT_FALSE(boxof("wind").meets(boxof("opponentplate")));
        EXPECT_FALSE(boxof("controlscard").meets(boxof("moverightbutton")));
        EXPECT_FALSE(boxof("controlscard").meets(boxof("shootbutton")));
        win->gfx().drawing = true;
        win->pump();
        d.tick();
        auto rgb = win->gfx().capture();
        win->gfx().drawing = false;
        auto dir = std::filesystem::current_path() / "hud_screenshots";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(engine::write_png((dir / ("hud_" + size + ".png")).string(), win->gfx().screen_width(),
                                      win->gfx().screen_height(), rgb.data()));
        win.reset();
    }
}

}  // namespace
