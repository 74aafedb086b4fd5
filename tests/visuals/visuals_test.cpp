// The duel as this client draws it: both maps dressed and seen from the local duellist's eyes, the
// own arms and the other's body, the knife camera's picture in the HUD's knife view, every solid
// facing outward, and the same duel running headless.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "anim/animator.h"
#include "duel/animation.h"
#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "duel_harness.h"
#include "physics/collider.h"
#include "render/components.h"
#include "render/renderer.h"
#include "scenes/duellistview.h"
#include "scenes/levels.h"
#include "scenes/mapvisuals.h"
#include "ui/elements.h"
#include "window/window.h"
#include "xvfb_display.h"

// Mesa's driver keeps allocations for the life of the process and is unloaded before the leak
// check runs; leaks of the game's own code are checked by the headless suites.
namespace {
bool gl_loaded = false;
}
extern "C" int __lsan_is_turned_off() { return gl_loaded ? 1 : 0; }

namespace {

using duel_test::duel_harness;
using engine::vec3;
using engine::vec4;

struct picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;  // rows bottom to top
    vec3 at(int x, int y) const {
        size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
        return {rgb[i] / 255.f, rgb[i + 1] / 255.f, rgb[i + 2] / 255.f};
    }
    // Mean colour of a rectangle (pixels, origin bottom left).
    vec3 mean(int x0, int y0, int x1, int y1) const {
        vec3 s{0};
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x, ++n) s += at(x, y);
        return n ? s / float(n) : s;
    }
    // How many distinct colours, at 5 bits a channel.
    size_t colours() const {
        std::set<int> c;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) c.insert((rgb[i] >> 3) << 10 | (rgb[i + 1] >> 3) << 5 | rgb[i + 2] >> 3);
        return c.size();
    }
};

float difference(const picture& a, const picture& b) {
    double s = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i) s += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return float(s / double(std::max<size_t>(1, a.rgb.size())) / 255.0);
}

std::string shotpath(const std::string& name) { return std::string(TORVANE_SHOTS_DIR) + "/" + name; }

torvane::player* me(engine::game& g) { return duel_harness::man(g).currentplayer(); }
torvane::player* them(engine::game& g) { return duel_harness::man(g).otherplayer(); }

// A duel between two clients with a hidden window on A. Frames run without drawing; shot() draws
// one frame of A's screen.
class drawnduel : public ::testing::Test {
  protected:
    void SetUp() override { REQUIRE_DISPLAY(); }
    void TearDown() override {
        if (win) {
            engine::game::scope s(h->a);
            win.reset();
        }
        h.reset();
    }
    bool open(int level, int w, int hgt, int lot = 0, int knife_a = 2, int knife_b = 7) {
        h = std::make_unique<duel_harness>();
        if (!h->pair(level)) return false;
        engine::window_settings s;
        s.width = w;
        s.height = hgt;
        s.hidden = true;
        s.vsync = false;
        s.limit_frame_rate = false;
        std::string err;
        gl_loaded = true;
        {
            engine::game::scope sc(h->a);
            win = engine::window::open(h->a, s, &err);
        }
        if (!win) return false;
        win->gfx().drawing = false;
        h->start_duel(level, lot, knife_a, knife_b);
        return true;
    }
    picture shot(const std::string& file = "") {
        engine::game::scope s(h->a);
        picture p;
        p.w = win->gfx().screen_width();
        p.h = win->gfx().screen_height();
        p.rgb = win->gfx().capture();
        if (!file.empty()) engine::write_png(shotpath(file), p.w, p.h, p.rgb.data());
        return p;
    }
    std::unique_ptr<duel_harness> h;
    std::unique_ptr<engine::window> win;
};

// From the local duellist's eyes a second into the duel, on each map: sky above, land below, a
// picture of many colours, and the two maps' pictures plainly different.
TEST_F(drawnduel, each_map_is_drawn_from_the_local_duellists_view_and_the_maps_differ) {
    std::map<int, picture> shots;
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        if (!open(level, 640, 360)) GTEST_SKIP() << "no window or no room server";
        h->run(1.0);
        picture p = shot("map" + std::to_string(level) + ".png");
        // A second of play changes nothing about the dressing: a few draws per batch, not one per
        // block. Three cameras draw this frame (the overview, the own view and the replay's
        // capture), each in pieces small enough that only those a caster can shade pay for the
        // shadow lookup, and in the two large pictures a piece may go as a few runs (those a
        // caster may shade apart from the rest): about 100-150 draws each (drawing the 24 blocks
        // as well would pass the cap).
        const auto& st = win->gfx().stats();
        EXPECT_GT(st.triangles, 3000) << "the map is hardly drawn";
        EXPECT_LT(st.draw_calls, 400);
        EXPECT_GT(p.colours(), 400u) << "a flat picture";
        vec3 top = p.mean(0, p.h * 9 / 10, p.w, p.h), bottom = p.mean(0, 0, p.w, p.h / 10);
        EXPECT_GT(glm::length(top - bottom), 0.08f) << "sky and ground look alike";
        // Warm light: the picture as a whole leans red over blue.
        vec3 all = p.mean(0, 0, p.w, p.h);
        EXPECT_GT(all.r, all.b);
        shots[level] = std::move(p);
        TearDown();
    }
    EXPECT_GT(difference(shots[1], shots[2]), 0.05f) << "the two maps look the same";
}

// The land closes the horizon all round: from either side of either map, in a wide and an upright
// window, a sky painted a colour found nowhere else shows on no pixel (the far rim's dips once let
// it through as a notch at the top of the view). So the duellist's view leaves the sky out, and the
// picture is the same as with the sky drawn.
TEST_F(drawnduel, the_land_hides_the_whole_sky_from_each_side_and_leaving_it_out_changes_nothing) {
    for (int level : {1, 2})
        for (int lot : {0, 1})
            for (auto [w, hgt] : {std::pair{1280, 720}, std::pair{720, 1280}}) {
                SCOPED_TRACE(testing::Message()
                             << "map " << level << " lot " << lot << " " << w << "x" << hgt);
                if (!open(level, w, hgt, lot)) GTEST_SKIP() << "no window or no room server";
                h->run(0.5);
                {
                    engine::game::scope s(h->a);
                    auto& env = engine::render_world::of(h->a).environment;
                    env.sky_zenith = env.sky_horizon = env.ground_color = {0, 1, 0};
                    env.sun_disc = false;
                }
                const uint64_t hidden = win->gfx().stats().skies_hidden;
                picture spared = shot();
                EXPECT_GT(win->gfx().stats().skies_hidden, hidden) << "the sky was drawn";
                {
                    engine::game::scope s(h->a);
                    engine::render_world::of(h->a).environment.horizon_reach = 0;
                }
                picture drawn = shot();
                int sky = 0, off = 0;
                for (size_t i = 0; i + 2 < drawn.rgb.size(); i += 3) {
                    sky += drawn.rgb[i] < 30 && drawn.rgb[i + 1] > 225 && drawn.rgb[i + 2] < 30;
                    for (int k = 0; k < 3; ++k)
                        off += std::abs(int(drawn.rgb[i + k]) - int(spared.rgb[i + k])) > 1;
                }
                EXPECT_EQ(sky, 0) << "the sky shows through the land";
                EXPECT_EQ(off, 0) << "leaving the sky out changed the picture";
                TearDown();
            }
}

// Only the local duellist's look camera draws, with its arms; the other duellist shows its body,
// its knife in the hand and the marker; the own body is not in the own view.
TEST_F(drawnduel, the_own_duellist_sees_through_its_eyes_and_the_other_shows_its_body) {
    for (int lot : {0, 1}) {
        SCOPED_TRACE(lot);
        if (!open(1, 320, 180, lot, 4, 9)) GTEST_SKIP() << "no window or no room server";
        h->run(0.5);
        for (engine::game* g : {&h->a, &h->b}) {
            engine::game::scope s(*g);
            torvane::player* own = me(*g);
            torvane::player* other = them(*g);
            ASSERT_TRUE(own && other);
            auto* ov = own->obj().get<torvane::duellistview>();
            auto* tv = other->obj().get<torvane::duellistview>();
            ASSERT_TRUE(ov && tv);
            EXPECT_EQ(ov->local(), 1);
            EXPECT_EQ(tv->local(), 0);
            EXPECT_TRUE(ov->camera->active_and_enabled());
            EXPECT_FALSE(tv->camera->active_and_enabled());
            EXPECT_TRUE(ov->arms->active_in_hierarchy());
            EXPECT_FALSE(ov->body->active_in_hierarchy());
            EXPECT_TRUE(tv->body->active_in_hierarchy());
            EXPECT_FALSE(tv->arms->active_in_hierarchy());
            // The own throws play on the arms the camera sees.
            EXPECT_EQ(own->obj().get<torvane::animation>()->anim, ov->arms->get<engine::animator>());
            // Each client's knife choice shows in the own hand and in the other's.
            int ownknife = g == &h->a ? 4 : 9, otherknife = g == &h->a ? 9 : 4;
            EXPECT_TRUE(own->knifemodelsfps[size_t(ownknife)]->active_in_hierarchy());
            EXPECT_TRUE(other->knifemodelstps[size_t(otherknife)]->active_in_hierarchy());
            EXPECT_FALSE(own->knifemodelstps[size_t(ownknife)]->active_in_hierarchy());
            EXPECT_TRUE(other->arrow->active_in_hierarchy());
        }
        // The screen shows the own camera's view: a drawn frame differs from one drawn with the
        // other duellist's camera instead.
        picture mine = shot(lot == 0 ? "view_lot0.png" : "");
        {
            engine::game::scope s(h->a);
            me(h->a)->obj().get<torvane::duellistview>()->camera->set_enabled(false);
            them(h->a)->obj().get<torvane::duellistview>()->camera->set_enabled(true);
        }
        picture theirs = shot();
        EXPECT_GT(difference(mine, theirs), 0.04f);
        TearDown();
    }
}

// Across the gap, at 1280x720 on each map and from each side, the other duellist stands out in
// its side's colour: around where it stands, far more pixels carry that hue with its rim light
// than without it, and the two sides' hues differ.
TEST_F(drawnduel, the_opponent_stands_out_in_its_sides_colour_across_the_gap) {
    for (int level : {1, 2})
        for (int lot : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "map " << level << " lot " << lot);
            if (!open(level, 1280, 720, lot)) GTEST_SKIP() << "no window or no room server";
            h->run(1.0);
            int side = 0;
            vec3 at{0};
            std::vector<engine::mesh_renderer*> body;
            {
                engine::game::scope s(h->a);
                torvane::player* other = them(h->a);
                ASSERT_TRUE(other);
                side = other->obj().name().back() == '1' ? 1 : 0;
                auto* view = me(h->a)->obj().get<torvane::duellistview>();
                engine::object* chest =
                    other->obj().get<torvane::duellistview>()->body->find_descendant("chest");
                ASSERT_TRUE(chest);
                at = view->camera->world_to_screen_point(chest->position());
                body = other->obj()
                           .get<torvane::duellistview>()
                           ->body->get_all_in_children<engine::mesh_renderer>();
            }
            ASSERT_GT(at.z, 10.f) << "the other duellist is not across the gap";
            ASSERT_TRUE(at.x > 0 && at.x < 1280 && at.y > 0 && at.y < 720)
                << "the other duellist is off screen";
            // The hue of a side: blue clearly over red and green, or red clearly over both.
            auto hued = [&](const picture& p) {
                int n = 0;
                for (int y = int(at.y) - 60; y < int(at.y) + 40; ++y)
                    for (int x = int(at.x) - 40; x < int(at.x) + 40; ++x) {
                        if (x < 0 || y < 0 || x >= p.w || y >= p.h) continue;
                        vec3 c = p.at(x, y);
                        n += side == 0 ? (c.b > c.r + 0.2f && c.b > c.g + 0.08f)
                                       : (c.r > c.g + 0.3f && c.r > c.b + 0.25f);
                    }
                return n;
            };
            picture lit =
                shot("duel_map" + std::to_string(level) + "_side" + std::to_string(1 - side) + ".png");
            {
                engine::game::scope s(h->a);
                for (auto* r : body) r->material().rim = vec4{0};
            }
            picture plain = shot();
            int withrim = hued(lit), without = hued(plain);
            std::printf("map %d side %d: %d hued pixels with the rim, %d without\n", level, side, withrim,
                        without);
            EXPECT_GE(withrim, 40) << "the opponent hardly shows its side's colour";
            EXPECT_GT(withrim, without * 3 / 2 + 10) << "the rim light adds little";
            TearDown();
        }
}

// A thrown knife's camera draws into the HUD's knife view texture, and the screen shows that
// picture inside the knife view's frame.
TEST_F(drawnduel, the_knife_cameras_picture_reaches_the_hud_knife_view_while_a_knife_flies) {
    if (!open(1, 640, 360)) GTEST_SKIP() << "no window or no room server";
    h->run(0.5);
    engine::game& a = h->a;
    h->in(a, [&] { me(a)->command("shoot"); });
    torvane::knife* k = nullptr;
    ASSERT_TRUE(h->run_until(
        [&] {
            k = h->in(a, [&] { return a.find_of_type<torvane::knife>(); });
            return k && h->in(a, [&] { return torvane::uimanager::ins()->camimage.active; });
        },
        2))
        << "the knife view never opened";
    ASSERT_FALSE(k->targethit) << "landed before it was seen in flight";
    engine::game::scope s(a);
    auto* ui = torvane::uimanager::ins();
    ASSERT_TRUE(ui->knifecamrender);
    EXPECT_EQ(k->followingcamera->target_texture, ui->knifecamrender);
    EXPECT_TRUE(k->followingcamera->active_and_enabled());

    picture screen = shot("knifeview.png");
    ASSERT_TRUE(ui->knifecamrender->drawn());
    picture view;
    view.w = ui->knifecamrender->width;
    view.h = ui->knifecamrender->height;
    view.rgb = ui->knifecamrender->read_rgb();
    EXPECT_GT(view.colours(), 60u) << "the knife camera drew nothing worth seeing";

    // Where the raw image showing that texture sits on the screen, the screen shows its picture.
    engine::ui::raw_image* raw = nullptr;
    for (auto* r : a.find_all_of_type<engine::ui::raw_image>())
        if (r->target == ui->knifecamrender) raw = r;
    ASSERT_NE(raw, nullptr);
    ASSERT_TRUE(raw->obj().active_in_hierarchy());
    auto corners = raw->obj().get<engine::ui::rect_transform>()->screen_corners();
    int x0 = int(corners[0].x) + 2, y0 = int(corners[0].y) + 2, x1 = int(corners[2].x) - 2, y1 = int(corners[2].y) - 2;
    ASSERT_GT(x1 - x0, 20);
    ASSERT_GT(y1 - y0, 20);
    vec3 onscreen = screen.mean(x0, y0, x1, y1), drawn = view.mean(0, 0, view.w, view.h);
    EXPECT_LT(glm::length(onscreen - drawn), 0.06f) << "the knife view does not show the knife camera's picture";
    // And it is not simply the main view behind it.
    EXPECT_GT(screen.colours(), 400u);
}

// Faces turned from the camera are skipped, but not those of a mirrored model (its winding turns
// around with it) nor of a double-sided piece; a flat piece without that flag vanishes from behind.
TEST(culling, back_faces_are_skipped_except_mirrored_and_double_sided) {
    REQUIRE_DISPLAY();
    engine::manual_clock clock;
    engine::game g(engine::game_config{.seed = 3, .clock = &clock});
    engine::window_settings ws;
    ws.width = 160;
    ws.height = 90;
    ws.hidden = true;
    ws.vsync = false;
    gl_loaded = true;
    std::string err;
    std::unique_ptr<engine::window> w;
    {
        engine::game::scope sc(g);
        w = engine::window::open(g, ws, &err);
    }
    if (!w) GTEST_SKIP() << err;
    engine::game::scope sc(g);
    engine::object* cam = g.create("camera");
    cam->set_position({0, 0, -5});
    auto* c = cam->add<engine::camera>();
    c->clear = engine::clear_mode::solid_color;
    c->clear_color = {0, 0, 0, 1};
    // A quad in the XY plane whose outward side is -Z (toward the camera) or +Z (away).
    auto quad = [](bool toward) {
        engine::mesh_data d;
        d.positions = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
        d.normals.assign(4, {0, 0, toward ? -1.f : 1.f});
        d.indices = toward ? std::vector<uint32_t>{0, 1, 2, 0, 2, 3} : std::vector<uint32_t>{0, 2, 1, 0, 3, 2};
        return d;
    };
    struct row {
        const char* what;
        bool toward, mirrored, double_sided, seen;
    } rows[] = {
        {"facing the camera", true, false, false, true},
        {"facing away", false, false, false, false},
        {"facing away, double-sided", false, false, true, true},
        {"facing the camera, mirrored", true, true, false, true},
        {"facing away, mirrored", false, true, false, false},
    };
    engine::object* o = g.create("piece");
    auto* r = o->add<engine::mesh_renderer>();
    r->material().unlit = true;
    r->material().color = {1, 0, 0, 1};
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        r->set_mesh(quad(row.toward));
        r->material().double_sided = row.double_sided;
        o->set_local_scale({row.mirrored ? -1.f : 1.f, 1, 1});
        g.run_for(0.02);
        auto px = w->gfx().capture();
        size_t i = (size_t(45) * 160 + 80) * 3;
        EXPECT_EQ(px[i] > 128, row.seen) << int(px[i]);
    }
}

// ---- headless ------------------------------------------------------------------------------------

// Every solid drawn in a duel scene is closed and faces outward, and the open surfaces (ground,
// land) face up: with back faces skipped, a face turned the wrong way would be a hole.
struct solidcheck {
    size_t closedtriangles = 0, opentriangles = 0;
    std::vector<std::string> faults;

    void check(const engine::mesh_renderer& r) {
        const auto& d = r.mesh->data;
        const std::string who = r.obj().parent() ? r.obj().parent()->name() + "/" + r.obj().name() : r.obj().name();
        auto key = [](vec3 p) {
            return std::tuple<long, long, long>{std::lround(p.x * 1e4f), std::lround(p.y * 1e4f), std::lround(p.z * 1e4f)};
        };
        std::map<std::tuple<long, long, long>, int> ids;
        std::vector<int> vid(d.positions.size());
        for (size_t i = 0; i < d.positions.size(); ++i) vid[i] = ids.emplace(key(d.positions[i]), int(ids.size())).first->second;
        // Triangles that share a corner belong to one piece.
        std::vector<int> up(ids.size());
        for (size_t i = 0; i < up.size(); ++i) up[i] = int(i);
        std::function<int(int)> root = [&](int x) { return up[size_t(x)] == x ? x : up[size_t(x)] = root(up[size_t(x)]); };
        size_t tris = d.indices.size() / 3;
        for (size_t t = 0; t < tris; ++t)
            for (int k = 1; k < 3; ++k) up[size_t(root(vid[d.indices[3 * t + size_t(k)]]))] = root(vid[d.indices[3 * t]]);
        struct piece {
            double volume = 0;
            std::map<std::pair<int, int>, int> edges;  // directed, +1 each way
            std::vector<size_t> tris;
        };
        std::map<int, piece> pieces;
        for (size_t t = 0; t < tris; ++t) {
            int a = vid[d.indices[3 * t]], b = vid[d.indices[3 * t + 1]], c = vid[d.indices[3 * t + 2]];
            piece& p = pieces[root(a)];
            vec3 pa = d.positions[d.indices[3 * t]], pb = d.positions[d.indices[3 * t + 1]], pc = d.positions[d.indices[3 * t + 2]];
            p.volume += double(glm::dot(pa, glm::cross(pb, pc))) / 6.0;
            for (auto [u, v] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
                p.edges[{std::min(u, v), std::max(u, v)}] += u < v ? 1 : -1;
            }
            p.tris.push_back(t);
        }
        for (auto& [id, p] : pieces) {
            bool closed = true;
            for (auto& [e, n] : p.edges) closed = closed && n == 0;
            if (closed) {
                closedtriangles += p.tris.size();
                if (p.volume < -1e-9) faults.push_back(who + ": a piece of " + std::to_string(p.tris.size()) + " triangles faces inward");
            } else {
                opentriangles += p.tris.size();
                for (size_t t : p.tris) {
                    vec3 pa = d.positions[d.indices[3 * t]], pb = d.positions[d.indices[3 * t + 1]],
                         pc = d.positions[d.indices[3 * t + 2]];
                    vec3 n = glm::cross(pb - pa, pc - pa);
                    if (n.y <= 0) {
                        faults.push_back(who + ": an open surface faces down or sideways");
                        break;
                    }
                }
            }
        }
    }
};

TEST(dressedscene, every_solid_faces_outward_and_open_surfaces_face_up) {
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        duel_harness h;
        ASSERT_TRUE(h.pair(level));
        h.start_duel(level, 0, 10, 17);
        engine::game::scope s(h.a);
        solidcheck c;
        for (auto* r : h.a.find_all_of_type<engine::mesh_renderer>(true)) {
            auto& m = r->shared_material();
            if (!r->mesh || (m && (m->transparent || m->double_sided))) continue;
            c.check(*r);
        }
        for (auto& f : c.faults) ADD_FAILURE() << f;
        // The check is not empty: nearly everything drawn is a closed solid.
        EXPECT_GT(c.closedtriangles, 10000u);
        EXPECT_GT(c.closedtriangles, 2 * c.opentriangles);
    }
}

// Without a window the dressed duel runs as before: the map's plain boxes give way to a few
// batched meshes, the sun and the sky are set, each client decides its own view, and a thrown knife
// flies and lands.
TEST(dressedscene, a_headless_duel_is_dressed_and_still_runs) {
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        duel_harness h;
        ASSERT_TRUE(h.pair(level));
        h.start_duel(level, 1);
        h.run(0.5);
        engine::game::scope s(h.a);
        EXPECT_EQ(h.a.service<engine::renderer>(), nullptr);
        const torvane::leveldata* data = nullptr;
        std::string err;
        data = torvane::loadlevel(level == 1 ? "map1.json" : "map2.json", err);
        ASSERT_NE(data, nullptr) << err;
        for (auto& b : data->geometry) {
            engine::object* o = h.a.find(b.name);
            ASSERT_NE(o, nullptr) << b.name;
            EXPECT_NE(o->get<engine::collider>(), nullptr) << b.name;
            if (auto* r = o->get<engine::mesh_renderer>()) {
                EXPECT_FALSE(r->enabled()) << b.name;
            }
        }
        engine::object* root = h.a.find("mapvisuals");
        ASSERT_NE(root, nullptr);
        for (std::string batch :
             {"mapprops", "mapground", "mapland", "maplandfar", "mapscenery", "maphorizon"}) {
            size_t triangles = 0, parts = 0;
            for (auto* o : root->children())
                if (o->name().rfind(batch, 0) == 0 &&
                    (batch != "mapland" || o->name().rfind("maplandfar", 0) != 0))
                    if (auto* r = o->get<engine::mesh_renderer>()) {
                        triangles += r->mesh->data.triangle_count();
                        ++parts;
                    }
            EXPECT_GT(triangles, 100u) << batch;
            EXPECT_LE(parts, 8u) << batch;
        }
        auto& world = engine::render_world::of(h.a);
        int suns = 0;
        for (auto* l : world.lights)
            if (l->type == engine::light_type::directional && l->active_and_enabled()) {
                ++suns;
                EXPECT_TRUE(l->shadows);
                // Late afternoon: low in the sky.
                EXPECT_LT(-l->obj().forward().y, 0.45f);
                EXPECT_GT(-l->obj().forward().y, 0.15f);
            }
        EXPECT_EQ(suns, 1);
        EXPECT_TRUE(world.environment.fog);
        EXPECT_EQ(torvane::themeof(*data), level == 1 ? torvane::maptheme::meadow : torvane::maptheme::quarry);
        if (level == 2) {
            // The riding platforms carry their model.
            for (const char* p : {"platform0", "platform1"}) {
                engine::object* o = h.a.find(p);
                ASSERT_NE(o, nullptr);
                EXPECT_FALSE(o->children().empty()) << p;
            }
        }
        EXPECT_EQ(me(h.a)->obj().get<torvane::duellistview>()->local(), 1);

        torvane::player* thrower = me(h.a);
        thrower->command("shoot");
        engine::ref<torvane::knife> k;
        ASSERT_TRUE(h.run_until(
            [&] {
                k = h.a.find_of_type<torvane::knife>();
                return bool(k);
            },
            1));
        auto* v = thrower->obj().get<torvane::duellistview>();
        h.tick(2);
        EXPECT_FALSE(v->fpsknifeview->active_self()) << "the knife shows in the hand while it flies";
        ASSERT_TRUE(h.run_until([&] { return !k || k->targethit; }, 3)) << "the knife neither landed nor left";
        // Back in the hand after the reload.
        h.run(3);
        EXPECT_TRUE(v->fpsknife->active_self());
        EXPECT_TRUE(v->fpsknifeview->active_self());
    }
}

}  // namespace

