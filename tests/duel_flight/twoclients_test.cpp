// Throws between two game instances over a real room server on loopback, one manual clock.
#include <gtest/gtest.h>

#include <cmath>

#include "duel/health.h"
#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/shooting.h"
#include "duel/wind.h"
#include "duel_harness.h"
#include "physics/collider.h"
#include "physics/rigid_body.h"
#include "services/network/network_view.h"

namespace {

using duel_test::duel_harness;
using engine::vec3;

torvane::knife* knifeof(engine::game& g, int view) {
    engine::game::scope s(g);
    auto* v = g.service<services::network>()->find_view(view);
    return v ? v->obj().get<torvane::knife>() : nullptr;
}

int viewof(torvane::knife* k) { return k->obj().get<services::network_view>()->view_id(); }

// The duellist of `g`'s side `id` and a point on its torso.
torvane::player* duellistof(engine::game& g, int id) { return duel_harness::man(g).players[static_cast<size_t>(id)]; }
vec3 torso(torvane::player* p) {
    engine::object* t = p->obj().find_descendant(p->obj().name() + "torso");
    return t ? t->position() : p->obj().position() + vec3{0, 1.15f, 0};
}
float healthof(torvane::player* p) { return p->obj().get<torvane::health>()->healthvalue; }

// A knife thrown by A from `from` straight at `at`.
torvane::knife* throwat(duel_harness& h, const std::string& name, vec3 from, vec3 at, int hitid) {
    engine::game::scope s(h.a);
    engine::object* o = h.net(h.a).instantiate(name, from, engine::look_rotation(at - from), hitid);
    return o ? o->get<torvane::knife>() : nullptr;
}

// The thrower's duellist throws its own knife: created on both clients, flown only by the thrower,
// stuck where it landed on both, the trail gone on both.
TEST(twoclients, ThrowFliesOnThrowerAndSticksOnBoth) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    h.start_duel(1, 0);
    torvane::player* thrower = duel_harness::man(h.a).currentplayer();
    ASSERT_NE(thrower, nullptr);
    h.in(h.a, [&] { thrower->command("shoot"); });
    ASSERT_TRUE(h.run_until([&] { return h.in(h.a, [&] { return h.a.find_of_type<torvane::knife>() != nullptr; }); }, 1));
    torvane::knife* ka = h.in(h.a, [&] { return h.a.find_of_type<torvane::knife>(); });
    int view = viewof(ka);
    h.tick(2);
    torvane::knife* kb = knifeof(h.b, view);
    ASSERT_NE(kb, nullptr) << "no copy on the other client";
    EXPECT_TRUE(ka->is_running("moveknife"));
    EXPECT_FALSE(kb->is_running("moveknife"));
    EXPECT_FALSE(ka->obj().get<engine::rigid_body>()->is_kinematic());
    EXPECT_TRUE(kb->obj().get<engine::rigid_body>()->is_kinematic());
    EXPECT_FALSE(kb->obj().get<engine::collider>()->enabled());
    EXPECT_TRUE(kb->trontrail);

    ASSERT_TRUE(h.run_until([&] { return ka->targethit; }, 3)) << "the knife never landed";
    h.tick(3);
    ASSERT_EQ(knifeof(h.b, view), kb);
    ASSERT_NE(ka->obj().parent(), nullptr);
    ASSERT_NE(kb->obj().parent(), nullptr);
    EXPECT_EQ(ka->obj().parent()->name(), kb->obj().parent()->name());
    EXPECT_LT(glm::distance(ka->obj().position(), kb->obj().position()), 1e-3f);
    EXPECT_FALSE(ka->trontrail);
    EXPECT_FALSE(kb->trontrail);
    // It stays where it stuck.
    h.run(1);
    EXPECT_EQ(knifeof(h.b, view), kb);
}

// A's knife hits B's duellist: the health changes on both clients. The second knife of a karambit
// pair takes nothing more; a knife of another throw does.
TEST(twoclients, HitsChangeHealthOnBothAndAPairTakesOne) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    h.start_duel(1, 0);
    int target = duel_harness::man(h.a).playerid == 0 ? 1 : 0;
    torvane::player* ta = duellistof(h.a, target);
    torvane::player* tb = duellistof(h.b, target);
    ASSERT_EQ(tb, duel_harness::man(h.b).currentplayer());
    vec3 at = torso(ta);
    vec3 from = at + vec3{0, 0, 4} * (ta->obj().forward().z >= 0 ? 1.f : -1.f) + vec3{0, 0.2f, 0};
    struct throw_ {
        int hitid;
        float after;
    };
    for (auto t : {throw_{4321, 2}, throw_{4321, 2}, throw_{0, 1}}) {
        torvane::knife* k = throwat(h, "Ballistic 1", from, at, t.hitid);
        ASSERT_NE(k, nullptr);
        ASSERT_TRUE(h.run_until([&] { return k->targethit; }, 1));
        h.tick(3);
        EXPECT_FLOAT_EQ(healthof(ta), t.after);
        EXPECT_FLOAT_EQ(healthof(tb), t.after);
        EXPECT_TRUE(k->obj().parent() && k->obj().parent()->get_in_parent<torvane::player>() == ta);
        // The knife in the body is hidden on the thrower's client only.
        EXPECT_FALSE(k->obj().find_child("model")->active_self());
        torvane::knife* copy = knifeof(h.b, viewof(k));
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(copy->obj().find_child("model")->active_self());
        EXPECT_EQ(copy->obj().parent()->get_in_parent<torvane::player>(), tb);
    }
}

// One force along world x for both clients' knives, whichever side threw; each side's arrow shows
// the wind as seen from its own side.
TEST(twoclients, WindPushesBothClientsKnivesAlike) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    h.start_duel(1, 1);
    ASSERT_TRUE(h.run_until([&] { return duel_harness::man(h.a).windstrength() != 0 && duel_harness::man(h.b).windstrength() != 0; }, 2));
    float w = duel_harness::man(h.a).windstrength();
    EXPECT_FLOAT_EQ(duel_harness::man(h.b).windstrength(), w);
    auto* wa = duel_harness::man(h.a).wind;
    auto* wb = duel_harness::man(h.b).wind;
    ASSERT_TRUE(wa && wb && wa->windpoint && wb->windpoint);
    EXPECT_LT(wa->windpoint->local_scale().x * wb->windpoint->local_scale().x, 0.f);

    // One knife from each client, high above the map in opposite directions.
    torvane::knife* ka = h.in(h.a, [&] {
        return h.net(h.a).instantiate("Ballistic 1", {0, 80, 0}, engine::identity_rotation, 0)->get<torvane::knife>();
    });
    torvane::knife* kb = h.in(h.b, [&] {
        return h.net(h.b).instantiate("Ballistic 1", {0, 90, 0}, engine::euler(0, 180, 0), 0)->get<torvane::knife>();
    });
    h.run(0.5);
    ASSERT_NE(ka->direction.x, 0.f);
    EXPECT_NEAR(ka->direction.x, kb->direction.x, 1e-6f);
    // Drag on x and then the same push every step: a series that climbs toward w / drag.
    float fd = ka->forwarddrag / 1000;
    EXPECT_GT(ka->direction.x * w, 0.f);
    EXPECT_LT(std::abs(ka->direction.x), std::abs(w) / fd);
}

}  // namespace
