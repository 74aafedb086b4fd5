#include "physics/physics_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/game.h"

namespace {

using engine::vec3;

struct recorder : engine::component, engine::physics_listener {
    std::vector<engine::contact> contacts;
    std::vector<std::string> entered, exited;
    void on_collision_enter(const engine::contact& c) override { contacts.push_back(c); }
    void on_trigger_enter(engine::collider& o) override { entered.push_back(o.obj().name()); }
    void on_trigger_exit(engine::collider& o) override { exited.push_back(o.obj().name()); }
};

struct fixture : ::testing::Test {
    engine::manual_clock clock;
    engine::game g{[this] {
        engine::game_config c;
        c.clock = &clock;
        return c;
    }()};
    engine::game::scope s{g};

    engine::object* wall(const std::string& name, vec3 pos, vec3 half) {
        auto* o = g.create(name);
        o->set_position(pos);
        o->add<engine::collider>()->set_box(half);
        return o;
    }
    // A simulated body with a small box, like a knife.
    engine::object* mover(vec3 pos) {
        auto* o = g.create("mover");
        o->set_position(pos);
        o->add<engine::rigid_body>()->set_kinematic(false);
        o->add<engine::collider>()->set_box({0.02f, 0.02f, 0.2f});
        o->add<recorder>();
        return o;
    }
    void step(engine::object* o, vec3 delta) {
        auto* b = o->get<engine::rigid_body>();
        b->move_position(b->position() + delta);
        engine::physics_world::of(g).step(engine::game::fixed_delta);
    }
};

// A body moving several units per step meets a wall 4 cm thick: it stops in front and hears one
// contact whose normal faces back along its motion.
TEST_F(fixture, FastBodyNeverPassesThinWall) {
    struct row {
        vec3 speed;
        vec3 wall_pos, wall_half;
    };
    const row rows[] = {
        {{0, 0, 3}, {0, 0, 10}, {5, 5, 0.02f}},
        {{0, 0, 7.5f}, {0, 0, 10.3f}, {5, 5, 0.02f}},
        {{-4, 0, 0}, {-9, 0, 0}, {0.02f, 5, 5}},
        {{0, -5, 0}, {0, -6, 0}, {5, 0.02f, 5}},
        {{2, 0, 2}, {6, 0, 6}, {0.02f, 5, 5}},
    };
    for (const auto& r : rows) {
        engine::game g2;
        engine::game::scope s2(g2);
        auto* w = g2.create("wall");
        w->set_position(r.wall_pos);
        w->add<engine::collider>()->set_box(r.wall_half);
        auto* m = g2.create("m");
        m->add<engine::rigid_body>()->set_kinematic(false);
        m->add<engine::collider>()->set_box({0.02f, 0.02f, 0.2f});
        auto* rec = m->add<recorder>();
        auto& world = engine::physics_world::of(g2);
        vec3 dir = glm::normalize(r.speed);
        for (int i = 0; i < 20; ++i) {
            auto* b = m->get<engine::rigid_body>();
            b->move_position(b->position() + r.speed);
            world.step(0.02f);
        }
        float wall_at = glm::dot(r.wall_pos, dir);
        EXPECT_LT(glm::dot(m->position(), dir), wall_at) << "passed the wall at speed " << r.speed.x << "," << r.speed.y << "," << r.speed.z;
        ASSERT_EQ(rec->contacts.size(), 1u);
        EXPECT_EQ(rec->contacts[0].other, w->get<engine::collider>());
        EXPECT_LT(glm::dot(rec->contacts[0].normal, dir), -0.7f);
        vec3 p = rec->contacts[0].point;
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(std::abs(p[i] - r.wall_pos[i]), r.wall_half[i] + 0.05f) << "contact point off the wall";
    }
}

TEST_F(fixture, TriangleMeshStopsSweep) {
    auto* m = g.create("ramp");
    m->set_position({0, 0, 5});
    m->set_euler_angles({0, 30, 0});
    // One quad in the local XY plane.
    m->add<engine::collider>()->set_mesh({{-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}}, {0, 1, 2, 0, 2, 3});
    auto* k = mover({0, 0, 0});
    for (int i = 0; i < 10; ++i) step(k, {0, 0, 2});
    EXPECT_LT(k->position().z, 5.f);
    auto& rec = *k->get<recorder>();
    ASSERT_EQ(rec.contacts.size(), 1u);
    EXPECT_EQ(rec.contacts[0].other->obj().name(), "ramp");
    // The quad's normal turned by 30 degrees, facing the mover.
    vec3 n = glm::normalize(rec.contacts[0].normal);
    EXPECT_NEAR(std::abs(n.x), 0.5f, 0.05f);
    EXPECT_NEAR(n.z, -0.866f, 0.05f);
}

// The other side hears the contact too, with the normal turned round; a body pressed against the
// same wall step after step has one contact, and a new one after it left and came back.
TEST_F(fixture, ContactBeginsOnceAndBothSidesHear) {
    auto* w = wall("wall", {0, 0, 2}, {5, 5, 0.1f});
    auto* wr = w->add<recorder>();
    auto* k = mover({0, 0, 0});
    auto& rec = *k->get<recorder>();
    for (int i = 0; i < 5; ++i) step(k, {0, 0, 1});
    ASSERT_EQ(rec.contacts.size(), 1u);
    ASSERT_EQ(wr->contacts.size(), 1u);
    EXPECT_EQ(wr->contacts[0].other, k->get<engine::collider>());
    EXPECT_NEAR(glm::dot(wr->contacts[0].normal, rec.contacts[0].normal), -1.f, 1e-4f);
    step(k, {0, 0, -1});
    step(k, {0, 0, 2});
    EXPECT_EQ(rec.contacts.size(), 2u);
}

TEST_F(fixture, SwitchedOffColliderAndKinematicBodyDoNotStop) {
    auto* w = wall("wall", {0, 0, 3}, {5, 5, 0.05f});
    auto* k = mover({0, 0, 0});
    w->get<engine::collider>()->set_enabled(false);
    for (int i = 0; i < 3; ++i) step(k, {0, 0, 2});
    EXPECT_GT(k->position().z, 3.f);
    EXPECT_TRUE(k->get<recorder>()->contacts.empty());

    w->get<engine::collider>()->set_enabled(true);
    k->set_position({0, 0, 0});
    k->get<engine::rigid_body>()->set_kinematic(true);
    for (int i = 0; i < 3; ++i) step(k, {0, 0, 2});
    EXPECT_NEAR(k->position().z, 6.f, 1e-5f);
    EXPECT_TRUE(k->get<recorder>()->contacts.empty());

    k->set_position({0, 0, 0});
    k->get<engine::rigid_body>()->set_kinematic(false);
    for (int i = 0; i < 3; ++i) step(k, {0, 0, 2});
    EXPECT_LT(k->position().z, 3.f);
    EXPECT_EQ(k->get<recorder>()->contacts.size(), 1u);
}

// A body made inside something (a knife in the thrower's hand) passes out of it, then can hit it.
TEST_F(fixture, StartOverlapIgnoredUntilLeft) {
    auto* hand = wall("hand", {0, 0, 0}, {0.5f, 0.5f, 0.5f});
    wall("far", {0, 0, 4}, {5, 5, 0.05f});
    auto* k = mover({0, 0, 0});
    auto& rec = *k->get<recorder>();
    for (int i = 0; i < 6; ++i) step(k, {0, 0, 1});
    ASSERT_EQ(rec.contacts.size(), 1u);
    EXPECT_EQ(rec.contacts[0].other->obj().name(), "far");
    for (int i = 0; i < 6; ++i) step(k, {0, 0, -1});
    ASSERT_EQ(rec.contacts.size(), 2u);
    EXPECT_EQ(rec.contacts[1].other, hand->get<engine::collider>());
}

// A trigger reports a body that walks in and out, and one that crosses it within one step.
TEST_F(fixture, TriggersReportEnterAndExit) {
    auto* t = g.create("border");
    t->set_position({0, 0, 10});
    auto* tc = t->add<engine::collider>();
    tc->set_box({5, 5, 0.5f});
    tc->set_trigger(true);
    auto* tr = t->add<recorder>();
    auto* k = mover({0, 0, 8});
    auto& rec = *k->get<recorder>();
    auto& world = engine::physics_world::of(g);

    k->set_position({0, 0, 10});  // put there, as a tween would
    world.step(0.02f);
    EXPECT_EQ(tr->entered, std::vector<std::string>{"mover"});
    EXPECT_EQ(rec.entered, std::vector<std::string>{"border"});
    world.step(0.02f);
    EXPECT_EQ(tr->entered.size(), 1u);
    k->set_position({0, 0, 20});
    world.step(0.02f);
    EXPECT_EQ(tr->exited, std::vector<std::string>{"mover"});
    EXPECT_TRUE(rec.contacts.empty());

    k->set_position({0, 0, 0});
    world.step(0.02f);
    step(k, {0, 0, 30});  // far past the trigger in one step
    EXPECT_EQ(tr->entered.size(), 2u);
    EXPECT_NEAR(k->position().z, 30.f, 1e-4f);

    // Static geometry inside a trigger is no body: nothing to report.
    wall("rock", {0, 0, 10}, {0.2f, 0.2f, 0.2f});
    world.step(0.02f);
    EXPECT_EQ(tr->entered.size(), 2u);
}

// A collider on a child part belongs to the body at the root; what it hits can find its owner
// by walking up from the hit part.
TEST_F(fixture, PartsOfBodyAndOwnerLookup) {
    struct owner_mark : engine::component {};
    auto* duellist = g.create("duellist");
    duellist->add<engine::rigid_body>();
    duellist->add<owner_mark>();
    auto* chest = g.create("chest", duellist);
    chest->set_local_position({0, 1, 5});
    chest->add<engine::collider>()->set_capsule(0.3f, 1.6f);
    EXPECT_EQ(chest->get<engine::collider>()->body(), duellist->get<engine::rigid_body>());
    duellist->set_position({1, 0, 0});  // moved as a whole, by a tween say
    auto* k = mover({1, 1, 0});
    for (int i = 0; i < 5; ++i) step(k, {0, 0, 2});
    auto& rec = *k->get<recorder>();
    ASSERT_EQ(rec.contacts.size(), 1u);
    EXPECT_EQ(rec.contacts[0].other->obj().name(), "chest");
    EXPECT_NE(rec.contacts[0].other->obj().get_in_parent<owner_mark>(), nullptr);
    EXPECT_NEAR(rec.contacts[0].point.z, 4.7f, 0.05f);
}

TEST_F(fixture, RaycastAndRotatingSweep) {
    wall("wall", {0, 0, 5}, {5, 5, 0.05f});
    auto& world = engine::physics_world::of(g);
    world.step(0.02f);
    auto hit = world.raycast({0, 0, 0}, {0, 0, 1}, 100);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->hit->obj().name(), "wall");
    EXPECT_NEAR(hit->distance, 4.95f, 1e-3f);
    EXPECT_FALSE(world.raycast({0, 0, 0}, {0, 0, -1}, 100));

    // A long blade turning end over end while it closes in catches the wall with its tip.
    auto* k = g.create("blade");
    k->set_position({0, 0, 4.6f});
    k->add<engine::rigid_body>()->set_kinematic(false);
    k->add<engine::collider>()->set_box({0.02f, 0.02f, 0.4f});
    k->set_euler_angles({90, 0, 0});
    auto* rec = k->add<recorder>();
    auto* b = k->get<engine::rigid_body>();
    b->move_rotation(engine::euler(0, 0, 0));
    world.step(0.02f);
    EXPECT_EQ(rec->contacts.size(), 1u);
}

TEST_F(fixture, ReshapingAndDestroyingInWorld) {
    auto* w = wall("wall", {0, 0, 3}, {1, 1, 0.05f});
    auto& world = engine::physics_world::of(g);
    EXPECT_EQ(world.collider_count(), 1u);
    w->get<engine::collider>()->set_sphere(0.5f);
    EXPECT_EQ(world.collider_count(), 1u);
    auto* k = mover({0, 0, 0});
    EXPECT_EQ(world.collider_count(), 2u);
    engine::destroy(w);
    g.frame();
    EXPECT_EQ(world.collider_count(), 1u);
    for (int i = 0; i < 3; ++i) step(k, {0, 0, 2});
    EXPECT_TRUE(k->get<recorder>()->contacts.empty());
}

// The body a part belongs to follows the whole chain above it, not only its own parent: a limb
// carried off under another root no longer belongs to the body it left (which may then go), and
// one under a root that gains a body belongs to that body.
TEST_F(fixture, PartsBodyFollowsTheWholeChainAbove) {
    auto* duellist = g.create("duellist");
    duellist->add<engine::rigid_body>();
    auto* torso = g.create("torso", duellist);
    auto* hand = g.create("hand", torso);
    auto* c = hand->add<engine::collider>();
    c->set_box({0.1f, 0.1f, 0.1f});
    EXPECT_EQ(c->body(), duellist->get<engine::rigid_body>());
    auto* rack = g.create("rack");
    torso->set_parent(rack);
    EXPECT_EQ(c->body(), nullptr);
    engine::destroy(duellist);
    g.frame();
    EXPECT_EQ(c->body(), nullptr);
    engine::physics_world::of(g).step(engine::game::fixed_delta);
    auto* b = rack->add<engine::rigid_body>();
    EXPECT_EQ(c->body(), b);
}

}  // namespace
