// A hit's hit-stop and shake are presentation only: on a real duel the thrower's clock, physics
// steps and the match's outcome run on through them exactly as without them.
#include <gtest/gtest.h>

#include "duel/health.h"
#include "duel/knife.h"
#include "duel/player.h"
#include "duel_harness.h"
#include "presentation/hitfeedback.h"
#include "render/components.h"

namespace {

using duel_test::duel_harness;
using engine::vec3;

TEST(hitstop, three_knives_kill_on_time_through_every_hit_stop) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    for (engine::game* g : {&h.a, &h.b}) duel_harness::profile(*g);
    h.start_duel(1, 0);
    h.run(0.3);
    torvane::player* victim = duel_harness::man(h.a).otherplayer();
    engine::object* t = victim->obj().find_descendant(victim->obj().name() + "torso");
    vec3 at = t ? t->position() : victim->obj().position() + vec3{0, 1.15f, 0};
    vec3 from = at + vec3{0, 0.2f, 4 * (victim->obj().forward().z >= 0 ? 1.f : -1.f)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        torvane::knife* k = h.in(h.a, [&] {
            engine::object* o = duel_harness::net(h.a).instantiate("Ballistic 1", from, engine::look_rotation(at - from), 0);
            return o ? o->get<torvane::knife>() : nullptr;
        });
        ASSERT_NE(k, nullptr);
        ASSERT_TRUE(h.run_until([&] { return k->targethit; }, 2));
        auto* shake = k->followingcamera->obj().get<torvane::hitfeedback::camerashake>();
        ASSERT_NE(shake, nullptr);
        // Frame by frame through the hold and the shake, both clients' clocks and physics steps
        // keep pace with the wall clock.
        for (int f = 0; f < 12; ++f) {
            double game = h.a.time(), fixed = h.a.fixed_time(), wall = h.clock.now();
            double other = h.b.time();
            h.tick();
            EXPECT_NEAR(h.a.time() - game, h.clock.now() - wall, 1e-9);
            EXPECT_NEAR(h.b.time() - other, h.clock.now() - wall, 1e-9);
            EXPECT_NEAR(h.a.fixed_time() - fixed, h.clock.now() - wall, engine::game::fixed_delta + 1e-6);
        }
        EXPECT_FLOAT_EQ(victim->obj().get<torvane::health>()->healthvalue, float(2 - i));
        h.tick(4);
    }
    EXPECT_EQ(duel_harness::man(h.a).outcome(), "won");
    EXPECT_EQ(duel_harness::man(h.b).outcome(), "lost");
    EXPECT_FLOAT_EQ(duel_harness::man(h.b).currentplayer()->obj().get<torvane::health>()->healthvalue, 0);
}

}  // namespace
