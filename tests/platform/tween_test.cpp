/*
 * Checks the easing curves as plain functions, then runs tweens inside a game whose clock moves
 * only when a test advances it. Each tween test starts a tween on an object, a component or the
 * address of a float, steps whole frames, and reads back the driven value, the callback count or
 * the live count. The game scope opened first in these tests stays in force while the static tween
 * calls run.
 */
#include <gtest/gtest.h>

#include "engine/game.h"

namespace {

using engine::ease;
using engine::game;

TEST(ease, every_easing_starts_at_zero_and_ends_at_one) {
    for (ease e : {ease::out_quad, ease::linear, ease::in_sine, ease::out_sine, ease::in_out_sine, ease::out_back,
                   ease::in_quad, ease::in_out_quad}) {
        EXPECT_NEAR(engine::apply_ease(e, 0.f), 0.f, 1e-6f) << static_cast<int>(e);
        EXPECT_NEAR(engine::apply_ease(e, 1.f), 1.f, 1e-6f) << static_cast<int>(e);
    }
}

// For example, in_quad gives 0.5 * 0.5 = 0.25 and out_quad mirrors it as 1 - 0.25 = 0.75.
TEST(ease, midpoints_have_their_shape) {
    struct row {
        ease e;
        float at_half;
    } rows[] = {
        {ease::linear, 0.5f},        {ease::out_quad, 0.75f},    {ease::in_quad, 0.25f},
        {ease::in_out_sine, 0.5f},   {ease::in_sine, 0.29289f},  {ease::out_sine, 0.70711f},
        {ease::in_out_quad, 0.5f},
    };
    for (auto r : rows) EXPECT_NEAR(engine::apply_ease(r.e, 0.5f), r.at_half, 1e-4f) << static_cast<int>(r.e);
    // out_back overshoots before it settles.
    float peak = 0;
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, engine::apply_ease(ease::out_back, i / 100.f));
    EXPECT_GT(peak, 1.05f);
}

struct tweening : ::testing::Test {
    // Declared before the game, which keeps its address, so the clock is also destroyed after it.
    engine::manual_clock clock;
    game g{{.clock = &clock}};
    void frames(int n, double dt = 0.01) {
        for (int i = 0; i < n; ++i) {
            // Time moves before the frame runs, so n frames cover n * dt seconds, the first one
            // included.
            clock.advance(dt);
            g.frame();
        }
    }
};

TEST_F(tweening, move_reaches_its_end_and_calls_back_once) {
    game::scope s(g);
    auto* o = g.create("o");
    int done = 0;
    engine::tweens::move(o, {10, 0, 0}, 0.5f).set_ease(ease::linear).on_complete([&] { ++done; });
    frames(25);
    EXPECT_NEAR(o->position().x, 5.f, 1e-3f);
    // 51 frames make 0.51 s, one frame past the 0.5 s end, so rounding in the summed steps cannot
    // leave the tween short.
    frames(26);
    EXPECT_FLOAT_EQ(o->position().x, 10.f);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(engine::tweens::is_tweening(o));
}

TEST_F(tweening, by_speed_the_duration_follows_the_distance) {
    game::scope s(g);
    auto* o = g.create("o");
    // The speed replaces the 99 s given to move: 8 units at 4 per second take 2 s.
    auto& t = engine::tweens::move(o, {0, 0, 8}, 99.f).set_speed(4.f);
    EXPECT_FLOAT_EQ(t.duration(), 2.f);
}

TEST_F(tweening, ping_pong_goes_there_and_back_then_completes) {
    game::scope s(g);
    float v = -1;
    int done = 0;
    engine::tweens::value(&v, 0.f, 1.f, 0.1f, [&](float x) { v = x; })
        .set_ease(ease::linear)
        .set_loop_ping_pong(1)
        .on_complete([&] { ++done; });
    // Ten frames finish only the outward leg of 0.1 s; the callback waits for the way back.
    frames(10);
    EXPECT_NEAR(v, 1.f, 1e-4f);
    EXPECT_EQ(done, 0);
    frames(5);
    EXPECT_NEAR(v, 0.5f, 0.02f);
    frames(6);
    EXPECT_NEAR(v, 0.f, 1e-4f);
    EXPECT_EQ(done, 1);
}

TEST_F(tweening, endless_restart_never_completes_and_stop_by_target_ends_it) {
    game::scope s(g);
    float v = 0;
    bool done = false;
    engine::tweens::value(&v, 0.f, 1.f, 0.1f, [&](float x) { v = x; })
        .set_ease(ease::linear)
        .set_loop_restart()
        .on_complete([&] { done = true; });
    // 1.05 s is ten full cycles of 0.1 s and half of another, hence 0.5.
    frames(105);
    EXPECT_NEAR(v, 0.5f, 0.02f) << "restarted from the start each cycle";
    EXPECT_TRUE(engine::tweens::is_tweening(&v));
    engine::tweens::stop(&v);
    EXPECT_FALSE(engine::tweens::is_tweening(&v));
    frames(20);
    EXPECT_FALSE(done) << "a stopped tween does not call back";
}

TEST_F(tweening, a_destroyed_target_ends_its_tweens) {
    game::scope s(g);
    auto* o = g.create("o");
    engine::tweens::scale(o, {2, 2, 2}, 1.f);
    EXPECT_EQ(g.tweens().live_count(), 1u);
    engine::destroy(o);
    // One frame is far short of the 1 s duration, so only the destruction can have ended the
    // tween.
    frames(1);
    EXPECT_EQ(g.tweens().live_count(), 0u);
}

// A tween driving a component (an image's fade, a sound's volume) ends with the component's
// object, so its setter never reaches the freed component.
TEST_F(tweening, a_tween_of_a_destroyed_component_ends_with_it) {
    game::scope s(g);
    struct dial : engine::component {
        float value = 0;
    };
    auto* d = g.create("o")->add<dial>();
    engine::tweens::value(d, 0.f, 1.f, 1.f, [d](float x) { d->value = x; });
    frames(10);
    EXPECT_GT(d->value, 0.f);
    engine::destroy(&d->obj());
    frames(10);
    EXPECT_EQ(g.tweens().live_count(), 0u);
}

TEST_F(tweening, full_turn_rotation_follows_the_angle_values) {
    game::scope s(g);
    auto* o = g.create("o");
    // 0 and 360 degrees are the same orientation, so blending orientations would show no turn;
    // blending the angles passes through 180.
    engine::tweens::rotate_local(o, {0, 360, 0}, 1.f).set_ease(ease::linear);
    frames(50);
    EXPECT_NEAR(o->local_euler_angles().y, 180.f, 0.5f) << "half way through a full turn";
}

}  // namespace
