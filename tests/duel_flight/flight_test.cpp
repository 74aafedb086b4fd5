/*
 * Flies knives, trails and a follow camera through a simulated game and compares the outcome with
 * values worked out by hand. A test builds its objects, advances the manual clock through the
 * fixture, then reads positions, counters, parents and log lines. Step counts follow from
 * distances: a knife of power 5 covers one unit per step, so the gap to a wall tells in which step
 * it is hit. Objects expected to vanish are watched through engine::ref, which turns false once
 * they are gone, where a raw pointer would dangle.
 */
#include <cmath>

#include "duel/camerafollow.h"
#include "duel/colliderwall.h"
#include "duel/manager.h"
#include "duel/trail.h"
#include "flight_fixture.h"

namespace flight_test {
namespace {

// The flight model against closed forms of its per-step rules: motion toward a rest value by a
// fixed fraction per step is a geometric series.
TEST_F(flight, FlightModelOverSteps) {
    struct row {
        const char* what;
        float power, gravity, forwarddrag, horizontalpower, horizontaldrag;
        vec3 launch_euler;
        int n;
        std::function<vec3(int)> expected;  // offset from the start after n steps
    };
    const engine::quat yaw30 = engine::euler(0, 30, 0);
    // The rows fix the scale of each setting per step: power 5 and horizontalpower 5 each give one
    // unit, gravity and forwarddrag act as a fraction of value / 1000, horizontaldrag as value /
    // 10. A fraction of 1 is reached at gravity 1000, which is why 5000 must give the same path.
    const row rows[] = {
        {"power 5, nothing else: one unit per step along forward", 5, 0, 0, 0, 0, {0, 30, 0}, 40,
         [&](int n) { return yaw30 * vec3{0, 0, 1} * float(n); }},
        {"gravity 1000: the fall is one unit per step from the second step", 5, 1000, 0, 0, 0, {0, 0, 0}, 6,
         [](int n) { return vec3{0, -(n - 1), n}; }},
        {"gravity 5000 clamps like 1000", 5, 5000, 0, 0, 0, {0, 0, 0}, 6, [](int n) { return vec3{0, -(n - 1), n}; }},
        {"horizontal drag 10: the sideways launch acts in the first step only", 5, 0, 0, 5, 10, {0, 0, 0}, 5,
         [](int n) { return vec3{1, 0, n}; }},
        {"gravity 20 and forward drag 10", 5, 20, 10, 0, 0, {0, 0, 0}, 50,
         [](int n) {
             // Forward speed starts at 1 and keeps 0.99 of itself each step, so z is 1, then 1.99.
             // Fall speed starts at 0 and closes 0.02 of its gap to 1 each step, so y is 0 after
             // one step and -0.02 after two.
             double fd = 0.01, gr = 0.02;
             double z = (1 - std::pow(1 - fd, n)) / fd;
             double y = -n + (1 - std::pow(1 - gr, n)) / gr;
             return vec3{0, float(y), float(z)};
         }},
        {"sideways launch with a slow drag", 0.5f, 0, 0, 2.5f, 2, {0, 0, 0}, 30,
         [](int n) {
             // The sideways speed starts at 0.5 and keeps 0.8 each step: x is 0.5, then 0.9, and
             // tends to 2.5. Forward, power 0.5 gives 0.1 per step.
             double h = 0.2;
             return vec3{float(0.5 * (1 - std::pow(1 - h, n)) / h), 0, float(0.1 * n)};
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        vec3 start{3, 50, -2};
        auto* k = makeknife(start, engine::euler(r.launch_euler), [&](torvane::knife& k) {
            k.power = r.power;
            k.gravity = r.gravity;
            k.forwarddrag = r.forwarddrag;
            k.horizontalpower = r.horizontalpower;
            k.horizontaldrag = r.horizontaldrag;
        });
        engine::ref<engine::object> o(&k->obj());
        // Comparing after every step, not just the last, catches a wrong order of drag and move at
        // the step where the paths first part.
        for (int i = 1; i <= r.n; ++i) {
            steps(1);
            vec3 want = start + r.expected(i);
            ASSERT_NEAR(glm::distance(o->position(), want), 0.f, 2e-3f) << "after step " << i;
        }
        engine::destroy(o.get());
        steps(1);
    }
}

// A rotatespeed of 9 turns 90 degrees per step, so ten steps make two and a half turns. Forward is
// reversed while right stays put, as only a turn about x leaves it.
TEST_F(flight, SpinTurnsAboutTheKnifesOwnX) {
    auto* k = makeknife({0, 50, 0}, engine::identity_rotation, [](torvane::knife& k) { k.rotatespeed = 9; });
    steps(10);  // 900 degrees: upside down, pointing back
    EXPECT_NEAR(k->obj().forward().z, -1.f, 1e-3f);
    EXPECT_NEAR(k->obj().right().x, 1.f, 1e-3f);
}

// A knife many times faster than any template meets a wall 4 cm thick: it sticks in front of it,
// parented to it, and says so in the log.
TEST_F(flight, MaxSpeedKnifeNeverPassesThinWall) {
    struct row {
        float power, wall_z, spin;
    };
    // The knives cover 5, 10 and 20 units per step, and the walls stand between step ends: the
    // first would be at 10 and then 15, with its wall at 11.3. A test for overlap at step ends
    // alone would miss them all.
    for (const row& r : {row{25, 11.3f, 3.6f}, row{50, 23.7f, 0}, row{100, 41.f, 5}}) {
        // The power in the name keeps each row's log line distinct, so a line from an earlier row
        // can't satisfy the check.
        auto* w = box("wall" + std::to_string(int(r.power)), {0, 1, r.wall_z}, {6, 6, 0.02f});
        auto* k = makeknife({0, 1, 0}, engine::identity_rotation, [&](torvane::knife& k) { k.power = r.power; k.rotatespeed = r.spin; });
        // For power 25 this is int(11.3 / 5) + 3 = 5 steps; the wall is met in the third.
        steps(int(r.wall_z / (r.power / 5)) + 3);
        ASSERT_TRUE(k->targethit) << "power " << r.power;
        EXPECT_EQ(k->obj().parent(), w);
        EXPECT_LT(k->obj().position().z, r.wall_z) << "power " << r.power;
        EXPECT_TRUE(logged("Game: Knife parented to" + w->name()));
        EXPECT_FALSE(k->is_running("moveknife"));
        vec3 stuck = k->obj().position();
        steps(5);
        EXPECT_EQ(k->obj().position(), stuck);
        // This wall must go before the next row, whose knife flies the same line and would stop at
        // it short of its own wall.
        engine::destroy(w);
        steps(1);
    }
}

// Two bounces mirror the motion and shorten it by the bounce strength; the third contact sticks.
TEST_F(flight, BouncesThenSticks) {
    auto* front = box("front", {0, 1, 6}, {4, 4, 0.1f});
    box("back", {0, 1, -6}, {4, 4, 0.1f});
    auto* k = makeknife({0, 1, 0}, engine::identity_rotation, [](torvane::knife& k) {
        k.bouncecount = 2;
        k.bouncestrength = 0.5f;
    });
    // The knife's centre stops about 0.25 short of the wall's face at 5.9, so the first bounce
    // falls in the sixth step.
    steps(7);
    EXPECT_EQ(k->bouncecount, 1);
    EXPECT_NEAR(k->direction.z, -0.5f, 1e-5f);
    EXPECT_FALSE(k->targethit);
    // The way back is about 11.3 units at half a unit per step, some 23 steps; the rest of the 30
    // are already spent on the slower return.
    steps(30);
    EXPECT_EQ(k->bouncecount, 0);
    EXPECT_NEAR(k->direction.z, 0.25f, 1e-5f);
    EXPECT_FALSE(k->targethit);
    steps(60);
    EXPECT_TRUE(k->targethit);
    EXPECT_EQ(k->obj().parent(), front);
}

// Pitched down 30 degrees, the knife moves by about (0, -0.5, 0.87) per step; after the bounce it
// should be about (0, 0.25, 0.43).
TEST_F(flight, BounceOffAFloorMirrorsOnlyTheFall) {
    box("floor", {0, 0, 0}, {20, 0.1f, 40});
    auto* k = makeknife({0, 3, 0}, engine::euler(30, 0, 0), [](torvane::knife& k) {
        k.bouncecount = 1;
        k.bouncestrength = 0.5f;
    });
    vec3 before{0};
    // The direction is saved before each step because the bounce overwrites it. The cap of 40 ends
    // the loop if no bounce comes, and the assertion below then fails.
    for (int i = 0; i < 40 && k->bouncecount == 1; ++i) {
        before = k->direction;
        steps(1);
    }
    ASSERT_EQ(k->bouncecount, 0);
    EXPECT_NEAR(k->direction.y, -0.5f * before.y, 1e-4f);
    EXPECT_NEAR(k->direction.z, 0.5f * before.z, 1e-4f);
}

// Bounces never save a duellist: the knife sticks in the part it hit, the damage lands once and
// the trail goes.
TEST_F(flight, DuellistHitSticksWithBouncesLeft) {
    // The health sits on the root but the collider on its child, so the damage has to find its way
    // up from the part that was hit.
    auto* h = duellist("red", {0, 0, 10});
    auto* k = makeknife({0, 1.2f, 0}, engine::identity_rotation, [](torvane::knife& k) {
        k.bouncecount = 3;
        k.damage = -1;
    });
    auto* trailobject = g.create("trail", &k->obj());
    k->trontrail = trailobject->add<torvane::trail>();
    engine::ref<engine::object> trailref(trailobject);
    steps(15);
    ASSERT_TRUE(k->targethit);
    EXPECT_EQ(k->bouncecount, 3);
    EXPECT_EQ(k->obj().parent()->name(), "redchest");
    EXPECT_FLOAT_EQ(h->healthvalue, 2.f);
    EXPECT_FALSE(trailref);
    EXPECT_TRUE(logged("crashed"));
    // The knife stays lodged in the chest for these steps; an unchanged value shows that resting
    // contact does no further damage.
    steps(50);
    EXPECT_FLOAT_EQ(h->healthvalue, 2.f);
}

TEST_F(flight, BorderTriggerAndTimeOutRemoveTheKnife) {
    auto* border = g.create("border");
    border->set_position({0, 0, 30});
    auto* bc = border->add<engine::collider>();
    bc->set_trigger(true);
    bc->set_box({20, 20, 0.5f});
    border->add<torvane::colliderwall>();

    auto* fast = makeknife({0, 1, 0}, engine::identity_rotation, [](torvane::knife& k) { k.power = 20; });
    engine::ref<engine::object> fastref(&fast->obj());
    // 4 units per step: the trigger is crossed between two steps, never overlapped at a step's end.
    steps(7);
    EXPECT_TRUE(fastref);
    // The eighth step goes from z 28 to 32, over the trigger's 29.5 to 30.5.
    steps(2);
    EXPECT_FALSE(fastref);
    EXPECT_TRUE(logged("crashed border"));

    // Turned by 180 degrees it flies away from the border, so only its age can remove it. The two
    // waits bracket the limit: present at 9.9 s, gone by 10.05 s.
    auto* lost = makeknife({0, 1, 0}, engine::euler(0, 180, 0), [](torvane::knife& k) { k.power = 1; });
    engine::ref<engine::object> lostref(&lost->obj());
    seconds(9.9);
    EXPECT_TRUE(lostref);
    EXPECT_FALSE(logged("time out"));
    seconds(0.15);
    EXPECT_FALSE(lostref);
    EXPECT_TRUE(logged("time out"));
}

// Something else entering a border trigger is left alone.
TEST_F(flight, BorderIgnoresWhatIsNoKnife) {
    auto* border = g.create("border");
    auto* bc = border->add<engine::collider>();
    bc->set_trigger(true);
    bc->set_box({5, 5, 5});
    border->add<torvane::colliderwall>();
    auto* body = g.create("crate");
    body->set_position({0, 20, 0});
    body->add<engine::rigid_body>();
    body->add<engine::collider>()->set_box({0.5f, 0.5f, 0.5f});
    engine::ref<engine::object> ref(body);
    steps(1);
    // The crate spends its first step outside the trigger, so this move counts as an entry and not
    // as an overlap from the start.
    body->set_position({0, 0, 0});
    steps(2);
    EXPECT_TRUE(ref);
    EXPECT_FALSE(logged("crashed border"));
}

// The thrower lost while the knife flew: it is gone at the knife camera's next frame.
TEST_F(flight, ThrowerLossStopsTheFlight) {
    auto* mo = g.create("manager");
    auto* m = mo->add<torvane::manager>();
    auto* k = makeknife({0, 1, 0}, engine::identity_rotation, [](torvane::knife& k) { k.power = 1; });
    auto* cam = g.create("knifecamera", &k->obj());
    k->followingcamera = nullptr;
    (void)cam;
    engine::ref<engine::object> ref(&k->obj());
    steps(5);
    ASSERT_TRUE(ref);
    m->lostgame = true;
    steps(1);
    EXPECT_FALSE(ref);
    EXPECT_TRUE(logged("lost knifes stopped"));
}

TEST_F(flight, TrailSectionsAndStrip) {
    auto* o = g.create("trailer");
    auto* t = o->add<torvane::trail>();
    t->time = 0.5f;
    t->height = 1;
    t->minDistance = 0.1f;
    t->alwaysUp = true;
    t->startColor = {1, 0, 0, 1};
    t->endColor = {1, 0, 0, 0};
    steps(10);  // standing still: one section, no strip
    EXPECT_EQ(t->sections.size(), 1u);
    EXPECT_TRUE(t->meshdata().indices.empty());

    // Each move of 0.5 exceeds minDistance and adds a section. The 14 steps so far take 0.28 s,
    // less than the trail's time of 0.5 s, so none has expired.
    for (int i = 0; i < 4; ++i) {
        o->translate({0, 0, 0.5f});
        steps(1);
    }
    ASSERT_EQ(t->sections.size(), 5u);
    const auto& m = t->meshdata();
    // A section gives two vertices, base and top, and each gap between neighbours two triangles: 5
    // * 2 positions and 4 * 6 indices. Vertex 8 is thus the base of the oldest section, 2 units
    // behind.
    ASSERT_EQ(m.positions.size(), 10u);
    ASSERT_EQ(m.indices.size(), 24u);
    // Newest first, in the object's own space: the newest section sits at the object.
    EXPECT_NEAR(glm::length(m.positions[0]), 0.f, 1e-5f);
    EXPECT_NEAR(m.positions[1].y, 1.f, 1e-5f);
    EXPECT_NEAR(m.positions[8].z, -2.f, 1e-5f);
    EXPECT_EQ((std::vector<uint32_t>{m.indices.begin(), m.indices.begin() + 6}), (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_FLOAT_EQ(m.uvs[0].x, 0.f);
    EXPECT_FLOAT_EQ(m.colors[0].a, 1.f);
    EXPECT_GT(m.uvs[8].x, 0.f);
    EXPECT_LT(m.colors[8].a, 1.f);
    steps(30);  // 0.6 s later everything but the section dropped at the last move has expired
    EXPECT_EQ(t->sections.size(), 1u);
    // A strip needs two sections to span, so a single one yields no triangles.
    EXPECT_TRUE(t->meshdata().indices.empty());
}

TEST_F(flight, CameraFollowTrailsTheParentsMotion) {
    auto* p = g.create("mover");
    auto* cam = g.create("cam", p);
    cam->add<torvane::camerafollow>();
    steps(1);
    EXPECT_NEAR(glm::distance(cam->position(), p->position() + vec3{0, 0.5f, 0}), 0.f, 1e-4f);
    p->translate({0, 0, 2});
    steps(1);
    EXPECT_NEAR(glm::distance(cam->position(), p->position() + vec3{0, 0.5f, -0.75f}), 0.f, 1e-4f);
    EXPECT_GT(cam->forward().z, 0.f);
    // With no motion in this frame the backward offset drops to zero at once, so it depends on the
    // latest movement and not on earlier ones.
    steps(1);
    EXPECT_NEAR(glm::distance(cam->position(), p->position() + vec3{0, 0.5f, 0}), 0.f, 1e-4f);
}

}  // namespace
}  // namespace flight_test
