// The chests as a player sees them, drawn by the real renderer (hidden window, Xvfb, Mesa's
// software renderer; skipped where no X server starts): the menu with each chest state, both
// opening views and the advert stand-in's video. Pictures land next to the test binary.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adverts/adverts.h"
#include "chest_fixture.h"
#include "render/renderer.h"
#include "window/window.h"
#include "picture_window.h"
#include "xvfb_display.h"

TEST_WINDOWS_SKIP_LEAK_CHECK()

namespace {

namespace keys = torvane::keys;
using torvane::testing::menuworld;

struct picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    double dominant() const {
        std::map<int, size_t> n;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            ++n[(rgb[i] >> 4) << 8 | (rgb[i + 1] >> 4) << 4 | rgb[i + 2] >> 4];
        size_t top = 0;
        for (auto& [k, c] : n) top = std::max(top, c);
        return double(top) / double(rgb.size() / 3);
    }
    // Mean absolute difference per channel inside [x0, x1) x [y0, y1) (fractions, rows from the bottom).
    double difference(const picture& o, double x0, double x1, double y0, double y1) const {
        double d = 0;
        size_t k = 0;
        for (int y = int(y0 * h); y < int(y1 * h); ++y)
            for (int x = int(x0 * w); x < int(x1 * w); ++x)
                for (int c = 0; c < 3; ++c, ++k) {
                    size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c);
                    d += std::abs(int(rgb[i]) - int(o.rgb[i]));
                }
        return k ? d / double(k) : 0;
    }
};

class chestlook : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        std::string err;
        w = std::make_unique<menuworld>("watch", 0.2, 3);
        win = test_display::open_picture_window(*w->g, 960, 540, err);
        if (!win) GTEST_SKIP() << err;
        w->load();
        w->settle();
        w->run(1.5);
    }
    void TearDown() override {
        win.reset();
        w.reset();
    }
    picture shot(const std::string& file) {
        picture p;
        p.w = win->gfx().screen_width();
        p.h = win->gfx().screen_height();
        win->gfx().capture();  // the first drawing uploads new textures
        p.rgb = win->gfx().capture();
        engine::write_png(std::string(TORVANE_SHOTS_DIR) + "/" + file, p.w, p.h, p.rgb.data());
        return p;
    }
    std::unique_ptr<menuworld> w;
    std::unique_ptr<engine::window> win;
};

TEST_F(chestlook, the_menu_shows_each_chest_state_and_each_opening_and_the_advert_video) {
    auto& c = w->chests();
    // Cooling down and counting wins (three of five).
    keys::dailychestlimitcount.set(w->store(), 3);
    w->run(1);
    picture cooling = shot("chests_cooling.png");
    EXPECT_LT(cooling.dominant(), 0.35);

    // Both ready: the openable chests with their glow and the collect buttons.
    keys::curtime.set(w->store(), keys::stamptime.get(w->store()));
    keys::dailychestlimitcount.set(w->store(), 5);
    w->run(1.5);
    ASSERT_TRUE(w->shown(c.freecollectbutton));
    ASSERT_TRUE(w->shown(c.combatcollectbutton));
    picture ready = shot("chests_ready.png");
    // The panels change: countdown and marks give way to the buttons (left over the settings
    // column, lower right).
    EXPECT_GT(ready.difference(cooling, 0.03, 0.21, 0.38, 0.49), 6.0);
    EXPECT_GT(ready.difference(cooling, 0.74, 0.96, 0.1, 0.28), 6.0);

    // The cover while an advert loads.
    auto* cover = torvane::menumanager::ins()->freevideoloadingpanel;
    cover->set_active(true);
    w->g->frame();
    picture loading = shot("advert_loading.png");
    EXPECT_GT(loading.difference(ready, 0.3, 0.7, 0.4, 0.6), 15.0) << "no cover";
    cover->set_active(false);

    // The advert's video over everything.
    w->tap(c.freecollectbutton);
    w->run(0.6);
    ASSERT_NE(dynamic_cast<engine::standin_adverts&>(engine::advert_service::of(*w->g)).overlay(), nullptr);
    picture video = shot("advert_video.png");
    EXPECT_GT(video.difference(ready, 0, 1, 0, 1), 30.0) << "the video does not cover the menu";

    // The free chest's opening: the camera before the chest, the lid up, the gold shown.
    w->run(3 + 2.8);
    ASSERT_TRUE(w->shown(c.freeokobject));
    picture freeopen = shot("free_opening.png");
    EXPECT_GT(freeopen.difference(ready, 0, 1, 0.3, 0.7), 20.0) << "no opening view";
    EXPECT_LT(freeopen.dominant(), 0.35);
    w->tap(c.freeokobject);

    // The combat chest's opening with its offer of the advert bonus.
    w->tap(c.combatcollectbutton);
    w->run(2.8);
    ASSERT_TRUE(w->shown(c.combatwatchvideobutton));
    picture combatopen = shot("combat_opening.png");
    EXPECT_GT(combatopen.difference(freeopen, 0.2, 0.8, 0.3, 0.7), 8.0) << "the two chests look alike";
    w->tap(c.combatokobject);

    // Waiting for the next day: the countdown in the combat chest's panel.
    w->run(1.2);
    ASSERT_TRUE(w->shown(c.chesttimer));
    shot("chests_waiting.png");
}

}  // namespace
