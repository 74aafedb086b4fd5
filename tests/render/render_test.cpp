// Render components without a window: they keep their state and nothing draws.
#include <gtest/gtest.h>

#include "engine/game.h"
#include "render/components.h"
#include "render/primitives.h"

namespace {

using engine::vec2;
using engine::vec3;

// Fixture for a game with no window, whose time comes from a manual clock that run_for() moves on.
// Member order matters: the game holds a pointer to the clock, so the clock is declared first and
// outlives it, and the scope is declared last so that it ends before the game is destroyed.
struct headless : ::testing::Test {
    engine::manual_clock clock;
    engine::game g{engine::game_config{.seed = 3, .clock = &clock}};
    engine::game::scope sc{g};
};

TEST_F(headless, particle_burst_emits_once_and_dies_out_loop_keeps_its_rate) {
    auto* o = g.create("burst");
    auto* burst = o->add<engine::particle_system>();
    burst->burst_count = 25;
    burst->start_lifetime = 0.5f;
    // Leaves the explicit play() below as the only start, so the count of 25 comes from one burst.
    burst->play_on_awake = false;
    burst->play();
    EXPECT_EQ(burst->particles().size(), 25u);
    g.run_for(0.3);
    EXPECT_EQ(burst->particles().size(), 25u);  // lifetimes are 0.35..0.5 s
    // 0.6 s in total, past the longest lifetime of 0.5 s.
    g.run_for(0.3);
    EXPECT_TRUE(burst->particles().empty());
    g.run_for(0.5);  // past the system's duration
    EXPECT_FALSE(burst->is_alive());

    auto* loop = g.create("loop")->add<engine::particle_system>();
    loop->looping = true;
    loop->rate = 50;
    // Longer than the whole test, so no particle expires and the count is simply rate times time:
    // 50 after one second, give or take frame rounding.
    loop->start_lifetime = 10;
    loop->play();
    g.run_for(1.0);
    EXPECT_NEAR(double(loop->particles().size()), 50.0, 2.0);
    loop->max_particles = 60;
    // Another second at this rate would bring about 100 particles; the cap holds them at 60.
    g.run_for(1.0);
    EXPECT_EQ(loop->particles().size(), 60u);
    // With true, the living particles go at once instead of lasting out their 10 s.
    loop->stop(true);
    EXPECT_TRUE(loop->particles().empty());
}

TEST_F(headless, camera_maps_world_points_to_screen_pixels_and_back) {
    // No window sets the screen size here, so the test does; the expected centre is half of it,
    // 640 by 360.
    g.device().screen_width = 1280;
    g.device().screen_height = 720;
    auto* o = g.create("cam");
    o->set_local_position({0, 1, -10});
    auto* c = o->add<engine::camera>();
    c->field_of_view = 60;
    // Right of the camera is +X on the right of the screen, up is up.
    vec3 centre = c->world_to_screen_point({0, 1, 0});
    EXPECT_NEAR(centre.x, 640, 0.01);
    EXPECT_NEAR(centre.y, 360, 0.01);
    // z is the distance in front of the camera, from -10 to 0.
    EXPECT_NEAR(centre.z, 10, 0.01);
    vec3 right = c->world_to_screen_point({2, 3, 0});
    EXPECT_GT(right.x, 640);
    EXPECT_GT(right.y, 360);
    vec3 dir = c->screen_point_to_direction({right.x, right.y});
    // The point {2, 3, 0} less the camera's position {0, 1, -10}. Both vectors have unit length,
    // so a dot product of 1 means the same direction.
    vec3 expect = glm::normalize(vec3{2, 2, 10});
    EXPECT_NEAR(glm::dot(dir, expect), 1.0, 1e-4);
    // With a target, the target's shape counts.
    c->target_texture = std::make_shared<engine::render_texture>(100, 50);
    // 100 / 50, not the screen's 1280 / 720.
    EXPECT_FLOAT_EQ(c->aspect(), 2.f);
}

TEST_F(headless, a_renderers_own_material_leaves_the_shared_one_alone) {
    auto shared = std::make_shared<engine::material>();
    shared->set_color("_MainColor", {0.5f, 0.5f, 0.5f, 1});
    shared->set_float("_Coat", 0.7f);
    auto* a = g.create("a")->add<engine::mesh_renderer>();
    auto* b = g.create("b")->add<engine::mesh_renderer>();
    a->set_shared_material(shared);
    b->set_shared_material(shared);
    // Asking for material() gives this renderer its own copy, so the writes miss the shared one
    // that b still uses.
    a->material().set_color("_MainColor", {0, 0, 0, 1});
    a->material().set_float("_Coat", 0);
    EXPECT_EQ(a->material().get_color("_MainColor"), (engine::vec4{0, 0, 0, 1}));
    EXPECT_EQ(b->shared_material()->get_color("_MainColor"), (engine::vec4{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_FLOAT_EQ(b->shared_material()->get_float("_Coat"), 0.7f);
    EXPECT_EQ(&a->material(), &a->material());  // copied once
}

TEST_F(headless, without_a_window_frames_run_and_read_backs_are_black) {
    auto* o = g.create("cam");
    auto* c = o->add<engine::camera>();
    c->target_texture = std::make_shared<engine::render_texture>(8, 4);
    auto* r = g.create("box")->add<engine::mesh_renderer>();
    r->set_mesh(engine::primitives::box({1, 1, 1}));
    g.run_for(0.1);
    c->render();
    auto px = c->target_texture->read_rgb();
    // Three bytes per pixel, 96 zeros in all: the read-back keeps its full size though nothing was
    // drawn.
    EXPECT_EQ(px, std::vector<uint8_t>(8 * 4 * 3, 0));
    EXPECT_FALSE(c->target_texture->drawn());
    // Destroyed components leave the world.
    engine::destroy(o);
    // Lets frames pass before the check, which therefore does not require destroy() to remove the
    // camera immediately.
    g.run_for(0.02);
    EXPECT_TRUE(engine::render_world::of(g).cameras.empty());
}

}  // namespace
