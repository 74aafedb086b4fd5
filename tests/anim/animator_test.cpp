// The animator on a headless game: poses at clip times, loops and clips played once, cross-fades.
#include <gtest/gtest.h>

#include "anim/animator.h"
#include "engine/game.h"

namespace {

using engine::anim_clip;
using engine::anim_key;

// The arm's rotation about X in degrees, (-180, 180].
float pitch_of(const engine::object* o) {
    // Turns the forward axis and reads the angle from where it points. A positive turn about X
    // tips +Z towards -Y, hence the negated y: at 90 degrees fwd is (0, -1, 0) and atan2(1, 0)
    // gives 90.
    engine::vec3 fwd = o->local_rotation() * engine::vec3{0, 0, 1};
    return glm::degrees(std::atan2(-fwd.y, fwd.z));
}

// Equal `from` and `to` make a constant pose, which "up" and "down" use so that a blend depends on
// the fade alone.
anim_clip swing(const char* name, float from, float to, float length, bool loop) {
    return anim_clip{name, length, loop, {{"arm", {anim_key{0, {from, 0, 0}}, anim_key{length, {to, 0, 0}}}}}};
}

struct figure : ::testing::Test {
    // Declared before the game because the config lambda takes its address while g is being built.
    engine::manual_clock clock;
    engine::game g{[this] {
        engine::game_config c;
        c.clock = &clock;
        return c;
    }()};
    engine::game::scope scope{g};
    engine::object* root = g.create("figure");
    engine::object* body = g.create("body", root);
    engine::object* arm = g.create("arm", body);
    engine::object* leg = g.create("leg", body);
    engine::animator* a = root->add<engine::animator>();

    void SetUp() override {
        // A rest position other than zero lets the return-to-rest test tell rest from a cleared
        // transform.
        leg->set_local_position({0, -1, 0});
        anim_clip kick{"kick", 1, false, {{"leg", {anim_key{0, {0, 0, 0}, true, {0, -1, 0}}, anim_key{1, {60, 0, 0}, true, {0, -1, 1}}}}}};
        a->clips = engine::make_clip_set({swing("raise", 0, 90, 1, false), swing("wave", -30, 30, 0.5f, true),
                                          swing("up", 90, 90, 1, true), swing("down", 0, 0, 1, true), kick});
    }
    void run(double seconds) {
        // Rounds to whole 10 ms frames, as a bare int() would lose a frame when the product lands
        // just under a whole number. Zero seconds runs no frame.
        for (int i = 0; i < int(seconds * 100 + 0.5); ++i) {
            clock.advance(0.01);
            g.frame();
        }
    }
};

TEST_F(figure, clip_poses_its_part_by_time_and_reports_name_and_time) {
    ASSERT_TRUE(a->play("raise"));
    EXPECT_EQ(a->playing_name(), "raise");
    struct row {
        double advance;
        float pitch, normalized;
    } rows[] = {{0.0, 0, 0}, {0.5, 45, 0.5f}, {0.5, 90, 1}, {1.0, 90, 1}};  // a clip played once holds its end
    // The advances add up, so the rows look at 0, 0.5, 1 and 2 s of one play.
    for (auto& r : rows) {
        run(r.advance);
        EXPECT_NEAR(pitch_of(arm), r.pitch, 0.5f) << r.advance;
        EXPECT_NEAR(a->normalized_time(), r.normalized, 0.02f);
    }
    EXPECT_EQ(a->playing_name(), "raise");
}

TEST_F(figure, loop_wraps_its_time) {
    a->play("wave");
    run(0.6);  // 0.1 s into the second cycle
    EXPECT_NEAR(a->time(), 0.1f, 0.02f);
    // A straight line between the keys would give -30 + 60 * 0.2 = -18 at 0.1 s, above this bound;
    // a curve that leaves its key slowly lies lower.
    EXPECT_LT(pitch_of(arm), -20.f);
}

TEST_F(figure, cross_fade_blends_over_its_time_then_shows_only_the_new_clip) {
    a->play("down");
    ASSERT_TRUE(a->cross_fade("up", 0.2f));
    EXPECT_EQ(a->playing_name(), "up");  // the new name at once
    EXPECT_TRUE(a->fading());
    run(0.1);
    // Half of the 0.2 s fade, so midway between the constant 0 and 90.
    EXPECT_NEAR(pitch_of(arm), 45.f, 3.f);
    run(0.11);
    EXPECT_FALSE(a->fading());
    EXPECT_NEAR(pitch_of(arm), 90.f, 0.5f);
}

TEST_F(figure, parts_the_new_clip_does_not_key_return_to_rest) {
    a->play("kick");
    run(1.0);
    EXPECT_NEAR(leg->local_position().z, 1.f, 1e-3f);
    // "down" keys the arm alone, so nothing in it moves the leg back.
    a->cross_fade("down", 0.1f);
    run(0.2);
    EXPECT_NEAR(leg->local_position().z, 0.f, 1e-3f);
    EXPECT_NEAR(leg->local_position().y, -1.f, 1e-3f);
    EXPECT_NEAR(engine::angle_between(leg->local_rotation() * engine::vec3{0, 0, 1}, {0, 0, 1}), 0.f, 0.5f);
}

TEST_F(figure, fading_into_the_playing_clip_keeps_it_but_a_finished_one_restarts) {
    a->play("wave");
    run(0.2);
    a->cross_fade("wave", 0.1f);
    EXPECT_NEAR(a->time(), 0.2f, 0.02f);
    EXPECT_FALSE(a->fading());

    a->play("raise");
    // The clip lasts 1 s and does not loop, so by now it has finished.
    run(1.5);
    a->cross_fade("raise", 0.1f);
    EXPECT_NEAR(a->time(), 0.f, 1e-4f);
}

TEST_F(figure, unknown_clip_changes_nothing) {
    a->play("raise");
    run(0.5);
    EXPECT_FALSE(a->cross_fade("fly", 0.1f));
    EXPECT_FALSE(a->play("fly"));
    EXPECT_EQ(a->playing_name(), "raise");
    EXPECT_NEAR(a->time(), 0.5f, 0.02f);
}

TEST_F(figure, rewind_and_sample_show_the_first_pose_and_stop_freezes) {
    a->play("raise");
    run(1.0);
    a->rewind();
    // Poses the arm without a frame passing.
    a->sample();
    EXPECT_NEAR(pitch_of(arm), 0.f, 0.5f);
    a->stop();
    EXPECT_FALSE(a->is_playing());
    EXPECT_TRUE(a->playing_name().empty());
    arm->set_local_euler_angles({10, 0, 0});
    run(0.3);
    EXPECT_NEAR(pitch_of(arm), 10.f, 0.5f);  // a stopped animator leaves its parts alone
}

TEST_F(figure, default_clip_plays_on_the_first_frame_and_speed_scales_time) {
    a->default_clip = "wave";
    a->speed = 0.5f;
    run(0.2);
    EXPECT_EQ(a->playing_name(), "wave");
    // Of 20 frames the first starts the clip and 19 advance it: 0.19 s at half speed is 0.095.
    EXPECT_NEAR(a->time(), 0.095f, 0.02f);  // the first frame starts it, later frames advance it
}

// A part destroyed while its figure plays (a held knife's model taken away) is left alone from
// then on; the other parts go on moving.
TEST_F(figure, a_part_destroyed_while_playing_is_left_alone) {
    a->play("kick");
    run(0.2);
    engine::destroy(leg);
    run(0.1);  // the leg's memory goes at the end of the first of these frames
    a->play("raise");
    run(0.5);
    EXPECT_NEAR(pitch_of(arm), 45.f, 2.f);
}

}  // namespace
