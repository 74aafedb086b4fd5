// Pictures of the menu as a player meets it, through the real renderer under Xvfb at a landscape
// 1280x720 and an upright 720x1280 window: the main menu, the showcase on an owned, an unlocked and
// a locked knife, the emblem panel, the settings, the quit question, the map chooser and each unlock banner. Each
// picture must be many-coloured, and every element the menu's own panels show must lie wholly on
// the screen without running into its neighbours. Pictures land next to the test binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/keys.h"
#include "data/register_.h"
#include "menu/knifemove.h"
#include "menu/mapmenu.h"
#include "menu/menuemblem.h"
#include "menu/menumanager.h"
#include "render/renderer.h"
#include "scenes/menuscene.h"
#include "services/recording_title_backend.h"
#include "ui/elements.h"
#include "ui/ui_system.h"
#include "window/window.h"
#include "picture_window.h"
#include "xvfb_display.h"

// Seeds a player profile, loads the menu scene on a manual clock, poses one panel at a time and
// hands each pose to shot(), which draws, saves and measures it. SetUp builds a new game and
// window for every test and size, and takes down the connecting cover by hand. Tests change the
// menu directly and then call run(), since game time moves only through it and what is on screen
// needs time to settle. Elements are looked up by name through find(), so the scene must be loaded
// first.
TEST_WINDOWS_SKIP_LEAK_CHECK()

namespace {

namespace ui = engine::ui;
namespace keys = torvane::keys;

struct box {
    float x0, y0, x1, y1;
    // Allows one pixel of shared edge, so rounding between neighbours is no collision: spans 0-100
    // and 99-200 count as apart, 0-100 and 98-200 as overlapping.
    bool overlaps(const box& o) const {
        return x0 < o.x1 - 1 && o.x0 < x1 - 1 && y0 < o.y1 - 1 && o.y0 < y1 - 1;
    }
};

// Takes the extremes of all the corners, so x0 <= x1 and y0 <= y1 hold even for a turned or
// mirrored element.
box boxof(engine::object* o) {
    auto c = o->get<ui::rect_transform>()->screen_corners();
    box b{c[0].x, c[0].y, c[0].x, c[0].y};
    for (auto p : c) {
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

// Counts distinct colours at 5 bits a channel, so levels 200 to 207 all fall in step 25 and slight
// shading adds little. The map serves as a set: indexing inserts the key and the value is unused.
size_t colours(const std::vector<uint8_t>& rgb) {
    std::map<int, int> n;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        n[(rgb[i] >> 3) << 10 | (rgb[i + 1] >> 3) << 5 | rgb[i + 2] >> 3];
    return n.size();
}

struct size {
    int w, h;
    const char* tag;
};

class menushots : public ::testing::TestWithParam<size> {
  protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        engine::game_config cfg;
        cfg.clock = &clock;
        cfg.seed = 11;
        g = std::make_unique<engine::game>(cfg);
        auto rb = std::make_unique<services::recording_title_backend>();
        g->set_service<services::title_backend_api>(std::move(rb));
        std::string err;
        engine::game::scope sc(*g);
        win = test_display::open_picture_window(*g, GetParam().w, GetParam().h, err);
        if (!win) GTEST_SKIP() << err;
        torvane::register_menu_scene(*g);
        // The persistent objects come first because register_ is read on the next line, and the
        // profile is filled before the scene loads so the menu starts from it.
        torvane::buildpersistent(*g);
        auto& r = *torvane::register_::ins();
        r.name = "Wren Ashcombe";
        r.rating = 320;
        r.gold = 740;
        r.emblem = 3;
        r.knifes[1].knifeunlocked = true;
        r.knifes[3].knifeunlocked = r.knifes[3].knifeowned = true;
        g->load_scene_now(0);
        run(0.2);
        auto& m = menu();
        m.connectingscreen->set_active(false);
        m.playbutton->set_active(true);
        run(1.2);
    }
    void TearDown() override {
        // There is no game when SetUp leaves before creating one, yet gtest still calls TearDown.
        if (!g) return;
        engine::game::scope sc(*g);
        // The window was opened on this game, so it goes first.
        win.reset();
        g.reset();
    }
    void run(double seconds) {
        engine::game::scope sc(*g);
        g->run_for(seconds, 60);
    }
    torvane::menumanager& menu() { return *torvane::menumanager::ins(); }

    // The picture, checked for colour, and the named elements checked for lying on the screen and
    // apart from each other.
    void shot(const std::string& name, const std::vector<engine::object*>& apart,
              const std::vector<engine::object*>& within) {
        engine::game::scope s(*g);
        g->frame();
        const int w = win->gfx().screen_width(), h = win->gfx().screen_height();
        // The bounds below are measured against this size. A failed ASSERT leaves shot() only; the
        // calling test goes on.
        ASSERT_EQ(w, GetParam().w);
        ASSERT_EQ(h, GetParam().h);
        // Sprites are uploaded during the first drawing, so that capture is thrown away and the
        // second is kept.
        win->gfx().capture();
        auto rgb = win->gfx().capture();
        const std::string file = std::string(TORVANE_SHOTS_DIR) + "/" + name + "_" + GetParam().tag + ".png";
        engine::write_png(file, w, h, rgb.data());
        EXPECT_GT(colours(rgb), 300u) << file << " is flat";
        for (auto* root : within) {
            ASSERT_TRUE(root) << name;
            // The list grows while it is walked, gathering the root's whole subtree; indexing
            // stays valid when push_back reallocates.
            std::vector<engine::object*> all{root};
            for (size_t i = 0; i < all.size(); ++i)
                for (auto* c : all[i]->children()) all.push_back(c);
            for (auto* o : all) {
                // Only graphics that would be drawn are measured, so a hidden panel passes without
                // any check. Callers must show it first.
                auto* gr = o->get<ui::graphic>();
                if (!gr || !o->active_in_hierarchy() || !gr->enabled() || !o->get<ui::rect_transform>())
                    continue;
                box b = boxof(o);
                EXPECT_TRUE(b.x0 >= -1 && b.y0 >= -1 && b.x1 <= w + 1 && b.y1 <= h + 1)
                    << name << ": " << o->name() << " runs off the screen (" << b.x0 << "," << b.y0 << ")-("
                    << b.x1 << "," << b.y1 << ")";
            }
        }
        // Compares each pair once, 21 pairs for the seven main parts. Entries must not be null,
        // and only their own rectangles count, not their children's.
        for (size_t i = 0; i < apart.size(); ++i)
            for (size_t j = i + 1; j < apart.size(); ++j) {
                if (!apart[i]->active_in_hierarchy() || !apart[j]->active_in_hierarchy()) continue;
                EXPECT_FALSE(boxof(apart[i]).overlaps(boxof(apart[j])))
                    << name << ": " << apart[i]->name() << " runs into " << apart[j]->name();
            }
    }
    // Searches breadth first, so the shallowest match wins when a name repeats. Both canvases must
    // exist; an unknown name gives null.
    engine::object* find(const std::string& n) {
        // The quit question has a canvas of its own, over every panel.
        std::vector<engine::object*> all{g->find("menucanvas"), g->find("quitcanvas")};
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i]->name() == n) return all[i];
            for (auto* c : all[i]->children()) all.push_back(c);
        }
        return nullptr;
    }
    // The page can change as the showcase moves, so ask again after each move instead of keeping
    // the pointer.
    engine::object* shownpage() {
        auto& km = *menu().knifemove;
        return &km.statmenu[static_cast<size_t>(km.shownpage())].rect->obj();
    }
    std::vector<engine::object*> mainparts() {
        return {shownpage(),           find("playbutton"),       find("settingsbutton"), find("emblemsbutton"),
                find("freechestpanel"), find("combatchestpanel"), find("everyplaybutton")};
    }

    // The game keeps a pointer to the clock, so the clock is declared first and destroyed last.
    engine::manual_clock clock{100};
    std::unique_ptr<engine::game> g;
    std::unique_ptr<engine::window> win;
};

TEST_P(menushots, the_menu_and_the_showcase_on_each_look) {
    engine::game::scope s(*g);
    shot("menu_main", mainparts(),
         {find("statpages"), find("settingsbutton"), find("emblemsbutton"), find("playbutton"),
          find("freechestpanel"), find("combatchestpanel"), find("everyplaybutton")});
    // Three single steps reach knives 1, 2 and 3, matching the profile: unlocked, untouched,
    // owned.
    menu().knifemove->moveknifes(1);
    run(0.8);
    shot("menu_showcase_unlocked", mainparts(), {shownpage()});
    menu().knifemove->moveknifes(1);
    run(0.8);
    shot("menu_showcase_locked", mainparts(), {shownpage()});
    menu().knifemove->moveknifes(1);
    run(1.5);
    shot("menu_showcase_owned", mainparts(), {shownpage()});
}

TEST_P(menushots, the_panels) {
    engine::game::scope s(*g);
    auto& m = menu();
    m.registerloadeddata();
    run(8);  // past the banners this profile brings
    // Each panel is closed before the next opens, so none covers another's picture.
    m.emblemmenuobject->set_active(true);
    m.menuemblem->selectemblem(20);  // locked: its requirement shows
    run(0.3);
    shot("menu_emblems", {}, {find("emblemmenuobject")->children()[0]});
    m.emblemmenuobject->set_active(false);
    m.settingsmenuobject->set_active(true);
    run(0.3);
    shot("menu_settings", {}, {find("settingsmenuobject")->children()[0]});
    m.settingsmenuobject->set_active(false);
    m.androidquitmenu->set_active(true);
    run(0.3);
    shot("menu_quit", {}, {find("androidquitmenu")->children()[0]});
    m.androidquitmenu->set_active(false);
    m.mapmenu->openmapmenu();
    run(0.3);
    shot("menu_maps", {find("mapmenutitle"), find("closemapmenu"), find("map1button"), find("map2button")},
         {find("mapchooser")});
    m.mapmenuobject->set_active(false);
}

TEST_P(menushots, each_banner) {
    engine::game::scope s(*g);
    auto& m = menu();
    auto& st = g->store();
    // The knife level with its companion, from the knives this profile's rating opens.
    m.registerloadeddata();
    run(2.5);
    // shot() passes over disabled graphics, so without this check a missing banner would go
    // unnoticed.
    ASSERT_TRUE(m.unlockedknifeimage->enabled());
    shot("menu_banner_knifelevel", {&m.unlockedknifeimage->obj(), &m.unlockedemblemimage->obj(), shownpage()},
         {find("bannerarea")});
    // Lets the first banners finish before new ones are raised.
    run(6);
    torvane::register_::ins()->rating = 1200;
    m.registerunlockednotifier();
    // The quarry is opened after the first notifier call, so the rating's unlock and the quarry's
    // are raised separately; both must then show together.
    keys::quarryopened.set(st, 1);
    m.registerunlockednotifier();
    run(2.5);
    ASSERT_TRUE(m.unlockedemblemimage->enabled());
    ASSERT_TRUE(m.unlockedquarryimage->enabled());
    shot("menu_banner_emblem_and_quarry",
         {&m.unlockedemblemimage->obj(), &m.unlockedquarryimage->obj(), shownpage(), find("playbutton")},
         {find("bannerarea")});
}

// The tag ends both the test name and the picture's file name, as in menu_main_landscape.png, so
// the two sizes don't overwrite each other.
INSTANTIATE_TEST_SUITE_P(sizes, menushots,
                         ::testing::Values(size{1280, 720, "landscape"}, size{720, 1280, "portrait"}),
                         [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
