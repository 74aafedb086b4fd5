// Pictures of a hit through the real renderer in a hidden window under Xvfb (skipped where no X
// server starts), written to "hit_screenshots/" next to the test binary for people to look at: the
// thrower's screen with the knife view on the stuck knife and its sparks, and the victim's screen
// with the red flash and the arrow toward the thrower. The test checks that the hit changed the
// picture where it should.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "duel_harness.h"
#include "render/renderer.h"
#include "window/window.h"
#include "picture_window.h"
#include "xvfb_display.h"

TEST_WINDOWS_SKIP_LEAK_CHECK()

namespace {

using duel_test::duel_harness;
using engine::vec3;

constexpr int width = 1280, height = 720;

struct hitpictures : ::testing::Test {
    duel_harness h;
    std::filesystem::path dir = std::filesystem::current_path() / "hit_screenshots";

    std::vector<uint8_t> shoot(engine::window& win, const std::string& name) {
        win.gfx().drawing = true;
        win.pump();
        h.tick();
        std::vector<uint8_t> rgb = win.gfx().capture();
        win.gfx().drawing = false;
        EXPECT_TRUE(engine::write_png((dir / (name + ".png")).string(), width, height, rgb.data()));
        return rgb;
    }
    // Mean absolute difference per channel inside the rectangle [x0,x1)x[y0,y1) of the picture
    // (rows from the bottom, as captured).
    static double difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int x0, int y0, int x1,
                             int y1) {
        double d = 0;
        long n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c) {
                    size_t i = (size_t(y) * width + size_t(x)) * 3 + size_t(c);
                    if (i >= a.size() || i >= b.size()) continue;
                    d += std::abs(int(a[i]) - int(b[i]));
                    ++n;
                }
        return n ? d / double(n) : 0;
    }

    // A's knife from four steps in front of B's torso, straight in.
    torvane::knife* hit() {
        auto* victim = duel_harness::man(h.a).otherplayer();
        engine::object* t = victim->obj().find_descendant(victim->obj().name() + "torso");
        vec3 at = t ? t->position() : victim->obj().position() + vec3{0, 1.15f, 0};
        vec3 from = at + vec3{0.6f, 0.3f, 4 * (victim->obj().forward().z >= 0 ? 1.f : -1.f)};
        torvane::knife* k = h.in(h.a, [&] {
            engine::object* o = duel_harness::net(h.a).instantiate("Ballistic 1", from, engine::look_rotation(at - from), 0);
            return o ? o->get<torvane::knife>() : nullptr;
        });
        if (!k || !h.run_until([&] { return k->targethit; }, 2)) return nullptr;
        return k;
    }
};

TEST_F(hitpictures, the_thrower_sees_sparks_in_the_knife_view_and_the_victim_an_arrow) {
    REQUIRE_DISPLAY();
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(h.pair());
    h.start_duel(1, 0);
    h.run(1.0);
    std::string err;
    {
        auto win = test_display::open_picture_window(h.b, width, height, err);
        if (!win) GTEST_SKIP() << err;
        auto calm = shoot(*win, "victim_before");
        ASSERT_NE(hit(), nullptr);
        h.tick(2);
        auto hurt = shoot(*win, "victim_hit");
        // The red flash over the whole screen, the arrow on its ring round the middle.
        EXPECT_GT(difference(calm, hurt, 0, 0, width, height), 3);
        h.run(2.5);
    }
    {
        auto win = test_display::open_picture_window(h.a, width, height, err);
        if (!win) GTEST_SKIP() << err;
        auto before = shoot(*win, "thrower_before");
        ASSERT_NE(hit(), nullptr);
        h.run(0.1);  // past the hit-stop: sparks flying, the camera shaking
        auto after = shoot(*win, "thrower_hit");
        // The knife view stands at the right edge, a little above the middle.
        EXPECT_GT(difference(before, after, width * 3 / 4, height / 4, width, height * 3 / 4), 3);
    }
}

}  // namespace
