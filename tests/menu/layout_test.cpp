// The main menu's lower controls at the window sizes players use, wide and upright: the chests'
// panels, VIDEOS, REC, PLAY, the SETTINGS, EMBLEMS and RANKING column and the knife's stat page each lie
// wholly on the screen, with everything they draw, and none runs into another.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "layout_rules.h"
#include "menu/mapmenu.h"
#include "menu_fixture.h"
#include "render/components.h"

namespace {

using menu_test::menugame;
namespace ui = engine::ui;

struct box {
    float x0, y0, x1, y1;
    // Edges that merely touch do not count.
    bool overlaps(const box& o) const {
        return x0 < o.x1 - 1 && o.x0 < x1 - 1 && y0 < o.y1 - 1 && o.y0 < y1 - 1;
    }
};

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

struct screen {
    int w, h;
};

void checklayout(menugame& m, const screen& s, const std::string& when) {
    auto sc = m.scope();
    auto& km = m.showcase();
    std::vector<engine::object*> parts = {m.g->find("freechestpanel"),
                                          m.g->find("combatchestpanel"),
                                          m.g->find("everyplaybutton"),
                                          m.g->find("recordbutton"),
                                          m.g->find("playbutton"),
                                          m.g->find("settingsbutton"),
                                          m.g->find("emblemsbutton"),
                                          m.g->find("rankingbutton"),
                                          &km.statmenu[static_cast<size_t>(km.shownpage())].rect->obj()};
    const std::string at = std::to_string(s.w) + "x" + std::to_string(s.h) + " " + when + ": ";
    for (auto* p : parts) {
        ASSERT_TRUE(p && p->active_in_hierarchy()) << at << "a lower control is missing";
        std::vector<engine::object*> all{p};
        for (size_t i = 0; i < all.size(); ++i)
            for (auto* c : all[i]->children()) all.push_back(c);
        for (auto* o : all) {
            auto* gr = o->get<ui::graphic>();
            if (!gr || !gr->enabled() || !o->active_in_hierarchy() || !o->get<ui::rect_transform>()) continue;
            const box b = boxof(o);
            EXPECT_TRUE(b.x0 >= -1 && b.y0 >= -1 && b.x1 <= float(s.w) + 1 && b.y1 <= float(s.h) + 1)
                << at << o->name() << " of " << p->name() << " runs off the screen (" << b.x0 << "," << b.y0
                << ")-(" << b.x1 << "," << b.y1 << ")";
        }
    }
    for (size_t i = 0; i < parts.size(); ++i)
        for (size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(boxof(parts[i]).overlaps(boxof(parts[j])))
                << at << parts[i]->name() << " runs into " << parts[j]->name();
}

TEST(menulayout, the_lower_controls_stay_on_the_screen_and_apart_at_each_window_size) {
    for (screen s : {screen{1920, 1080}, screen{1280, 720}, screen{800, 600}, screen{720, 1280}}) {
        menugame m;
        m.g->device().screen_width = s.w;
        m.g->device().screen_height = s.h;
        m.load();
        m.frames(2);
        checklayout(m, s, "after loading");
        // The next knife's page slides in to the same rest.
        {
            auto sc = m.scope();
            m.showcase().moveknifes(1);
        }
        m.run(1.5);
        checklayout(m, s, "after a swipe");
    }
}

// Turning the window from wide to upright and back moves the panels with it.
TEST(menulayout, turning_the_window_moves_the_lower_controls_along) {
    menugame m;
    m.g->device().screen_width = 1280;
    m.g->device().screen_height = 720;
    m.load();
    for (screen s : {screen{720, 1280}, screen{1280, 720}}) {
        m.g->device().screen_width = s.w;
        m.g->device().screen_height = s.h;
        m.frames(2);
        checklayout(m, s, "after turning");
    }
}

}  // namespace

namespace {

// The rules every screen keeps (layout_rules.h) on the menu as it stands, the map chooser and the
// menu's panels, wide and upright.
TEST(menulayout, buttons_words_and_pictures_keep_the_rules_at_each_window_size) {
    struct state {
        const char* name;
        void (*open)(menugame&);
        const char* root;
    };
    const state states[] = {
        {"the menu", [](menugame&) {}, "menucanvas"},
        {"the map chooser", [](menugame& m) { m.menu().mapmenu->openmapmenu(); }, "mapmenuobject"},
        {"the settings", [](menugame& m) { m.menu().settingsmenuobject->set_active(true); }, "settingsmenuobject"},
        {"the emblems", [](menugame& m) { m.menu().emblemmenuobject->set_active(true); }, "emblemmenuobject"},
    };
    for (screen s : {screen{1920, 1080}, screen{1280, 720}, screen{800, 600}, screen{720, 1280}}) {
        for (const auto& st : states) {
            menugame m;
            m.g->device().screen_width = s.w;
            m.g->device().screen_height = s.h;
            m.load([](torvane::register_& r, engine::store&) { r.rating = 12; });
            {
                auto sc = m.scope();
                m.showcase().moveknifes(1);  // a locked knife, its notice up
                st.open(m);
            }
            m.run(1.5);
            auto sc = m.scope();
            const std::string at = std::to_string(s.w) + "x" + std::to_string(s.h) + " " + st.name + ": ";
            auto* root = m.g->find(st.root);
            ASSERT_TRUE(root && root->active_in_hierarchy()) << at;
            layout_rules::buttonsbigenough(root, at);
            layout_rules::wordsfit(*m.g, root, at);
            layout_rules::onscreen(root, s.w, s.h, at,
                                   {"menucanvas", "mapmenuobject", "settingsmenuobject", "emblemmenuobject",
                                    "connectingscreen", "background"});
            if (std::string(st.root) == "mapmenuobject") {
                // The title, the close button and the cards stand together: the title right over
                // the cards, the close button beside the title, neither on a card.
                const auto title = layout_rules::boxof(m.g->find("mapmenutitle"));
                const auto close = layout_rules::boxof(m.g->find("closemapmenu"));
                const auto card = layout_rules::boxof(m.g->find("map1button"));
                const float gap = title.y0 - card.y1;
                EXPECT_TRUE(gap >= 0 && gap < 0.1f * float(s.h)) << at << "the title stands " << gap << " px over the cards";
                EXPECT_GE(close.y0, card.y1 - 1) << at << "the close button is on a card";
                EXPECT_LT(close.y0, title.y1) << at << "the close button is not beside the title";
                EXPECT_GT(close.x0, title.x1 - 1) << at << "the close button runs into the title";
            }
        }
    }
}

}  // namespace

namespace {

// The backdrop's duellist and the two knives beside the centre one stand inside the picture at
// every window shape: an upright window widens the camera's view rather than cutting them off.
TEST(menulayout, the_figure_and_the_side_knives_are_framed_at_each_window_size) {
    for (screen s : {screen{1920, 1080}, screen{1280, 720}, screen{800, 600}, screen{720, 1280}, screen{600, 1300}}) {
        menugame m;
        m.g->device().screen_width = s.w;
        m.g->device().screen_height = s.h;
        m.load();
        m.frames(2);
        auto sc = m.scope();
        const std::string at = std::to_string(s.w) + "x" + std::to_string(s.h) + ": ";
        auto* cam = m.g->find("menucamera")->get<engine::camera>();
        auto* figure = m.g->find("menuduellist");
        ASSERT_TRUE(cam && figure);
        std::vector<std::pair<std::string, engine::vec3>> points;
        const engine::vec3 f = figure->position();
        points.push_back({"the figure's feet", f});
        points.push_back({"the figure's head", f + engine::vec3{0, 1.8f, 0}});
        for (int k : {1, 2}) {
            const engine::vec3 p = m.menu().knifes[static_cast<size_t>(k)].knifeobject->position();
            points.push_back({"side knife " + std::to_string(k) + " left", p + engine::vec3{-0.5f, 0, 0}});
            points.push_back({"side knife " + std::to_string(k) + " right", p + engine::vec3{0.25f, 0, 0}});
        }
        for (const auto& [what, p] : points) {
            const engine::vec3 q = cam->world_to_screen_point(p);
            EXPECT_TRUE(q.z > 0 && q.x >= 0 && q.x <= float(s.w) && q.y >= 0 && q.y <= float(s.h))
                << at << what << " is drawn at (" << q.x << "," << q.y << ")";
        }
        if (s.w > s.h) {
            EXPECT_FLOAT_EQ(cam->field_of_view, 50) << at << "a wide window keeps the set's own view";
        }
    }
}

}  // namespace

namespace {

// A panel's title band never crosses its words, on the short questions as on the tall panels: the
// title lies inside its band, above the band's gold rule, and its words fit it.
TEST(menulayout, title_bands_never_cross_their_titles) {
    for (screen s : {screen{1280, 720}, screen{720, 1280}}) {
        menugame m;
        m.g->device().screen_width = s.w;
        m.g->device().screen_height = s.h;
        m.load();
        auto sc = m.scope();
        for (const char* name : {"emblemmenuobject", "settingsmenuobject", "controlsmenuobject", "androidquitmenu",
                                 "androidratingmenu", "newsmenu"}) {
            // Closed panels are inactive: looked for under the canvases.
            auto* v = menu_test::menugame::find_under(m.g->find("menucanvas"), name);
            if (!v) v = menu_test::menugame::find_under(m.g->find("quitcanvas"), name);
            ASSERT_TRUE(v) << name;
            v->set_active(true);
            m.frames(2);
            const std::string at = std::to_string(s.w) + "x" + std::to_string(s.h) + " " + name + ": ";
            auto* panel = menu_test::menugame::find_under(v, "panel");
            auto* bar = menu_test::menugame::find_under(v, "titlebar");
            auto* title = menu_test::menugame::find_under(v, "title");
            auto* rule = menu_test::menugame::find_under(v, "titlerule");
            ASSERT_TRUE(panel && bar && title && rule) << at;
            const auto p = layout_rules::boxof(panel), b = layout_rules::boxof(bar);
            const auto t = layout_rules::boxof(title), r = layout_rules::boxof(rule);
            EXPECT_TRUE(t.inside(b)) << at << "the title leaves its band";
            EXPECT_TRUE(b.inside(p)) << at << "the band leaves its panel";
            EXPECT_GE(t.y0, r.y1 - 0.5f) << at << "the band's rule crosses the title";
            layout_rules::wordsfit(*m.g, title, at);
            v->set_active(false);
        }
    }
}

}  // namespace
