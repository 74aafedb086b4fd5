// Pictures of the tutorial's three lessons, its knife view and its victory panel, and of the
// practice range with a knife in flight and its answers to a hit and a miss, drawn by the real renderer in a hidden window under Xvfb
// (skipped where no X server starts). The pictures are written next to the test binary
// ("tutorial_screenshots/") for people to look at; the test checks that each shows a drawn scene
// and that the screens differ where they should.
#include <filesystem>
#include <set>

#include "range_fixture.h"
#include "render/renderer.h"
#include "scenes/menuscene.h"
#include "bot/botaim.h"
#include "duel/manager.h"
#include "scenes/knifetemplates.h"
#include "tutorial/practicescore.h"
#include "tutorial/testcontrol.h"
#include "tutorial/tutorialknife.h"
#include "window/window.h"
#include "picture_window.h"
#include "xvfb_display.h"

TEST_WINDOWS_SKIP_LEAK_CHECK()

namespace range_test {
namespace {

constexpr int width = 1280, height = 720;

struct picture {
    std::vector<uint8_t> rgb;
    size_t colours() const {
        std::set<int> c;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3 * 5)
            c.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
        return c.size();
    }
    double difference(const picture& o) const {
        double d = 0;
        for (size_t i = 0; i < rgb.size() && i < o.rgb.size(); ++i)
            d += std::abs(int(rgb[i]) - int(o.rgb[i]));
        return rgb.empty() ? 0 : d / double(rgb.size());
    }
    // The mean of one channel over a rectangle of the picture (pixels, origin top left).
    double mean(int x0, int y0, int x1, int y1, int channel) const {
        double s = 0;
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++n)
                s += rgb[(size_t(y) * width + size_t(x)) * 3 + size_t(channel)];
        return n ? s / n : 0;
    }
};

struct screenshots : range {
    std::unique_ptr<engine::window> win;
    std::filesystem::path dir = std::filesystem::current_path() / "tutorial_screenshots";

    void SetUp() override {
        REQUIRE_DISPLAY();
        std::string err;
        win = test_display::open_picture_window(g, width, height, err);
        if (!win) GTEST_SKIP() << err;
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { win.reset(); }

    picture shoot(const std::string& name) {
        win->gfx().drawing = true;
        win->pump();
        frames(1);
        picture p{win->gfx().capture()};
        win->gfx().drawing = false;
        EXPECT_TRUE(engine::write_png((dir / (name + ".png")).string(), width, height, p.rgb.data()));
        return p;
    }
};

TEST_F(screenshots, lessons_knife_view_and_victory_panel) {
    load(torvane::tutorialscene);
    seconds(1.5);
    picture look = shoot("tutorial_1_look");
    EXPECT_GT(look.colours(), 200u);

    control().turn(-4, 35);
    seconds(2.2);
    picture move = shoot("tutorial_2_move");
    control().move(1);
    seconds(3.5);
    ASSERT_EQ(lesson().currentcanvas, 3);
    picture aim = shoot("tutorial_3_throw");
    EXPECT_GT(aim.colours(), 200u);
    // The lesson boxes and their controls make each lesson's picture its own.
    EXPECT_GT(move.difference(look), 1.0);
    EXPECT_GT(aim.difference(move), 1.0);

    // A knife in flight toward a sign: the knife view shows the knife camera's picture at the right.
    lookto(aimat(signcentre(1)));
    control().shoot();
    frames(9);
    ASSERT_TRUE(control().camimage->obj().active_self());
    picture flight = shoot("tutorial_4_knife_view");
    EXPECT_GT(flight.difference(aim), 1.0);

    for (int i : {0, 2}) {
        seconds(1.1);
        lookto(aimat(signcentre(i)));
        control().shoot();
    }
    seconds(1.5);
    ASSERT_EQ(lesson().fallen(), 3);
    seconds(2.5);
    picture victory = shoot("tutorial_5_victory");
    EXPECT_GT(victory.colours(), 100u);
    EXPECT_GT(victory.difference(aim), 8.0);
    // The dimmed screen behind the sign: darker than the lesson's view at the same place.
    EXPECT_LT(victory.mean(100, 500, 300, 700, 1), aim.mean(100, 500, 300, 700, 1));
}

TEST_F(screenshots, practice_range_with_a_knife_in_flight) {
    load(torvane::practicescene);
    seconds(1);
    auto* tc = g.find_of_type<torvane::testcontrol>();
    ASSERT_NE(tc, nullptr);
    tc->obj().set_rotation(engine::euler(-3, -12, 0));
    tc->throwknife();
    frames(12);
    picture p = shoot("practice_range");
    EXPECT_GT(p.colours(), 200u);
}

// The range's answers: a hit on the sign behind the low wall (aimed by the flight model) and a
// miss into the wall (aimed straight at it), each with its mark, its caption and the score.
TEST_F(screenshots, practice_range_hit_and_miss) {
    load(torvane::practicescene);
    seconds(1);
    auto* tc = g.find_of_type<torvane::testcontrol>();
    auto* score = g.find_of_type<torvane::practicescore>();
    ASSERT_NE(tc, nullptr);
    ASSERT_NE(score, nullptr);
    const torvane::practicetarget* wall = nullptr;
    for (auto& t : score->targets)
        if (t.name == "walltarget") wall = &t;
    ASSERT_NE(wall, nullptr);
    auto waitanswer = [&](int n) {
        for (int i = 0; i < 600 && score->answered() < n; ++i) frames(1);
        ASSERT_EQ(score->answered(), n);
    };
    auto l = torvane::botaim::fromflight(torvane::knifeflights().front(), tc->obj().position(),
                                         torvane::manager::ins()->windstrength());
    l.handoffset = tc->spawnplace->local_position();
    auto aim = torvane::botaim::solve(l, wall->centre);
    tc->obj().set_rotation(engine::euler(aim.pitch, aim.yaw, 0));
    tc->throwknife();
    waitanswer(1);
    ASSERT_TRUE(score->last().hit);
    frames(2);
    picture hit = shoot("practice_hit");
    EXPECT_GT(hit.colours(), 200u);

    float pitch = 0, yaw = 0;
    torvane::botaim::lookat(tc->obj().position(), wall->centre, pitch, yaw);
    tc->obj().set_rotation(engine::euler(aim.pitch, aim.yaw, 0));
    seconds(0.2);
    tc->obj().set_rotation(engine::euler(pitch, yaw, 0));
    tc->throwknife();
    waitanswer(2);
    ASSERT_FALSE(score->last().hit);
    frames(2);
    tc->obj().set_rotation(engine::euler(aim.pitch, aim.yaw, 0));
    frames(1);
    picture miss = shoot("practice_miss");
    EXPECT_GT(miss.difference(hit), 0.5);
}

// The menu's settings with the control that replays the tutorial.
TEST_F(screenshots, settings_offer_the_tutorial_again) {
    torvane::register_menu_scene(g);
    load(0);
    g.find("connectingscreen")->set_active(false);  // no login in this test
    seconds(1);
    press("settingsbutton");
    seconds(0.5);
    ASSERT_TRUE(named("replaytutorialbutton")->active_in_hierarchy());
    picture p = shoot("menu_settings");
    EXPECT_GT(p.colours(), 100u);
}

}  // namespace
}  // namespace range_test
