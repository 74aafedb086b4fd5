// How a knife's landing answers on both screens of a real duel: the thrower's knife camera holds
// and shakes, sparks burst where the knife stuck and the hit sound plays; the victim's screen
// flashes red with an arrow toward the thrower; a knife in a block leaves splinters of its colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/audio.h"
#include "duel/health.h"
#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/timer.h"
#include "duel/uimanager.h"
#include "duel_harness.h"
#include "presentation/hitfeedback.h"
#include "render/components.h"
#include "support/soundmanager.h"

namespace {

using duel_test::duel_harness;
using engine::vec3;
using engine::vec4;
namespace fx = torvane::hitfeedback;

torvane::uimanager& hud(engine::game& g) {
    engine::game::scope s(g);
    return *torvane::uimanager::ins();
}

vec3 torso(torvane::player* p) {
    engine::object* t = p->obj().find_descendant(p->obj().name() + "torso");
    return t ? t->position() : p->obj().position() + vec3{0, 1.15f, 0};
}

// A throws a knife of its own from `from` straight at `at`; returns it once it has landed.
torvane::knife* throwat(duel_harness& h, vec3 from, vec3 at) {
    torvane::knife* k = h.in(h.a, [&] {
        engine::object* o = duel_harness::net(h.a).instantiate("Ballistic 1", from, engine::look_rotation(at - from), 0);
        return o ? o->get<torvane::knife>() : nullptr;
    });
    if (!k || !h.run_until([&] { return k->targethit; }, 2)) return nullptr;
    return k;
}

// The same knife made to bounce once; returns it after the bounce, still flying.
torvane::knife* bounceoff(duel_harness& h, vec3 from, vec3 at) {
    torvane::knife* k = h.in(h.a, [&] {
        engine::object* o = duel_harness::net(h.a).instantiate("Ballistic 1", from, engine::look_rotation(at - from), 0);
        return o ? o->get<torvane::knife>() : nullptr;
    });
    if (!k) return nullptr;
    k->bouncecount = 1;
    if (!h.run_until([&] { return k->bouncecount == 0 || k->targethit; }, 2)) return nullptr;
    return k;
}

int heard(engine::game& g, int id) {
    engine::game::scope s(g);
    const std::string name = torvane::soundmanager::ins()->clips.at(size_t(id))->name;
    auto& log = engine::audio::of(g).history();
    return int(std::count_if(log.begin(), log.end(), [&](const auto& p) { return p.clip == name; }));
}

engine::particle_system* burstof(engine::game& g, const char* name) {
    engine::object* o = g.find(name);
    return o ? o->get<engine::particle_system>() : nullptr;
}

TEST(hitfeel, the_hint_angle_runs_clockwise_from_the_top_of_the_screen) {
    struct row {
        const char* what;
        vec3 forward, from;
        float degrees;
    } rows[] = {
        {"ahead", {0, 0, 1}, {0, 0, 10}, 0},
        {"right", {0, 0, 1}, {10, 0, 0}, 90},
        {"left", {0, 0, 1}, {-10, 0, 0}, -90},
        {"ahead right", {0, 0, 1}, {5, 3, 5}, 45},  // height does not count
        {"behind", {0, 0, 1}, {0, 0, -10}, 180},
        {"facing -z, thrower at -z", {0, 0, -1}, {0, 0, -10}, 0},
        {"facing -z, thrower at +x: on the left", {0, 0, -1}, {10, 0, 0}, -90},
        {"straight above", {0, 0, 1}, {0, 5, 0}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        float a = fx::hintangle({0, 0, 0}, r.forward, r.from);
        EXPECT_NEAR(std::abs(r.degrees) == 180 ? std::abs(a) : a, r.degrees, 1e-3f);
    }
}

struct hitfixture : ::testing::Test {
    duel_harness h;
    torvane::player* victim = nullptr;  // B's duellist as A sees it
    void SetUp() override {
        ASSERT_TRUE(h.pair());
        for (engine::game* g : {&h.a, &h.b}) duel_harness::profile(*g);
        h.start_duel(1, 0);
        h.run(0.3);
        victim = duel_harness::man(h.a).otherplayer();
    }
    // A point four steps in front of B's torso, on the side B faces.
    vec3 infront(vec3 at) { return at + vec3{0, 0.2f, 4 * (victim->obj().forward().z >= 0 ? 1.f : -1.f)}; }
};

TEST_F(hitfixture, a_hit_holds_then_shakes_the_knife_camera_with_sparks_and_the_hit_sound) {
    const int before = heard(h.a, 0);
    const double clock0 = h.a.time(), real0 = h.clock.now();
    const double time0 = h.in(h.a, [] { return torvane::uimanager::ins()->timer->time; });
    vec3 at = torso(victim);
    torvane::knife* k = throwat(h, infront(at), at);
    ASSERT_NE(k, nullptr);
    EXPECT_FLOAT_EQ(victim->obj().get<torvane::health>()->healthvalue, 2);

    // Sparks at the stick point, frozen for the hit-stop, then flying.
    engine::particle_system* sparks = burstof(h.a, fx::sparksname);
    ASSERT_NE(sparks, nullptr);
    EXPECT_LT(glm::length(sparks->obj().position() - k->obj().position()), 0.05f);
    EXPECT_GT(sparks->particles().size(), 10u);
    EXPECT_FALSE(sparks->enabled());
    for (auto& p : sparks->particles()) EXPECT_LT(glm::length(p.position - sparks->obj().position()), 1e-4f);
    EXPECT_EQ(heard(h.a, 0), before + 1);
    EXPECT_EQ(burstof(h.a, fx::splintersname), nullptr);
    EXPECT_EQ(burstof(h.b, fx::sparksname), nullptr);  // the thrower's screen only

    ASSERT_TRUE(k->followingcamera);
    auto* shake = k->followingcamera->obj().get<fx::camerashake>();
    ASSERT_NE(shake, nullptr);
    EXPECT_TRUE(shake->holding());
    EXPECT_EQ(k->followingcamera->obj().position(), shake->rest());
    h.run(fx::holdseconds + 0.05);
    EXPECT_TRUE(shake->shaking());
    EXPECT_GT(glm::length(k->followingcamera->obj().position() - shake->rest()), 1e-3f);
    EXPECT_TRUE(sparks->enabled());
    float spread = 0;
    for (auto& p : sparks->particles()) spread = std::max(spread, glm::length(p.position - sparks->obj().position()));
    EXPECT_GT(spread, 0.05f);
    h.run(fx::shakeseconds + 0.1);
    EXPECT_FALSE(shake->shaking());
    EXPECT_EQ(k->followingcamera->obj().position(), shake->rest());
    h.run(1);
    EXPECT_EQ(h.a.find(fx::sparksname), nullptr);  // gone with its particles

    // Nothing of it slowed the game: the clock ran frame for frame with the wall clock, and the
    // match still ends when it did, the same on both clients.
    EXPECT_NEAR(h.a.time() - clock0, h.clock.now() - real0, 1e-6);
    EXPECT_NEAR(h.in(h.a, [] { return torvane::uimanager::ins()->timer->time; }),
                h.in(h.b, [] { return torvane::uimanager::ins()->timer->time; }), 1e-6);
    EXPECT_DOUBLE_EQ(h.in(h.a, [] { return torvane::uimanager::ins()->timer->time; }), time0);
    EXPECT_EQ(duel_harness::man(h.a).outcome(), duel_harness::man(h.b).outcome());
}

TEST_F(hitfixture, the_victim_sees_the_flash_and_an_arrow_toward_the_thrower) {
    vec3 at = torso(victim);
    ASSERT_NE(throwat(h, infront(at), at), nullptr);
    h.tick(2);
    auto& ui = hud(h.b);
    EXPECT_TRUE(ui.healthuis[0].bloodhit.active);
    ASSERT_TRUE(ui.hithint.active);
    // The hint points where A's duellist stands as B's look camera sees it.
    float expected = h.in(h.b, [] {
        auto* m = torvane::manager::ins();
        engine::object& eye = *m->currentplayer()->lookCamera;
        return fx::hintangle(eye.position(), eye.forward(), m->otherplayer()->obj().position());
    });
    EXPECT_NEAR(ui.hithintangle, expected, 1e-3f);
    // The drawn ring turns by it, counter-clockwise on the canvas.
    engine::object* pivot = ui.obj().find_child("hud/hithint");
    ASSERT_NE(pivot, nullptr);
    EXPECT_TRUE(pivot->active_self());
    float z = pivot->local_euler_angles().z;
    EXPECT_NEAR(std::remainder(z + expected, 360.f), 0, 0.01f);
    // The thrower's own screen shows no hint; the victim's fades with its flash.
    EXPECT_FALSE(hud(h.a).hithint.active);
    EXPECT_FALSE(hud(h.a).obj().find_child("hud/hithint")->active_self());
    h.run(1.4);
    EXPECT_FALSE(ui.hithint.active);
    EXPECT_FALSE(pivot->active_self());
}

// With A at a few places around B, the hint on B points there.
TEST_F(hitfixture, the_hint_follows_where_the_thrower_stands) {
    auto* m = &duel_harness::man(h.b);
    for (float side : {-1.f, 1.f}) {
        SCOPED_TRACE(side);
        h.in(h.b, [&] {
            engine::object& eye = *m->currentplayer()->lookCamera;
            vec3 thrower = eye.position() + 10.f * side * eye.right();
            hud(h.b).pointhithint(thrower);
        });
        EXPECT_NEAR(hud(h.b).hithintangle, 90 * side, 0.5f);
    }
}

TEST_F(hitfixture, a_knife_in_the_low_wall_leaves_splinters_of_its_colour_and_no_hit_caption) {
    const int thuds = heard(h.a, 1);
    const int hits = heard(h.a, 0);
    engine::object* wall = h.a.find("centerwall");
    ASSERT_NE(wall, nullptr);
    vec3 face = wall->position() + vec3{1, 0.1f, -0.2f};
    torvane::knife* k = throwat(h, face + vec3{0, 0.1f, -3}, face);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->obj().parent(), wall);
    engine::particle_system* chips = burstof(h.a, fx::splintersname);
    ASSERT_NE(chips, nullptr);
    EXPECT_LT(glm::length(chips->obj().position() - k->obj().position()), 0.05f);
    EXPECT_GT(chips->particles().size(), 10u);
    vec4 c = chips->start_color;
    EXPECT_NEAR(c.r, 0.5f, 0.15f);  // the wall's grey
    EXPECT_NEAR(c.g, 0.5f, 0.15f);
    EXPECT_NEAR(c.b, 0.5f, 0.15f);
    EXPECT_FALSE(chips->additive);
    EXPECT_EQ(heard(h.a, 1), thuds + 1);
    EXPECT_EQ(heard(h.a, 0), hits);
    EXPECT_EQ(burstof(h.a, fx::sparksname), nullptr);
    h.tick(3);
    EXPECT_FALSE(hud(h.a).healthuis[1].hitcanvas);  // no "HIT!"
    EXPECT_FALSE(hud(h.b).hithint.active);
    EXPECT_FALSE(k->followingcamera->obj().get<fx::camerashake>());
    EXPECT_FLOAT_EQ(victim->obj().get<torvane::health>()->healthvalue, 3);
}

// A knife that bounces off the wall chips it where it struck, and flies on.
TEST_F(hitfixture, a_bounce_off_the_low_wall_chips_it_too) {
    engine::object* wall = h.a.find("centerwall");
    ASSERT_NE(wall, nullptr);
    vec3 face = wall->position() + vec3{-1, 0.1f, -0.2f};
    torvane::knife* k = bounceoff(h, face + vec3{0, 0.1f, -3}, face);
    ASSERT_NE(k, nullptr);
    EXPECT_FALSE(k->targethit);
    engine::particle_system* chips = burstof(h.a, fx::splintersname);
    ASSERT_NE(chips, nullptr);
    EXPECT_NEAR(chips->obj().position().z, face.z, 0.3f);
    EXPECT_NEAR(chips->start_color.r, 0.5f, 0.15f);
}

}  // namespace
