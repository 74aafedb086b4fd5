// Pictures of both replays of a deciding throw, drawn by the real renderer in a hidden window under
// Xvfb (skipped where no X server starts): a frame of the kill-cam as the knife closes in, and the
// win screen playing the knife's slow-motion pictures. They are written to "replay_screenshots/"
// next to the test binary for people to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "duel_harness.h"
#include "presentation/replaymanager.h"
#include "presentation/replayplayer.h"
#include "presentation/replayregister.h"
#include "presentation/winui.h"
#include "render/renderer.h"
#include "render/resources.h"
#include "scenes/hudlayout.h"
#include "services/network/network_view.h"
#include "ui/elements.h"
#include "ui/ui_system.h"
#include "window/window.h"
#include "picture_window.h"
#include "xvfb_display.h"

TEST_WINDOWS_SKIP_LEAK_CHECK()

namespace {

using duel_test::duel_harness;
using engine::vec3;

constexpr int width = 1280, height = 720;

size_t colours(const std::vector<uint8_t>& rgb) {
    std::set<int> c;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3 * 5) c.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    return c.size();
}

bool press(engine::game& g, const std::string& name) {
    engine::game::scope s(g);
    auto* o = g.find(name);
    if (!o || !o->get<engine::ui::rect_transform>()) return false;
    auto c = o->get<engine::ui::rect_transform>()->screen_corners();
    engine::vec2 mid = (c[0] + c[2]) * 0.5f;
    auto& ui = engine::ui::ui_system::of(g);
    ui.pointer_down(0, mid);
    ui.pointer_up(0, mid);
    return true;
}

TEST(replayscreenshots, killcam_and_slow_motion_of_the_deciding_throw) {
    REQUIRE_DISPLAY();
    duel_harness h;
    std::string err;
    auto win = test_display::open_picture_window(h.a, width, height, err);
    if (!win) GTEST_SKIP() << err;
    auto dir = std::filesystem::current_path() / "replay_screenshots";
    std::filesystem::create_directories(dir);
    auto shoot = [&](const std::string& name) {
        win->gfx().drawing = true;
        win->pump();
        h.tick();
        auto rgb = win->gfx().capture();
        win->gfx().drawing = false;
        EXPECT_TRUE(engine::write_png((dir / (name + ".png")).string(), width, height, rgb.data()));
        return rgb;
    };

    ASSERT_TRUE(h.pair());
    for (engine::game* g : {&h.a, &h.b}) duel_harness::profile(*g);
    h.start_duel(1, 0);
    h.run(1);
    // A's knives from a few steps in front of B, the third one deciding.
    torvane::player* victim = duel_harness::man(h.a).otherplayer();
    engine::object* t = victim->obj().find_descendant(victim->obj().name() + "torso");
    vec3 at = t->position();
    vec3 from = at + vec3{0.6f, 0.4f, 5 * (victim->obj().forward().z >= 0 ? 1.f : -1.f)};
    for (int i = 0; i < 3; ++i) {
        torvane::knife* k = h.in(h.a, [&] {
            engine::object* o =
                h.net(h.a).instantiate("Karambit 1", from, engine::look_rotation(at - from), 0);
            return o ? o->get<torvane::knife>() : nullptr;
        });
        ASSERT_NE(k, nullptr);
        ASSERT_TRUE(h.run_until([&] { return k->targethit; }, 2));
        h.tick(4);
    }
    auto& u = *h.in(h.a, [] { return torvane::uimanager::ins(); });
    ASSERT_TRUE(h.run_until([&] { return u.winscreen->finished; }, 15));
    auto won = shoot("won_card");

    auto* player =
        h.in(h.a, [] { return torvane::replayregister::ins()->obj().get<torvane::replayplayer>(); });
    auto* reg = h.in(h.a, [] { return torvane::replayregister::ins(); });
    ASSERT_TRUE(press(h.a, torvane::hudnames::killcam));
    const int closing = std::max(1, reg->knifehitindex - 1);
    ASSERT_TRUE(h.run_until([&] { return player->framesshown() >= closing; }, 4));
    auto killcam = shoot("killcam");
    EXPECT_GT(colours(killcam), 150u);
    ASSERT_TRUE(h.run_until([&] { return !player->playing(); }, 6));

    ASSERT_TRUE(press(h.a, torvane::hudnames::slowmo));
    auto* m = h.in(h.a, [] { return torvane::replaymanager::ins(); });
    ASSERT_TRUE(h.run_until([&] { return m->shown() >= 20; }, 10));
    auto slowmo = shoot("slowmo");
    // The knife's own pictures were drawn: not black.
    auto* picture = u.winscreen->replaypanel->picture.get();
    ASSERT_NE(picture, nullptr);
    EXPECT_GT(colours(picture->rgb), 40u);
    EXPECT_GT(colours(slowmo), 150u);
}

}  // namespace
