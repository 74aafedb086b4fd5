/*
 * Fixes the conventions of rotations and of the object hierarchy. Angles are in degrees, z is
 * forward and x is right. The hierarchy tests set a pose in one space and read it in the other,
 * before and after a change of parent.
 */
#include <gtest/gtest.h>

#include "engine/game.h"

namespace {

using engine::vec3;

void expect_near(vec3 a, vec3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST(transform, euler_angles_round_trip) {
    vec3 rows[] = {{0, 0, 0}, {10, 20, 30}, {350, 90, 0}, {45, 270, 15}, {0, 180, 0}, {300, 10, 200}};
    for (vec3 e : rows) {
        // The absolute value in the check is needed because q and -q are the same rotation.
        auto q = engine::euler(e);
        auto back = engine::euler(engine::euler_angles(q));
        // Compare the rotations, not the numbers: several angle triples name one rotation.
        EXPECT_NEAR(std::fabs(glm::dot(q, back)), 1.f, 1e-5f) << e.x << "," << e.y << "," << e.z;
    }
    expect_near(engine::euler_angles(engine::euler(10, 20, 30)), {10, 20, 30}, 1e-3f);
}

TEST(transform, yaw_turns_forward_toward_right_and_pitch_looks_down) {
    expect_near(engine::euler(0, 90, 0) * vec3{0, 0, 1}, {1, 0, 0});
    // A positive pitch turns forward down, not up.
    expect_near(engine::euler(90, 0, 0) * vec3{0, 0, 1}, {0, -1, 0});
    expect_near(engine::look_rotation({1, 0, 0}) * vec3{0, 0, 1}, {1, 0, 0});
}

TEST(transform, children_follow_their_parent_and_reparenting_keeps_the_world_pose) {
    engine::game g;
    auto* p = g.create("p");
    auto* c = g.create("c", p);
    p->set_position({10, 0, 0});
    p->set_euler_angles({0, 90, 0});
    c->set_local_position({0, 0, 2});
    // The parent's quarter turn carries the child's 2 along z onto world x: 10 + 2 = 12.
    expect_near(c->position(), {12, 0, 0});
    expect_near(c->forward(), {1, 0, 0});

    c->set_position({0, 5, 0});
    expect_near(c->position(), {0, 5, 0});

    auto* other = g.create("o");
    other->set_local_scale({2, 2, 2});
    // With true the world pose is kept, so the local one is worked out anew: under a scale of 2,
    // height 5 becomes 2.5.
    c->set_parent(other, true);
    expect_near(c->position(), {0, 5, 0});
    expect_near(c->lossy_scale(), {1, 1, 1});
    expect_near(c->local_position(), {0, 2.5f, 0});
    EXPECT_EQ(p->children().size(), 0u);
    EXPECT_EQ(other->find_child("c"), c);

    // With false the local numbers are kept instead, so 2.5 becomes the world height.
    c->set_parent(nullptr, false);
    expect_near(c->position(), {0, 2.5f, 0});
}

TEST(transform, a_parent_cannot_become_its_own_descendant) {
    engine::game g;
    auto* a = g.create("a");
    auto* b = g.create("b", a);
    // Refused without any change; accepting it would close a loop of parents.
    a->set_parent(b);
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(b->parent(), a);
}

TEST(transform, find_child_by_path) {
    engine::game g;
    auto* a = g.create("a");
    auto* b = g.create("b", a);
    auto* c = g.create("c", b);
    EXPECT_EQ(a->find_child("b/c"), c);
    // A plain name looks at direct children only; deeper ones need a path or find_descendant.
    EXPECT_EQ(a->find_child("c"), nullptr);
    EXPECT_EQ(a->find_descendant("c"), c);
    EXPECT_EQ(a->find_child("b/x"), nullptr);
}

}  // namespace
