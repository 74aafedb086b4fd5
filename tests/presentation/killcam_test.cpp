// The kill-cam: the register's bounded tracks and its one registration, the playback's alignment of
// the knife's and the victim's tracks, and a real match between two clients whose deciding throw
// both result screens replay.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "anim/animator.h"
#include "duel/health.h"
#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "duel_harness.h"
#include "presentation/loseui.h"
#include "presentation/replayplayer.h"
#include "presentation/replayregister.h"
#include "presentation/winui.h"
#include "render/components.h"
#include "scenes/hudlayout.h"
#include "scenes/models/duellistmodel.h"
#include "services/network/network_view.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace {

using duel_test::duel_harness;
using engine::vec3;
using torvane::replayplayer;
using torvane::replayregister;

constexpr int knifeid = 70001, victimid = 1002;

// One game with only the replay set: the register, the player, a stand-in figure, knife and camera.
struct replayset {
    engine::manual_clock clock{100};
    engine::game g{engine::game_config{.clock = &clock}};
    replayregister* reg = nullptr;
    replayplayer* player = nullptr;
    engine::object* figure = nullptr;
    engine::object* knife = nullptr;
    engine::object* camera = nullptr;

    replayset() {
        engine::game::scope s(g);
        engine::object* o = g.create("replay");
        reg = o->add<replayregister>();
        player = o->add<replayplayer>();
        player->slowmo = reg;
        figure = g.create("stand", o);
        torvane::buildduellist(g, "standfigure", figure);
        figure->set_active(false);
        player->playertransforms = {figure, figure};
        knife = g.create("knife", o);
        knife->set_active(false);
        player->knifetransform = knife;
        camera = g.create("camera", o);
        camera->add<engine::camera>()->set_enabled(false);
        player->cameratransform = camera;
        g.frame();
    }

    // A knife track whose step i stands at x = i, and a victim track whose step j stands at z = j.
    void record(int knifesteps, int victimsteps, bool stillknife = false) {
        reg->create(knifeid, replayregister::knifesteps);
        reg->create(victimid, replayregister::playersteps);
        for (int i = 0; i < knifesteps; ++i)
            reg->add(knifeid, {stillknife ? 3.f : float(i), 1, 0}, {1, 0, 0, 0});
        for (int j = 0; j < victimsteps; ++j)
            reg->add(victimid, {0, 0, float(j)}, {1, 0, 0, 0}, "idle", 0.1f);
    }

    void frame() {
        clock.advance(1.0 / 60);
        engine::game::scope s(g);
        g.frame();
    }

    // Plays the registration to its end and notes where the stand-ins stood on every playback frame.
    struct shown {
        std::vector<float> knifex, victimz;
        std::vector<vec3> camera;
    };
    shown playall() {
        shown out;
        {
            engine::game::scope s(g);
            EXPECT_TRUE(reg->play());
        }
        for (int i = 0; i < 60 * 30 && player->playing(); ++i) {
            frame();
            if (knife->active_self() && player->framesshown() > static_cast<int>(out.knifex.size())) {
                out.knifex.push_back(knife->position().x);
                out.victimz.push_back(figure->position().z);
                out.camera.push_back(camera->position());
            }
        }
        return out;
    }
};

// The register keeps the first deciding hit, ignores an id it has no track for and forgets a gone
// knife unless it decided the match.
TEST(killcam, register_keeps_the_first_recorded_hit) {
    replayset r;
    engine::game::scope s(r.g);
    r.record(10, 20);
    r.reg->create(5, replayregister::knifesteps);
    r.reg->add(5, {0, 0, 0}, {1, 0, 0, 0});

    EXPECT_FALSE(r.reg->play()) << "nothing registered yet";
    EXPECT_FALSE(r.reg->registerknifeandplayer(999, victimid)) << "a knife without a track";
    EXPECT_FALSE(r.reg->registered);
    EXPECT_TRUE(r.reg->registerknifeandplayer(knifeid, victimid, 7));
    EXPECT_FALSE(r.reg->registerknifeandplayer(5, victimid)) << "a second hit";
    EXPECT_EQ(r.reg->knifeid, knifeid);
    EXPECT_EQ(r.reg->knifehitindex, 9);
    EXPECT_EQ(r.reg->playerhitindex, 19);
    EXPECT_EQ(r.reg->knifetype, 7);

    r.reg->drop(5);
    r.reg->drop(knifeid);
    EXPECT_EQ(r.reg->find(5), nullptr);
    EXPECT_NE(r.reg->find(knifeid), nullptr) << "the deciding knife's track must stay";
}

// Tracks are rings: a duellist keeps its newest steps, and after the hit both tracks stop once
// they hold what the replay shows.
TEST(killcam, tracks_are_bounded_and_stop_after_the_replayed_steps) {
    replayset r;
    engine::game::scope s(r.g);
    const int n = static_cast<int>(replayregister::playersteps) + 250;
    r.record(0, n);
    const auto* t = r.reg->find(victimid);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size(), size_t(n));
    EXPECT_EQ(t->first(), size_t(250));
    EXPECT_FLOAT_EQ(t->at(t->first()).position.z, 250.f);
    EXPECT_FLOAT_EQ(t->at(size_t(n - 1)).position.z, float(n - 1));
    EXPECT_FALSE(t->has(249));

    for (int i = 0; i < 30; ++i) r.reg->add(knifeid, {float(i), 0, 0}, {1, 0, 0, 0});
    ASSERT_TRUE(r.reg->registerknifeandplayer(knifeid, victimid));
    for (int i = 0; i < 500; ++i) {
        r.reg->add(knifeid, {0, 0, 0}, {1, 0, 0, 0});
        r.reg->add(victimid, {0, 0, 0}, {1, 0, 0, 0}, "dead1", 0);
    }
    EXPECT_EQ(r.reg->find(knifeid)->size(), size_t(30 + replayregister::aftersteps));
    EXPECT_EQ(t->size(), size_t(n + replayregister::aftersteps));
    EXPECT_TRUE(t->has(size_t(r.reg->playerhitindex) - 29)) << "the steps the replay starts from";
}

// Playback lines the two tracks up at the hit, shows the victim's fall on the frame after its
// track reaches the hit and the knife's steps after it, and keeps the camera a finite distance
// off the knife even where the knife does not move.
TEST(killcam, playback_lines_up_the_tracks_at_the_hit) {
    struct row {
        const char* name;
        int knifesteps, victimsteps;  // recorded; the hit is the last step of each
        int afterknife;               // knife steps recorded after the hit
        bool stillknife;
        float firstknifex, firstvictimz;
        int frames, deathframe;
    };
    const row rows[] = {
        // The knife's hit at its step 80, the victim's at 900: the victim starts at 820, falls on
        // the 81st frame, and the replay ends 60 steps past the hit.
        {"usual", 81, 901, 60, false, 0, 820, 140, 81},
        // The victim's track is shorter than the knife's flight: both start later alike.
        {"short_victim", 81, 31, 60, false, 50, 0, 90, 31},
        // The knife was gone 10 steps after the hit: the replay stops at its last step.
        {"knife_gone_early", 81, 901, 10, false, 0, 820, 91, 81},
        {"knife_stands_still", 81, 901, 60, true, 3, 820, 140, 81},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        replayset r;
        engine::game::scope s(r.g);
        r.record(w.knifesteps, w.victimsteps, w.stillknife);
        ASSERT_TRUE(r.reg->registerknifeandplayer(knifeid, victimid));
        for (int i = 0; i < w.afterknife; ++i)
            r.reg->add(knifeid, {w.stillknife ? 3.f : float(w.knifesteps + i), 1, 0}, {1, 0, 0, 0});
        for (int i = 0; i < 60; ++i)
            r.reg->add(victimid, {0, 0, float(w.victimsteps + i)}, {1, 0, 0, 0}, "dead1", 0);

        auto shown = r.playall();
        ASSERT_FALSE(shown.knifex.empty());
        EXPECT_FLOAT_EQ(shown.knifex.front(), w.firstknifex);
        EXPECT_FLOAT_EQ(shown.victimz.front(), w.firstvictimz);
        EXPECT_EQ(r.player->framesshown(), w.frames);
        EXPECT_EQ(r.player->deathframe(), w.deathframe);
        for (size_t i = 1; i < shown.victimz.size(); ++i)
            ASSERT_FLOAT_EQ(shown.victimz[i] - shown.victimz[i - 1], 1.f)
                << "one step per frame, frame " << i;
        for (const vec3& c : shown.camera)
            ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z));
        EXPECT_NEAR(glm::distance(shown.camera.front(), vec3{w.firstknifex, 1, 0}),
                    std::hypot(replayplayer::cameradistance, replayplayer::cameraheight), 1e-3);
        auto* anim = r.figure->get_in_children<engine::animator>(true);
        EXPECT_EQ(anim->playing_name(), "dead1");
        // It ended: the stand-ins are put away and the camera is off.
        EXPECT_FALSE(r.player->playing());
        EXPECT_FALSE(r.knife->active_self());
        EXPECT_FALSE(r.camera->get<engine::camera>()->enabled());
    }
}

// ---- a real match -------------------------------------------------------------------------------

torvane::player* duellistof(engine::game& g, int id) {
    return duel_harness::man(g).players[static_cast<size_t>(id)];
}

vec3 torso(torvane::player* p) {
    engine::object* t = p->obj().find_descendant(p->obj().name() + "torso");
    return t ? t->position() : p->obj().position() + vec3{0, 1.15f, 0};
}

bool press(engine::game& g, const std::string& name) {
    engine::game::scope s(g);
    auto* o = g.find(name);
    if (!o || !o->get<engine::ui::rect_transform>()) return false;
    auto c = o->get<engine::ui::rect_transform>()->screen_corners();
    engine::vec2 mid = (c[0] + c[2]) * 0.5f;
    auto& ui = engine::ui::ui_system::of(g);
    ui.pointer_down(0, mid);
    ui.pointer_up(0, mid);
    return true;
}

int enabledrenderers(engine::object& o) {
    int n = 0;
    for (auto* r : o.get_all_in_children<engine::mesh_renderer>(true)) n += r->enabled() ? 1 : 0;
    return n;
}

// A throws three knives into B. Both clients register the third (the one that took B's health to
// 0), and each result screen's kill-cam control plays it with the duellists hidden and the card
// put away, then brings both back.
TEST(killcam, both_result_screens_replay_the_deciding_throw) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    for (engine::game* g : {&h.a, &h.b}) duel_harness::profile(*g);
    h.start_duel(1, 0);
    const int target = duel_harness::man(h.a).playerid == 0 ? 1 : 0;
    torvane::player* victim = duellistof(h.a, target);
    vec3 at = torso(victim);
    vec3 from = at + vec3{0, 0.2f, 4 * (victim->obj().forward().z >= 0 ? 1.f : -1.f)};

    int lastknife = 0;
    for (int i = 0; i < 3; ++i) {
        torvane::knife* k = h.in(h.a, [&] {
            engine::object* o =
                h.net(h.a).instantiate("Ballistic 1", from, engine::look_rotation(at - from), 0);
            return o ? o->get<torvane::knife>() : nullptr;
        });
        ASSERT_NE(k, nullptr);
        lastknife = k->obj().get<services::network_view>()->view_id();
        for (engine::game* g : {&h.a, &h.b})
            EXPECT_FALSE(h.in(*g, [] { return replayregister::ins()->registered; })) << "before the last hit";
        ASSERT_TRUE(h.run_until([&] { return k->targethit; }, 2));
        h.tick(4);
    }
    for (engine::game* g : {&h.a, &h.b}) {
        SCOPED_TRACE(g == &h.a ? "winner" : "loser");
        auto* reg = h.in(*g, [] { return replayregister::ins(); });
        ASSERT_TRUE(reg->registered);
        EXPECT_EQ(reg->knifeid, lastknife);
        EXPECT_EQ(reg->playerid, victim->obj().get<services::network_view>()->view_id());
        EXPECT_GE(reg->knifehitindex, 2) << "the knife's flight was recorded";
    }

    auto& ua = *h.in(h.a, [] { return torvane::uimanager::ins(); });
    auto& ub = *h.in(h.b, [] { return torvane::uimanager::ins(); });
    ASSERT_TRUE(h.run_until([&] { return ua.winscreen->finished && ub.losescreen->finished; }, 15));

    for (engine::game* g : {&h.a, &h.b}) {
        SCOPED_TRACE(g == &h.a ? "winner" : "loser");
        torvane::resultui* screen = g == &h.a ? static_cast<torvane::resultui*>(ua.winscreen) : ub.losescreen;
        auto* player = h.in(*g, [] { return replayregister::ins()->obj().get<replayplayer>(); });
        auto& man = duel_harness::man(*g);
        engine::object& p0 = man.players[0]->obj();
        const int shownbefore = enabledrenderers(p0);
        ASSERT_GT(shownbefore, 0);

        ASSERT_TRUE(press(*g, torvane::hudnames::killcam));
        EXPECT_TRUE(player->playing());
        EXPECT_FALSE(screen->obj().get<engine::ui::canvas>()->enabled()) << "the card makes way";
        ASSERT_TRUE(h.run_until([&] { return player->framesshown() > 0; }, 3));
        EXPECT_EQ(enabledrenderers(p0), 0) << "the real duellists are hidden";
        EXPECT_FLOAT_EQ(p0.local_scale().x, 1.f) << "hidden without touching the scale";
        EXPECT_TRUE(player->cameratransform->get<engine::camera>()->enabled());
        ASSERT_TRUE(h.run_until([&] { return !player->playing(); }, 10));
        EXPECT_GT(player->deathframe(), 1);
        EXPECT_GE(player->framesshown(), player->deathframe());
        EXPECT_EQ(enabledrenderers(p0), shownbefore) << "shown again";
        EXPECT_TRUE(screen->obj().get<engine::ui::canvas>()->enabled());
        EXPECT_FALSE(player->cameratransform->get<engine::camera>()->enabled());
    }
}

}  // namespace
