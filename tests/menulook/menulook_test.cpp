// The menu scene's look: no element names a sprite that has no file, nothing in the menu's canvas
// is a bare rectangle, and drawn by the real renderer (hidden window, Xvfb, Mesa's software
// renderer; skipped where no X server starts) the 3D backdrop shows through the connecting cover
// and the connected menu is a picture of many colours, not one flat tone. Pictures land next to
// the test binary for people to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/register_.h"
#include "menu/mapmenu.h"
#include "menu/menumanager.h"
#include "render/components.h"
#include "render/renderer.h"
#include "scenes/menuscene.h"
#include "scenes/models/duellistmodel.h"
#include "scenes/models/knifemodels.h"
#include "ui/controls.h"
#include "ui/elements.h"
#include "ui/ui_system.h"
#include "window/window.h"
#include "picture_window.h"
#include "xvfb_display.h"

// Mesa keeps allocations for the life of the process and is unloaded before the leak check runs;
// the headless test below runs with the check on (it opens no window).
TEST_WINDOWS_SKIP_LEAK_CHECK()

namespace {

namespace fs = std::filesystem;
namespace ui = engine::ui;

struct menugame {
    engine::manual_clock clock{100};
    engine::game g{engine::game_config{.seed = 5, .clock = &clock}};

    void load() {
        engine::game::scope s(g);
        torvane::register_menu_scene(g);
        g.load_scene_now(0);
        g.frame();
    }
};

std::string path_of(engine::object* o) {
    std::string p = o->name();
    for (auto* q = o->parent(); q; q = q->parent()) p = q->name() + "/" + p;
    return p;
}

TEST(menulook, every_named_sprite_has_a_file_and_the_menu_has_no_bare_rectangles) {
    menugame m;
    m.load();
    engine::game::scope s(m.g);
    const fs::path sprites = fs::path(TORVANE_ASSETS_DIR) / "sprites";
    auto exists = [&](const engine::sprite& sp) { return fs::exists(sprites / (sp.name + ".svg")); };
    int images = 0;
    for (auto* i : m.g.find_all_of_type<ui::image>(true)) {
        ++images;
        const std::string where = path_of(&i->obj());
        if (!i->sprite.name.empty()) {
            EXPECT_TRUE(exists(i->sprite)) << where << " names " << i->sprite.name;
        } else if (where.rfind("menucanvas", 0) == 0) {
            ADD_FAILURE() << where << " is a bare rectangle";
        }
    }
    for (auto* b : m.g.find_all_of_type<ui::button>(true)) {
        EXPECT_FALSE(b->pressed_sprite.name.empty()) << path_of(&b->obj()) << " shows no press";
        for (auto* sp : {&b->pressed_sprite, &b->normal_sprite}) {
            if (!sp->name.empty()) {
                EXPECT_TRUE(exists(*sp)) << path_of(&b->obj()) << " names " << sp->name;
            }
        }
    }
    EXPECT_GT(images, 20) << "the scene was not built";
    // The backdrop has its own camera drawing the sky, so nothing behind the canvas is black.
    auto& world = engine::render_world::of(m.g);
    ASSERT_FALSE(world.cameras.empty());
    EXPECT_EQ(world.cameras.front()->clear, engine::clear_mode::sky);
    EXPECT_GT(world.renderers.size(), 4u);
}

// The idling duellist holds the chosen knife: browsing to an owned knife puts it in the hand, a
// locked one leaves the last owned knife there.
TEST(menulook, the_duellist_holds_the_chosen_owned_knife) {
    menugame m;
    m.load();
    engine::game::scope s(m.g);
    auto* r = torvane::register_::ins();
    ASSERT_TRUE(r);
    ASSERT_GT(r->knifes.size(), 6u);
    engine::object* figure = m.g.find("menuduellist");
    ASSERT_TRUE(figure);
    engine::object* socket = torvane::knifesocket(*figure);
    ASSERT_TRUE(socket);
    auto held = [&] {
        std::vector<engine::object*> live;
        for (engine::object* c : socket->children())
            if (c->name() == "handknife") live.push_back(c);
        EXPECT_EQ(live.size(), 1u) << "not exactly one knife in the hand";
        if (live.empty()) return size_t(0);
        auto* mr = live[0]->get_in_children<engine::mesh_renderer>();
        return mr ? mr->mesh->data.positions.size() : size_t(0);
    };
    for (auto& k : r->knifes) k.knifeowned = false;
    r->knifes[0].knifeowned = r->knifes[6].knifeowned = true;
    r->currentknife = 0;
    m.g.frame();
    m.g.frame();
    ASSERT_EQ(held(), torvane::knifemesh(0).positions.size());
    r->currentknife = 3;  // locked: the hand keeps the owned one
    m.g.frame();
    m.g.frame();
    EXPECT_EQ(held(), torvane::knifemesh(0).positions.size());
    r->currentknife = 6;
    m.g.frame();
    m.g.frame();
    EXPECT_EQ(held(), torvane::knifemesh(6).positions.size());
    EXPECT_NE(torvane::knifemesh(6).positions.size(), torvane::knifemesh(0).positions.size());
}

struct picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;  // rows bottom to top
    // Share of the picture taken by its most common colour (at 4 bits a channel).
    double dominant() const {
        std::map<int, size_t> n;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) ++n[(rgb[i] >> 4) << 8 | (rgb[i + 1] >> 4) << 4 | rgb[i + 2] >> 4];
        size_t top = 0;
        for (auto& [k, c] : n) top = std::max(top, c);
        return double(top) / double(rgb.size() / 3);
    }
    size_t colours() const {
        std::map<int, int> n;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) n[(rgb[i] >> 3) << 10 | (rgb[i + 1] >> 3) << 5 | rgb[i + 2] >> 3];
        return n.size();
    }
    // Mean absolute difference per channel over a band of rows [y0, y1) given as fractions.
    double difference(const picture& o, double y0, double y1) const {
        double d = 0;
        size_t from = size_t(y0 * h) * size_t(w) * 3, to = size_t(y1 * h) * size_t(w) * 3, k = 0;
        for (size_t i = from; i < to && i < rgb.size() && i < o.rgb.size(); ++i, ++k)
            d += std::abs(int(rgb[i]) - int(o.rgb[i]));
        return k ? d / double(k) : 0;
    }
};

class drawnmenu : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        std::string err;
        engine::game::scope sc(m.g);
        win = test_display::open_picture_window(m.g, 960, 540, err);
        if (!win) GTEST_SKIP() << err;
        m.load();
        m.g.run_for(1.5, 60);
    }
    void TearDown() override {
        engine::game::scope sc(m.g);
        win.reset();
    }
    picture shot(const std::string& file) {
        engine::game::scope s(m.g);
        picture p;
        p.w = win->gfx().screen_width();
        p.h = win->gfx().screen_height();
        // The first drawing uploads the sprites' textures; the picture is of the one after it.
        win->gfx().capture();
        p.rgb = win->gfx().capture();
        engine::write_png(std::string(TORVANE_SHOTS_DIR) + "/" + file, p.w, p.h, p.rgb.data());
        return p;
    }
    menugame m;
    std::unique_ptr<engine::window> win;
};

// Not connected: the cover is up, yet the backdrop shows through it; with the backdrop's camera
// off the same screen looks plainly different outside the cover's panel.
TEST_F(drawnmenu, the_connecting_cover_lets_the_backdrop_show_through) {
    engine::game::scope s(m.g);
    auto* menu = torvane::menumanager::ins();
    ASSERT_TRUE(menu && menu->connectingscreen && menu->connectingscreen->active_self());
    picture with = shot("menu_connecting.png");
    EXPECT_LT(with.dominant(), 0.5);
    auto* cam = m.g.find("menucamera");
    ASSERT_TRUE(cam);
    cam->set_active(false);
    picture without = shot("menu_connecting_nobackdrop.png");
    cam->set_active(true);
    // The bottom fifth: below the cover's panel, clear of the top bar.
    EXPECT_GT(with.difference(without, 0.0, 0.2), 12.0) << "the cover hides the backdrop";
}

// Connected, with the map menu open and shut: many colours, no colour taking most of the screen,
// the menu's elements drawn over a scene whose sky sits above its ground.
TEST_F(drawnmenu, the_connected_menu_and_the_map_menu_are_many_coloured_pictures) {
    engine::game::scope s(m.g);
    auto* menu = torvane::menumanager::ins();
    ASSERT_TRUE(menu);
    menu->connectingscreen->set_active(false);
    menu->playbutton->set_active(true);
    m.g.frame();
    picture main = shot("menu.png");
    EXPECT_GT(main.colours(), 300u) << "a flat picture";
    EXPECT_LT(main.dominant(), 0.35);
    menu->mapmenu->openmapmenu();
    m.g.frame();
    picture maps = shot("menu_maps.png");
    EXPECT_GT(maps.colours(), 300u);
    EXPECT_LT(maps.dominant(), 0.5);
    EXPECT_GT(maps.difference(main, 0.3, 0.7), 10.0) << "the map cards are not drawn";
}

}  // namespace
