// The renderer in a real window under Xvfb with Mesa's software rasteriser.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "app/client/window_mode.h"
#include "engine/game.h"
#include "render/primitives.h"
#include "render/renderer.h"
#include "ui/ui_system.h"
#include "window/demo_scene.h"
#include "window/window.h"
#include "xvfb_display.h"

// Mesa's driver keeps allocations for the life of the process and is unloaded before the leak
// check runs, so its frames cannot even be named for a suppression. Leak checking of the engine's
// own code is done by the headless suites; this binary turns it off once a driver was loaded.
namespace {
bool gl_loaded = false;
}
extern "C" int __lsan_is_turned_off() { return gl_loaded ? 1 : 0; }

namespace {

using engine::vec3;
using engine::vec4;

struct rgb {
    int r, g, b;
};
[[maybe_unused]] std::ostream& operator<<(std::ostream& o, const rgb& c) {
    return o << "(" << c.r << "," << c.g << "," << c.b << ")";
}

class window_test : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        engine::game_config cfg;
        cfg.clock = &clock;
        cfg.seed = 7;
        g = std::make_unique<engine::game>(cfg);
    }
    void open(int w = 320, int h = 180) {
        engine::window_settings s;
        s.width = w;
        s.height = h;
        s.hidden = true;
        s.vsync = false;
        std::string err;
        gl_loaded = true;
        win = engine::window::open(*g, s, &err);
        if (!win) GTEST_SKIP() << err;
    }
    void TearDown() override {
        win.reset();
        g.reset();
    }
    std::vector<uint8_t> shot() {
        g->run_for(0.05);
        return win->gfx().capture();
    }
    rgb at(const std::vector<uint8_t>& px, int x, int y) const {
        size_t i = (size_t(y) * size_t(win->gfx().screen_width()) + size_t(x)) * 3;
        return {px[i], px[i + 1], px[i + 2]};
    }
    // An unlit coloured box: its pixels are exactly its colour.
    engine::object* flat_box(const char* name, vec3 pos, vec3 size, vec4 color, bool transparent = false) {
        engine::game::scope sc(*g);
        auto* o = g->create(name);
        o->set_local_position(pos);
        auto* r = o->add<engine::mesh_renderer>();
        r->set_mesh(engine::primitives::box(size));
        r->material().color = color;
        r->material().unlit = true;
        r->material().transparent = transparent;
        return o;
    }
    engine::camera* solid_camera(vec3 pos, vec3 look, vec4 clear) {
        engine::game::scope sc(*g);
        auto* o = g->create("camera");
        o->set_local_position(pos);
        o->look_at(look);
        auto* c = o->add<engine::camera>();
        c->clear = engine::clear_mode::solid_color;
        c->clear_color = clear;
        return c;
    }

    engine::manual_clock clock;
    std::unique_ptr<engine::game> g;
    std::unique_ptr<engine::window> win;
};

// Channels of two pictures of one size that differ by more than `tol`.
size_t channels_apart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tol = 1) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tol) ++n;
    return n;
}

::testing::AssertionResult near(rgb a, rgb b, int tol = 6) {
    if (std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " is not " << b;
}

TEST_F(window_test, demo_scenes_draw_pictures_that_differ) {
    open();
    auto scene = engine::build_demo_scene(*g, 0);
    auto a = shot();
    // Many distinct colours: sky, fog, lit and shadowed ground, HUD.
    std::set<int> colours;
    for (size_t i = 0; i < a.size(); i += 3 * 7) colours.insert(a[i] << 16 | a[i + 1] << 8 | a[i + 2]);
    EXPECT_GT(colours.size(), 200u);
    EXPECT_TRUE(scene->knife_view->drawn());

    // The other variant in a fresh game: a different view and light.
    win.reset();
    g = std::make_unique<engine::game>(engine::game_config{.seed = 7, .clock = &clock});
    open();
    engine::build_demo_scene(*g, 1);
    auto b = shot();
    ASSERT_EQ(a.size(), b.size());
    double diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff += std::abs(int(a[i]) - int(b[i]));
    EXPECT_GT(diff / double(a.size()), 20.0);
}

// A camera into a render texture: red box over the upper half, blue elsewhere. The read-back is
// bottom row first, so the last rows are red and the first blue.
TEST_F(window_test, render_texture_reads_back_the_cameras_picture_bottom_row_first) {
    open();
    auto rt = std::make_shared<engine::render_texture>(64, 32);
    auto* cam = solid_camera({0, 0, -5}, {0, 0, 0}, {0, 0, 1, 1});
    cam->target_texture = rt;
    cam->field_of_view = 60;
    flat_box("upper", {0, 2, 0}, {20, 4, 0.1f}, {1, 0, 0, 1});
    g->run_for(0.05);
    engine::game::scope sc(*g);
    auto px = rt->read_rgb();
    ASSERT_EQ(px.size(), size_t(64 * 32 * 3));
    auto pixel = [&](int x, int y) { return rgb{px[(y * 64 + x) * 3], px[(y * 64 + x) * 3 + 1], px[(y * 64 + x) * 3 + 2]}; };
    EXPECT_TRUE(near(pixel(32, 30), {255, 0, 0}));
    EXPECT_TRUE(near(pixel(32, 2), {0, 0, 255}));

    // The same picture through a 24-bit texture.
    engine::texture t(64, 32);
    t.read_pixels(*rt);
    EXPECT_EQ(t.rgb, px);
}

// The knife view: a raw image on the screen showing what the knife camera sees.
TEST_F(window_test, raw_image_shows_the_render_texture_of_a_camera) {
    open(320, 180);
    auto rt = std::make_shared<engine::render_texture>(128, 128);
    auto* knife_cam = solid_camera({0, 50, -5}, {0, 50, 0}, {0, 1, 0, 1});
    knife_cam->target_texture = rt;
    flat_box("seen", {0, 50, 0}, {0.5f, 0.5f, 0.1f}, {1, 0, 1, 1});  // magenta in the middle of green
    solid_camera({0, 0, -5}, {0, 0, 0}, {0.2f, 0.2f, 0.2f, 1})->depth = 1;
    engine::game::scope sc(*g);
    auto* hud = g->create("hud");
    hud->add<engine::ui::canvas>();
    auto* view = g->create("camimage", hud);
    auto* r = view->add<engine::ui::rect_transform>();
    r->anchor_min = r->anchor_max = {1, 0};
    r->pivot = {1, 0};
    r->size_delta = {540, 540};  // half the reference height: 90 pixels at 320x180
    auto* raw = view->add<engine::ui::raw_image>();
    raw->set_texture(rt);
    auto px = shot();
    EXPECT_TRUE(near(at(px, 320 - 45, 45), {255, 0, 255}));  // centre of the view
    EXPECT_TRUE(near(at(px, 320 - 85, 5), {0, 255, 0}));     // its corner: the knife camera's clear colour
    EXPECT_TRUE(near(at(px, 20, 150), {51, 51, 51}));        // outside: the main camera

    // Hidden view: only the main camera.
    view->set_active(false);
    px = shot();
    EXPECT_TRUE(near(at(px, 320 - 45, 45), {51, 51, 51}));
}

// The first frame that shows a picture uploads its texture; the elements drawn before it must
// keep their own (a screenshot is such a first frame for everything on screen).
TEST_F(window_test, a_first_frame_draws_each_new_picture_with_its_own_texture) {
    open(320, 180);
    solid_camera({0, 0, -5}, {0, 0, 0}, {0.2f, 0.2f, 0.2f, 1});
    engine::game::scope sc(*g);
    auto* hud = g->create("hud");
    hud->add<engine::ui::canvas>();
    auto solid = [](uint8_t r, uint8_t gg, uint8_t b) {
        auto t = std::make_shared<engine::texture>(4, 4);
        for (size_t i = 0; i < t->rgb.size(); i += 3) {
            t->rgb[i] = r;
            t->rgb[i + 1] = gg;
            t->rgb[i + 2] = b;
        }
        t->apply();
        return t;
    };
    const std::pair<float, std::shared_ptr<engine::texture>> pictures[] = {
        {0.25f, solid(255, 0, 0)}, {0.5f, solid(0, 255, 0)}, {0.75f, solid(0, 0, 255)}};
    for (auto& [x, tex] : pictures) {
        auto* o = g->create("picture", hud);
        auto* r = o->add<engine::ui::rect_transform>();
        r->anchor_min = r->anchor_max = {x, 0.5f};
        r->size_delta = {200, 200};
        o->add<engine::ui::raw_image>()->set_texture(tex);
    }
    // As the screenshot mode does: frames without drawing, then one drawn picture.
    win->gfx().drawing = false;
    clock.advance(1.0 / 60);
    g->frame();
    auto px = win->gfx().capture();
    EXPECT_TRUE(near(at(px, 80, 90), {255, 0, 0}));
    EXPECT_TRUE(near(at(px, 160, 90), {0, 255, 0}));
    EXPECT_TRUE(near(at(px, 240, 90), {0, 0, 255}));
}

TEST_F(window_test, transparent_objects_blend_over_opaque_ones_whatever_their_order) {
    open();
    solid_camera({0, 0, -5}, {0, 0, 0}, {0, 0, 0, 1});
    // Created first and nearer: still drawn after the opaque box behind it.
    auto* glass = flat_box("glass", {0, 0, -1}, {1, 1, 1}, {0, 1, 0, 0.5f}, true);
    auto& quad = glass->get<engine::mesh_renderer>()->mesh->data;
    quad.indices.resize(6);  // one face of the box: a single layer of glass
    flat_box("wall", {0, 0, 1}, {30, 30, 0.1f}, {1, 0, 0, 1});
    auto px = shot();
    EXPECT_TRUE(near(at(px, 160, 90), {128, 128, 0}, 8));
    EXPECT_TRUE(near(at(px, 10, 10), {255, 0, 0}));
}

// A mesh rebuilt every frame (the trail) shows its new vertex colours after mark_dirty().
TEST_F(window_test, rebuilt_mesh_is_uploaded_again_after_mark_dirty) {
    open();
    solid_camera({0, 0, -5}, {0, 0, 0}, {0, 0, 0, 1});
    auto* o = flat_box("trail", {0, 0, 0}, {3, 3, 0.1f}, {1, 1, 1, 1});
    auto m = o->get<engine::mesh_renderer>()->mesh;
    m->data.colors.assign(m->data.positions.size(), vec4{0, 0, 1, 1});
    m->mark_dirty();
    EXPECT_TRUE(near(at(shot(), 160, 90), {0, 0, 255}));
    m->data.colors.assign(m->data.positions.size(), vec4{1, 1, 0, 1});
    EXPECT_TRUE(near(at(shot(), 160, 90), {0, 0, 255}));  // not marked: the old upload stays
    m->mark_dirty();
    EXPECT_TRUE(near(at(shot(), 160, 90), {255, 255, 0}));
    // Indices past the vertices are refused rather than read out of bounds.
    m->data.indices.push_back(100000);
    m->data.indices.push_back(0);
    m->data.indices.push_back(1);
    m->mark_dirty();
    EXPECT_TRUE(near(at(shot(), 160, 90), {0, 0, 0}));
}

TEST_F(window_test, lit_scene_has_shadows_and_fog) {
    open();
    engine::game::scope sc(*g);
    auto& env = engine::render_world::of(*g).environment;
    env.fog_color = {1, 0, 1};
    env.fog_density = 0.05f;
    auto* sun = g->create("sun");
    sun->set_local_euler_angles({40, 0, 0});  // light travelling forward and down
    sun->add<engine::light>();
    auto* ground = g->create("ground");
    ground->add<engine::mesh_renderer>()->set_mesh(engine::primitives::box({200, 0.2f, 200}, {0.8f, 0.8f, 0.8f, 1}));
    auto* post = g->create("post");
    post->set_local_position({0, 2, 0});
    post->add<engine::mesh_renderer>()->set_mesh(engine::primitives::box({1, 4, 1}));
    auto* cam = solid_camera({0, 12, -0.01f}, {0, 0, 0}, {0, 0, 0, 1});  // straight down
    cam->field_of_view = 60;
    auto px = shot();
    // The shadow falls forward (+z, the top of the picture); the ground behind the post is lit.
    rgb shade = at(px, 160, 90 + 35), lit = at(px, 160, 90 - 35);
    EXPECT_LT(shade.r + shade.g + shade.b + 60, lit.r + lit.g + lit.b);
    // Far away the fog colour takes over.
    cam->obj().set_local_position({0, 3, -90});
    cam->obj().look_at({0, 0, 200});
    px = shot();
    rgb far = at(px, 160, 80);
    EXPECT_GT(far.r, 200);
    EXPECT_LT(far.g, 60);
    EXPECT_GT(far.b, 200);
}

// A chequered floor of 40 x 40 tiles with posts on it, under a sun with shadows and fog, seen
// across it so that part of the floor is off screen and part beyond the shadow map's box. The
// floor is one mesh (`one_mesh`) or one mesh per 4 x 4 tiles.
void build_lit_floor(engine::game& g, bool one_mesh, bool floor_casts = true) {
    engine::game::scope sc(g);
    auto& env = engine::render_world::of(g).environment;
    env.fog_color = {0.6f, 0.7f, 0.8f};
    env.fog_density = 0.02f;
    auto* sun = g.create("sun");
    sun->set_local_euler_angles({50, 30, 0});
    sun->add<engine::light>();
    engine::mesh_data whole;
    std::vector<engine::mesh_data> blocks(100);
    for (int x = 0; x < 40; ++x)
        for (int z = 0; z < 40; ++z) {
            vec4 colour = (x + z) % 2 ? vec4{0.9f, 0.85f, 0.7f, 1} : vec4{0.3f, 0.5f, 0.3f, 1};
            engine::mesh_data tile = engine::primitives::box({2, 0.2f, 2}, colour);
            for (auto& p : tile.positions) p += vec3{float(x) * 2 - 39, 0, float(z) * 2 - 39};
            for (auto* into : {&whole, &blocks[size_t(x / 4 * 10 + z / 4)]}) {
                auto base = uint32_t(into->positions.size());
                into->positions.insert(into->positions.end(), tile.positions.begin(), tile.positions.end());
                into->normals.insert(into->normals.end(), tile.normals.begin(), tile.normals.end());
                into->colors.insert(into->colors.end(), tile.colors.begin(), tile.colors.end());
                for (uint32_t i : tile.indices) into->indices.push_back(base + i);
            }
        }
    if (one_mesh) {
        auto* r = g.create("floor")->add<engine::mesh_renderer>();
        r->set_mesh(std::move(whole));
        r->cast_shadows = floor_casts;
    } else {
        for (auto& b : blocks) {
            auto* r = g.create("floorblock")->add<engine::mesh_renderer>();
            r->set_mesh(std::move(b));
            r->cast_shadows = floor_casts;
        }
    }
    for (float z : {-20.f, -8.f, 4.f, 30.f}) {
        auto* post = g.create("post");
        post->set_local_position({z * 0.3f, 2, z});
        post->add<engine::mesh_renderer>()->set_mesh(engine::primitives::box({1, 4, 1}));
    }
}

// A large mesh is drawn piece by piece (skipping pieces off screen, and the shadow fetch outside
// the shadow map's box): the picture is the same as from the same triangles in small meshes.
TEST_F(window_test, a_large_mesh_drawn_in_pieces_looks_as_the_same_triangles_in_small_meshes) {
    std::vector<uint8_t> pictures[2];
    int draws[2] = {0, 0};
    for (int one = 0; one < 2; ++one) {
        win.reset();
        g = std::make_unique<engine::game>(engine::game_config{.seed = 7, .clock = &clock});
        open();
        if (!win) return;
        build_lit_floor(*g, one == 1);
        auto* cam = solid_camera({-6, 5, -36}, {4, 0, 0}, {0, 0, 0, 1});
        cam->clear = engine::clear_mode::sky;
        pictures[one] = shot();
        draws[one] = win->gfx().stats().draw_calls;
    }
    ASSERT_EQ(pictures[0].size(), pictures[1].size());
    EXPECT_EQ(channels_apart(pictures[0], pictures[1]), 0u);
    // The floor and its shadows are there: both tile colours and shade on the pale ones.
    std::set<int> reds;
    for (size_t i = 0; i < pictures[1].size(); i += 3) reds.insert(pictures[1][i] / 16);
    EXPECT_GE(reds.size(), 4u);
    // The whole mesh really was split: more than one draw for the floor besides the posts and sky.
    EXPECT_GT(draws[1], 4 + 1 + 1);
}

// A point light reaches only what lies within its range, so each draw takes just the lights that
// reach it (and none at all skips the lights' loop). A light far off, listed before the near one,
// changes no pixel; the near one lights the part of the floor within its reach, piece-split floor
// included, and nothing beyond.
TEST_F(window_test, a_point_light_lights_what_it_reaches_and_a_far_one_changes_nothing) {
    enum lights_in { none, near_only, far_and_near };
    std::vector<uint8_t> pictures[3];
    std::vector<std::pair<int, int>> ring;
    for (int k = none; k <= far_and_near; ++k) {
        win.reset();
        g = std::make_unique<engine::game>(engine::game_config{.seed = 7, .clock = &clock});
        open();
        if (!win) return;
        build_lit_floor(*g, true);
        {
            engine::game::scope sc(*g);
            auto point = [&](vec3 at, vec3 colour) {
                auto* l = g->create("lamp")->add<engine::light>();
                l->obj().set_local_position(at);
                l->type = engine::light_type::point;
                l->color = colour;
                l->intensity = 4;
                l->range = 6;
            };
            if (k == far_and_near) point({300, 2, 300}, {0, 0, 1});
            if (k != none) point({-12, 1, -20}, {1, 0.4f, 0.1f});
        }
        auto* cam = solid_camera({-6, 5, -36}, {-12, 0, -20}, {0, 0, 0, 1});
        cam->clear = engine::clear_mode::sky;
        pictures[k] = shot();
        if (k == none)
            // Points of the floor 2.5 units from the lamp, in several pieces of the floor whose
            // centres lie beyond the lamp's reach.
            for (int a = 0; a < 12; ++a) {
                float t = float(a) * 3.14159265f / 6;
                vec3 s = cam->world_to_screen_point({-12 + 2.5f * std::cos(t), 0.1f, -20 + 2.5f * std::sin(t)});
                if (s.z > 0 && s.x >= 0 && s.y >= 0 && s.x < 320 && s.y < 180) ring.push_back({int(s.x), int(s.y)});
            }
    }
    ASSERT_EQ(pictures[none].size(), pictures[near_only].size());
    ASSERT_GE(ring.size(), 8u);
    for (auto [x, y] : ring) {
        size_t i = (size_t(y) * 320 + size_t(x)) * 3;
        EXPECT_GT(int(pictures[near_only][i]), int(pictures[none][i]) + 3) << "floor at " << x << "," << y;
    }
    EXPECT_EQ(pictures[near_only], pictures[far_and_near]);
    // Near the lamp the floor and the post take its light; well beyond its range nothing changed.
    const int w = win->gfx().screen_width(), h = win->gfx().screen_height();
    size_t lit = 0, changed_far = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
            int d = std::abs(int(pictures[near_only][i]) - int(pictures[none][i])) +
                    std::abs(int(pictures[near_only][i + 2]) - int(pictures[none][i + 2]));
            if (d > 6) ++lit;
            if (d > 0 && y < h / 6) ++changed_far;  // rows bottom first: the floor 9+ units from the lamp
        }
    EXPECT_GT(lit, size_t(w * h / 50));
    EXPECT_EQ(changed_far, 0u);
}

// The shadow map holds only its casters, so a piece of a floor that casts nothing, on which no
// caster lies between it and the sun, reads nothing but lit texels: it skips the lookup. The
// floor looks the same as when it casts too (then every piece of it is under a caster, its own).
TEST_F(window_test, pieces_no_caster_can_shade_skip_the_shadow_lookup_and_look_the_same) {
    std::vector<uint8_t> pictures[2];
    int fetches[2] = {0, 0};
    for (int casts = 0; casts < 2; ++casts) {
        win.reset();
        g = std::make_unique<engine::game>(engine::game_config{.seed = 7, .clock = &clock});
        open();
        if (!win) return;
        build_lit_floor(*g, false, casts == 1);
        auto* cam = solid_camera({-6, 5, -36}, {4, 0, 0}, {0, 0, 0, 1});
        cam->clear = engine::clear_mode::sky;
        pictures[casts] = shot();
        fetches[casts] = win->gfx().stats().shadow_fetch_draws;
    }
    ASSERT_EQ(pictures[0].size(), pictures[1].size());
    EXPECT_EQ(channels_apart(pictures[0], pictures[1]), 0u);
    EXPECT_LT(fetches[0], fetches[1] - 10) << "the blocks no post shades still look the map up";
    EXPECT_GT(fetches[0], 4) << "the blocks the posts shade skip the map";
}

// Casters that have not moved for a while are kept in a grid over the light's view, and each
// triangle of a large receiver that none of them can shade skips the lookup. The picture is the
// same as with every reached piece looking the map up whole: with the posts standing, after one
// of them has moved (it leaves the grid while it moves, and the grid is built again without it),
// and after one more is put up (it joins the grid at once).
TEST_F(window_test, triangles_no_settled_caster_can_shade_skip_the_lookup_and_look_the_same) {
    struct step {
        const char* what;
        bool move_a_post, put_up_a_post;
    };
    for (const step& s : {step{"posts standing", false, false}, step{"a post moved", true, false},
                          step{"a post put up later", false, true}}) {
        SCOPED_TRACE(s.what);
        std::vector<uint8_t> pictures[2];
        int fetched[2] = {0, 0};
        for (int exact = 0; exact < 2; ++exact) {
            win.reset();
            g = std::make_unique<engine::game>(engine::game_config{.seed = 7, .clock = &clock});
            open();
            if (!win) return;
            win->gfx().exact_shadow_reach = exact == 1;
            build_lit_floor(*g, true, false);
            auto* cam = solid_camera({-6, 5, -36}, {4, 0, 0}, {0, 0, 0, 1});
            cam->clear = engine::clear_mode::sky;
            if (s.put_up_a_post) {
                g->run_for(0.1);
                engine::game::scope sc(*g);
                auto* post = g->create("newpost");
                post->set_local_position({1, 2.5f, -14});
                post->add<engine::mesh_renderer>()->set_mesh(engine::primitives::box({1.2f, 5, 1.2f}));
            }
            if (s.move_a_post) {
                g->run_for(0.1);
                engine::object* post = g->find("post");
                ASSERT_NE(post, nullptr);
                // A few frames on the way, then standing where it ended.
                for (int i = 1; i <= 5; ++i) {
                    post->set_local_position(vec3{-6, 2, -20} + vec3{1.5f, 0, 3} * float(i));
                    g->frame();
                }
            }
            pictures[exact] = shot();
            fetched[exact] = win->gfx().stats().shadow_fetch_triangles;
        }
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        EXPECT_EQ(channels_apart(pictures[0], pictures[1]), 0u);
        // A moving caster is tested by its disc: the pieces it reaches look the map up whole.
        if (s.move_a_post || s.put_up_a_post)
            EXPECT_LT(fetched[1], fetched[0]);
        else
            EXPECT_LT(fetched[1] * 2, fetched[0]) << "most of the floor lies where no post can shade it";
        EXPECT_GT(fetched[1], 0) << "the floor under the posts' shadows still looks the map up";
    }
}

// Aiming turns the view a little every frame: the shadow map's box stays where it is, so the map
// of the still casters is kept rather than drawn again each frame; a long way off it follows.
TEST_F(window_test, a_small_turn_of_the_view_keeps_the_shadow_map) {
    open();
    build_lit_floor(*g, true);
    auto* cam = solid_camera({0, 2, -30}, {0, 1, 0}, {0, 0, 0, 1});
    g->run_for(0.2);
    auto& r = win->gfx();
    const uint64_t settled = r.stats().shadow_redraws;
    vec3 start = cam->obj().local_euler_angles();
    for (int i = 1; i <= 20; ++i) {
        cam->obj().set_local_euler_angles(start + vec3{0, 0.1f * float(i), 0});
        g->frame();
    }
    // Two degrees in twenty frames: a step of the box along each axis at most.
    EXPECT_LE(r.stats().shadow_redraws - settled, 3u);
    cam->obj().set_local_position({0, 2, 10});
    g->frame();
    EXPECT_GT(r.stats().shadow_redraws - settled, 0u);
}

// With the parts measured, every part of a frame that has them is charged some CPU time, and the
// picture stays the same.
TEST_F(window_test, measured_parts_of_a_frame_are_charged_and_leave_the_picture_alone) {
    open();
    build_lit_floor(*g, true);
    solid_camera({-6, 5, -36}, {4, 0, 0}, {0, 0, 0, 1})->clear = engine::clear_mode::sky;
    auto& r = win->gfx();
    r.add_overlay([](engine::draw_list& l, int w, int h) {
        l.use(nullptr);
        const engine::vec2 p[4] = {{0, 0}, {float(w) / 2, 0}, {float(w) / 2, float(h) / 2}, {0, float(h) / 2}};
        const engine::vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        l.add_quad(p, uv, {1, 0, 0, 0.5f});
    });
    auto plain = shot();
    r.measure_parts = true;
    auto measured = shot();
    EXPECT_EQ(plain, measured);
    for (double seconds : r.stats().part_cpu_seconds) EXPECT_GT(seconds, 0.0);
}

// A scene whose backdrop closes the horizon up to 40 degrees (seen from within 20 units of the
// origin, at most 10 high, from no farther than 150) spares the sky only when the camera's whole
// view lies under that from such a place; the picture is then cleared to the fog's colour and
// what lies wholly beyond the fog's reach is left out with the sky.
TEST_F(window_test, the_sky_is_left_out_only_where_the_backdrop_hides_all_of_it) {
    open(320, 180);
    engine::game::scope sc(*g);
    auto& env = engine::render_world::of(*g).environment;
    env.sky_zenith = env.sky_horizon = env.ground_color = {0, 1, 0};
    env.sun_disc = false;
    env.fog_color = {1, 0, 1};
    env.fog_density = 0.05f;  // less than 1/512 of a colour is left from 50 on
    flat_box("near", {0, 0, 12}, {8, 2, 1}, {0.2f, 0.3f, 0.9f, 1});
    flat_box("far", {0, 0, 70}, {30, 30, 1}, {0.9f, 0.9f, 0.2f, 1});  // wholly beyond the fog
    auto* cam = solid_camera({0, 2, 0}, {0, 2, 1}, {0, 0, 0, 1});
    cam->clear = engine::clear_mode::sky;
    cam->field_of_view = 60;
    cam->far_clip = 400;
    struct ask {
        const char* what;
        vec3 at, angles;  // euler degrees; negative x looks up
        float far = 400;
        bool fog = true, backdrop = true, hidden = false;
    };
    const ask cases[] = {
        {"level view inside the reach", {0, 2, 0}, {0, 0, 0}, 400, true, true, true},
        {"a little up, the top at 35 degrees", {0, 2, 0}, {-5, 0, 0}, 400, true, true, true},
        {"turned aside and a little down", {15, 9, 5}, {10, 70, 0}, 400, true, true, true},
        {"up until the top is at 45 degrees", {0, 2, 0}, {-15, 0, 0}},
        {"straight up", {0, 2, 0}, {-90, 0, 0}},
        {"rolled on its side: the wide side upright", {0, 2, 0}, {0, 0, 90}},
        {"outside the reach", {25, 2, 0}, {0, 0, 0}},
        {"higher than the promise", {0, 12, 0}, {0, 0, 0}},
        {"the far plane before the backdrop", {0, 2, 0}, {0, 0, 0}, 150},
        {"no fog", {0, 2, 0}, {0, 0, 0}, 400, false},
        {"no backdrop", {0, 2, 0}, {0, 0, 0}, 400, true, false},
    };
    auto& r = win->gfx();
    for (const ask& c : cases) {
        SCOPED_TRACE(c.what);
        env.fog = c.fog;
        env.horizon_reach = c.backdrop ? 20 : 0;
        env.horizon_height = 10;
        env.horizon_elevation = 40;
        env.horizon_distance = 150;
        cam->far_clip = c.far;
        cam->obj().set_local_position(c.at);
        cam->obj().set_local_euler_angles(c.angles);
        const uint64_t hidden = r.stats().skies_hidden;
        auto px = shot();
        EXPECT_EQ(r.stats().skies_hidden > hidden, c.hidden);
        int green = 0;
        for (size_t i = 0; i + 2 < px.size(); i += 3)
            green += px[i] < 40 && px[i + 1] > 200 && px[i + 2] < 40;
        if (c.hidden) {
            EXPECT_EQ(green, 0) << "the sky was drawn";
            // At most the near box: neither the sky nor the box the fog has taken.
            EXPECT_LE(r.stats().draw_calls, 1) << "what the fog has taken was drawn";
            EXPECT_TRUE(near(at(px, 160, 175), {255, 0, 255}, 1)) << "not cleared to the fog's colour";
        } else if (c.fog && c.angles.x == 0 && c.angles.z == 0) {
            EXPECT_GT(green, 1000) << "no sky";
        }
    }
}

TEST_F(window_test, screenshot_mode_writes_a_png_of_the_requested_size) {
    gl_loaded = true;
    g->register_scene(4, [](engine::game& gg) { engine::build_demo_scene(gg, 0); });
    auto path = std::filesystem::temp_directory_path() / ("torvane-shot-" + std::to_string(getpid()) + ".png");
    screenshot_options o;
    o.path = path.string();
    o.scene = 4;
    o.after = 0.5;
    o.width = 200;
    o.height = 120;
    ASSERT_EQ(run_screenshot(*g, o), 0);
    EXPECT_NEAR(g->time(), 0.5, 0.05);
    cairo_surface_t* s = cairo_image_surface_create_from_png(o.path.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), 200);
    EXPECT_EQ(cairo_image_surface_get_height(s), 120);
    cairo_surface_flush(s);
    auto* data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s));
    std::set<uint32_t> colours(data, data + 200 * 120);
    EXPECT_GT(colours.size(), 100u);
    cairo_surface_destroy(s);
    std::filesystem::remove(path);

    o.path = "/nonexistent-dir/x.png";
    EXPECT_NE(run_screenshot(*g, o), 0);
}

TEST(window_mode, parses_sizes) {
    struct c {
        const char* text;
        bool ok;
        int w, h;
    } cases[] = {{"1280x720", true, 1280, 720}, {"1x1", true, 1, 1},  {"8192x8192", true, 8192, 8192},
                 {"8193x10", false, 0, 0},      {"0x10", false, 0, 0}, {"x10", false, 0, 0},
                 {"10x", false, 0, 0},          {"-5x10", false, 0, 0}, {"10x10x10", false, 0, 0},
                 {"99999999999x1", false, 0, 0}};
    for (auto& k : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(parse_size(k.text, w, h), k.ok) << k.text;
        if (k.ok) {
            EXPECT_EQ(std::pair(w, h), std::pair(k.w, k.h)) << k.text;
        }
    }
}

}  // namespace
