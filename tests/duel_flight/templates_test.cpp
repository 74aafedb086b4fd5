#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "data/catalogue.h"
#include "duel/knife.h"
#include "duel/trail.h"
#include "engine/game.h"
#include "physics/collider.h"
#include "physics/rigid_body.h"
#include "scenes/knifetemplates.h"
#include "services/network/network.h"
#include "services/network/network_view.h"

namespace {

using engine::vec3;

TEST(KnifeTemplates, OneForEveryCatalogueKnife) {
    torvane::catalogue c;
    std::string error;
    ASSERT_TRUE(torvane::loadcatalogue(torvane::assetsdir(), c, error)) << error;
    ASSERT_EQ(c.knifes.size(), 18u);
    engine::game g;
    engine::game::scope s(g);
    auto& net = services::network::install(g);
    torvane::registerknifetemplates(net);
    for (size_t i = 0; i < c.knifes.size(); ++i) {
        const auto& name = c.knifes[i].knifename;
        ASSERT_TRUE(net.has_template(name)) << name;
        const auto* f = torvane::findknifeflight(name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(static_cast<size_t>(f->knifeType), i) << name;
        // What a copy on the other client starts as: shown only, nothing simulated.
        engine::object* o = net.instantiate(name, {0, 0, 0}, engine::identity_rotation, 0);
        ASSERT_NE(o, nullptr);
        auto* k = o->get<torvane::knife>();
        ASSERT_NE(k, nullptr);
        EXPECT_TRUE(o->get<engine::rigid_body>()->is_kinematic());
        EXPECT_FALSE(o->get<engine::collider>()->enabled());
        EXPECT_NE(o->get<services::network_view>(), nullptr);
        EXPECT_TRUE(k->trontrail);
        EXPECT_NE(k->followingcamera, nullptr);
        EXPECT_FLOAT_EQ(k->power, f->power);
        EXPECT_EQ(k->bouncecount, f->bouncecount);
    }
}

TEST(KnifeTemplates, FlightTableRefusesBadEntries) {
    std::vector<torvane::knifeflight> out{torvane::knifeflight{}};
    std::string error;
    const char* bad[] = {
        "[]",
        R"({"knives":[{"knifename":"A","knifeType":"Bayonet1","gravity":1,"forwarddrag":1}]})",
        R"({"knives":[{"knifename":"A","knifeType":"Sword","power":1,"gravity":1,"forwarddrag":1}]})",
        R"({"knives":[{"knifename":"A","knifeType":"Bayonet1","power":-1,"gravity":1,"forwarddrag":1}]})",
        R"({"knives":[{"knifename":"A","knifeType":"Bayonet1","power":"x","gravity":1,"forwarddrag":1}]})",
        R"({"knives":[{"knifename":"A","knifeType":"Bayonet1","power":1,"gravity":1,"forwarddrag":1},
                      {"knifename":"A","knifeType":"Bayonet2","power":1,"gravity":1,"forwarddrag":1}]})",
        R"({"knives":[{"knifename":"A","knifeType":"Bayonet1","power":1,"gravity":1,"forwarddrag":1,"halfextents":[0,1,1]}]})",
    };
    for (const char* text : bad) {
        error.clear();
        EXPECT_FALSE(torvane::parseknifeflights(text, out, error)) << text;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(out.size(), 1u);
    }
}

// Every knife reaches the opponent from every pair of positions the maps have: 20 to 35 units
// across, the target from 4 units below to 5 above, within the 30 degrees of pitch either way
// that the aim allows, in 0.5 to 1.3 s across a level 27 units. Each knife is thrown for real at a
// fan of pitches; its path is then compared with each target.
TEST(KnifeTemplates, EveryKnifeReachesEveryPosition) {
    engine::manual_clock clock;
    engine::game g(engine::game_config{.clock = &clock});
    engine::game::scope s(g);
    auto& net = services::network::install(g);
    torvane::registerknifetemplates(net);
    constexpr int fan = 21;  // pitch -30..30 in steps of 3 degrees
    for (const auto& f : torvane::knifeflights()) {
        std::vector<engine::ref<engine::object>> thrown;
        for (int i = 0; i < fan; ++i) {
            float pitch = -30.f + 3.f * i;
            engine::object* o = net.instantiate(f.knifename, {10.f * i, 100, 0}, engine::euler(pitch, 0, 0), 0);
            o->get<torvane::knife>()->disabletrail();  // the ribbon plays no part in the flight
            thrown.emplace_back(o);
        }
        std::vector<std::vector<vec3>> paths(fan);
        for (int step = 0; step < 80; ++step) {
            clock.advance(engine::game::fixed_delta);
            g.frame();
            for (int i = 0; i < fan; ++i)
                if (auto* o = thrown[i].get()) paths[i].push_back(o->position() - vec3{10.f * i, 100, 0});
        }
        // Where path i crosses z = d: the height and the time.
        auto at = [&](int i, float d, float& y, float& t, float& x) {
            const auto& p = paths[i];
            for (size_t k = 1; k < p.size(); ++k)
                if (p[k].z >= d && p[k - 1].z < d) {
                    float u = (d - p[k - 1].z) / (p[k].z - p[k - 1].z);
                    y = p[k - 1].y + (p[k].y - p[k - 1].y) * u;
                    x = p[k - 1].x + (p[k].x - p[k - 1].x) * u;
                    t = (k + u) * engine::game::fixed_delta;
                    return true;
                }
            return false;
        };
        for (float d : {20.f, 27.f, 35.f})
            for (float h : {-4.f, 0.f, 5.f}) {
                // The heights reached over the fan bracket the target: some pitch between hits it.
                float lo = 1e9f, hi = -1e9f, t = 0, x = 0, y = 0;
                for (int i = 0; i < fan; ++i)
                    if (at(i, d, y, t, x)) {
                        lo = std::min(lo, y);
                        hi = std::max(hi, y);
                        EXPECT_LT(std::abs(x), 1.f) << f.knifename << " drifts sideways";
                    }
                EXPECT_LE(lo, h) << f.knifename << " cannot aim low enough for " << d << " / " << h;
                EXPECT_GE(hi, h + 0.5f) << f.knifename << " cannot reach " << d << " / " << h;
            }
        // Flight time across a level 27 units at the pitch that gets there.
        float best = 1e9f, when = 0;
        for (int i = 0; i < fan; ++i) {
            float y, t, x;
            if (at(i, 27, y, t, x) && std::abs(y) < best) best = std::abs(y), when = t;
        }
        EXPECT_GE(when, 0.5f) << f.knifename;
        EXPECT_LE(when, 1.3f) << f.knifename;
        for (auto& r : thrown)
            if (auto* o = r.get()) engine::destroy(o);
        g.frame();
    }
}

}  // namespace
