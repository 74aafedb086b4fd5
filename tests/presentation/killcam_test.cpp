// The kill-cam: the register's bounded tracks and its one registration, the playback's alignment of
// the knife's and the victim's tracks, and a real match between two clients whose deciding throw
// both result screens replay.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "anim/animator.h"
#include "duel/health.h"
#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/timer.h"
#include "duel/uimanager.h"
#include "duel_harness.h"
#include "presentation/loseui.h"
#include "presentation/replaybounds.h"
#include "presentation/replaymanager.h"
#include "presentation/replayplayer.h"
#include "presentation/replayregister.h"
#include "presentation/winui.h"
#include "render/components.h"
#include "render/resources.h"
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
        std::vector<bool> knifeshown;
        std::vector<vec3> camera;
        std::vector<torvane::replaybox> figure;  // the victim's stand-in as drawn
    };
    shown playall() {
        shown out;
        {
            engine::game::scope s(g);
            EXPECT_TRUE(reg->play());
        }
        for (int i = 0; i < 60 * 30 && player->playing(); ++i) {
            frame();
            if (player->framesshown() > static_cast<int>(out.knifex.size())) {
                engine::game::scope s(g);
                out.knifex.push_back(knife->position().x);
                out.knifeshown.push_back(knife->active_self());
                out.victimz.push_back(figure->position().z);
                out.camera.push_back(camera->position());
                torvane::replaybox b;
                EXPECT_TRUE(torvane::drawnbox(*figure, b));
                out.figure.push_back(b);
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

// Playback starts at once, from the throw or `leadsteps` before the hit, whichever is earlier (as
// far back as the victim's track goes), lines the two tracks up at the hit, shows the victim's fall
// as the knife lands and the victim's steps after it, whether or not the
// knife's track goes on (the knife is hidden after the hit, as in the duel, and before its throw).
TEST(killcam, playback_starts_before_the_hit_and_lines_up_the_tracks) {
    struct row {
        const char* name;
        int knifesteps, victimsteps;  // recorded; the hit is the last step of each
        int afterknife;               // knife steps recorded after the hit
        bool stillknife;
        float firstvictimz;
        int frames, hitframe;  // the hit frame shows both tracks' hit steps
    };
    constexpr int lead = replayplayer::leadsteps;
    const row rows[] = {
        // A flight of 80 steps (longer than the lead): from the throw; the victim starts at 820.
        {"long_flight", 81, 901, 60, false, 820, 140, 81},
        // A flight of 10 steps: the lead's 75 steps before the hit, 65 of them before the throw.
        {"short_flight", 11, 901, 60, false, 900 - lead, lead + 60, lead + 1},
        // The victim's track is shorter than the knife's flight: from the victim's first step.
        {"short_victim", 81, 31, 60, false, 0, 90, 31},
        // The knife was gone 10 steps after the hit: the fall is still shown to its end.
        {"knife_gone_early", 81, 901, 10, false, 820, 140, 81},
        {"knife_stands_still", 81, 901, 60, true, 820, 140, 81},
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
        EXPECT_FLOAT_EQ(shown.victimz.front(), w.firstvictimz);
        EXPECT_EQ(r.player->framesshown(), w.frames);
        EXPECT_EQ(r.player->hitframe(), w.hitframe);
        EXPECT_EQ(r.player->deathframe(), w.hitframe) << "the fall starts as the knife lands";
        // At least the lead before the hit, or all the victim's track holds before it.
        EXPECT_GE(r.player->hitframe() - 1, std::min(lead, w.victimsteps - 1));
        for (size_t i = 1; i < shown.victimz.size(); ++i)
            ASSERT_FLOAT_EQ(shown.victimz[i] - shown.victimz[i - 1], 1.f)
                << "one step per frame, frame " << i;
        // The knife shows from its throw to its hit, at its recorded steps.
        const int throwframe = w.hitframe - (w.knifesteps - 1);
        for (size_t i = 0; i < shown.knifeshown.size(); ++i) {
            const int f = static_cast<int>(i) + 1;
            ASSERT_EQ(shown.knifeshown[i], f >= throwframe && f <= w.hitframe) << "frame " << f;
            if (shown.knifeshown[i] && !w.stillknife) {
                ASSERT_FLOAT_EQ(shown.knifex[i], float(f - throwframe));
            }
        }
        for (const vec3& c : shown.camera)
            ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z));
        auto* anim = r.figure->get_in_children<engine::animator>(true);
        EXPECT_EQ(anim->playing_name(), "dead1");
        // It ended: the stand-ins are put away and the camera is off.
        EXPECT_FALSE(r.player->playing());
        EXPECT_FALSE(r.knife->active_self());
        EXPECT_FALSE(r.camera->get<engine::camera>()->enabled());
    }
}

// The camera trails the knife but never enters a body, sampled on every frame: not the thrower's
// where the knife leaves the hand, not a victim that walks into it after the hit.
TEST(killcam, the_camera_keeps_out_of_both_duellists) {
    constexpr int throwerid = 1001;
    struct row {
        const char* name;
        vec3 thrower;      // the thrower's feet, facing -z
        vec3 knifefrom;    // the knife's first step; it flies in a line to the victim's torso
        vec3 victimdrift;  // the victim's move per step after the hit
    };
    const row rows[] = {
        {"throw_from_the_hand", {0, 0, 12}, {0.3f, 1.35f, 11.4f}, {0, 0, 0}},
        {"victim_walks_into_the_camera", {0, 0, 30}, {0, 1.2f, 29.4f}, {0, 0, 0.03f}},
        {"victim_walks_into_the_camera_aside", {0, 0, 30}, {0.6f, 1.2f, 29.4f}, {0.01f, 0, 0.025f}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        replayset r;
        engine::game::scope s(r.g);
        // Two real duellists stand for the sides, so the player knows which is the thrower.
        engine::object* victim = r.g.create("victim");
        victim->add<services::network_view>()->set_view_id(victimid);
        engine::object* thrower = r.g.create("thrower");
        thrower->add<services::network_view>()->set_view_id(throwerid);
        thrower->set_position(w.thrower);
        r.player->players = {victim, thrower};
        const engine::quat facing = engine::look_rotation(vec3{0, 0, -1});
        r.reg->create(knifeid, replayregister::knifesteps);
        r.reg->create(victimid, replayregister::playersteps);
        r.reg->create(throwerid, replayregister::playersteps);
        const vec3 to{0, 1.15f, 0.2f};
        const int flight = 20;
        for (int i = 0; i < 200; ++i) {
            r.reg->add(victimid, {0, 0, 0}, {1, 0, 0, 0}, "idle", 0);
            r.reg->add(throwerid, w.thrower, facing, "idle", 0);
        }
        for (int i = 0; i < flight; ++i)
            r.reg->add(knifeid, glm::mix(w.knifefrom, to, float(i) / float(flight - 1)),
                       engine::look_rotation(to - w.knifefrom));
        ASSERT_TRUE(r.reg->registerknifeandplayer(knifeid, victimid));
        for (int i = 1; i <= 60; ++i) {
            r.reg->add(knifeid, to + w.victimdrift * float(i), {1, 0, 0, 0});
            r.reg->add(victimid, w.victimdrift * float(i), {1, 0, 0, 0}, "idle", 0);
            r.reg->add(throwerid, w.thrower, facing, "idle", 0);
        }

        auto shown = r.playall();
        ASSERT_EQ(shown.camera.size(), size_t(replayplayer::leadsteps + 60));
        const torvane::replaybox throwerbox = torvane::bodybox(w.thrower, facing);
        bool nearbody = false;
        for (size_t i = 0; i < shown.camera.size(); ++i) {
            ASSERT_FALSE(shown.figure[i].contains(shown.camera[i], 0.05f)) << "in the victim, frame " << i + 1;
            ASSERT_FALSE(throwerbox.contains(shown.camera[i], 0.05f)) << "in the thrower, frame " << i + 1;
            nearbody |= shown.figure[i].contains(shown.camera[i], 0.5f) || throwerbox.contains(shown.camera[i], 0.5f);
        }
        EXPECT_TRUE(nearbody) << "the case brings the camera to a body";
    }
}

// The box push-out on its own: a point inside leaves through the nearest side or the top.
TEST(killcam, keepoutside_leaves_through_the_nearest_side_or_the_top) {
    const torvane::replaybox b{{-1, 0, -1}, {1, 2, 1}};
    struct row {
        vec3 in, out;
    };
    const row rows[] = {
        {{0.9f, 1, 0}, {1.2f, 1, 0}},   {{-0.9f, 1, 0}, {-1.2f, 1, 0}}, {{0, 1, 0.8f}, {0, 1, 1.2f}},
        {{0, 1.9f, 0}, {0, 2.2f, 0}},   {{0, 0.05f, 0}, {-1.2f, 0.05f, 0}},  // never under the ground
        {{3, 1, 0}, {3, 1, 0}},  // outside: left alone
    };
    for (const row& w : rows) {
        vec3 p = torvane::keepoutside(w.in, std::span(&b, 1), 0.2f);
        EXPECT_NEAR(p.x, w.out.x, 2e-3) << w.in.x << "," << w.in.y << "," << w.in.z;
        EXPECT_NEAR(p.y, w.out.y, 2e-3);
        EXPECT_NEAR(p.z, w.out.z, 2e-3);
        EXPECT_FALSE(b.contains(p, 0.2f));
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

// A throws three knives from a few steps in front of B's torso; the third takes B's health to 0.
// Returns the knives' view ids, the deciding one last.
std::vector<int> killwiththreeknives(duel_harness& h) {
    std::vector<int> knives;
    const int target = duel_harness::man(h.a).playerid == 0 ? 1 : 0;
    torvane::player* victim = duellistof(h.a, target);
    vec3 at = torso(victim);
    vec3 from = at + vec3{0, 0.2f, 4 * (victim->obj().forward().z >= 0 ? 1.f : -1.f)};
    for (int i = 0; i < 3; ++i) {
        torvane::knife* k = h.in(h.a, [&] {
            engine::object* o =
                h.net(h.a).instantiate("Ballistic 1", from, engine::look_rotation(at - from), 0);
            return o ? o->get<torvane::knife>() : nullptr;
        });
        if (!k) return {};
        knives.push_back(k->obj().get<services::network_view>()->view_id());
        for (engine::game* g : {&h.a, &h.b})
            EXPECT_FALSE(h.in(*g, [] { return replayregister::ins()->registered; })) << "before the last hit";
        if (!h.run_until([&] { return k->targethit; }, 2)) return {};
        h.tick(4);
    }
    return knives;
}

// A registered hit does not play while the local match runs (a replay would hide the duellists in
// the middle of the duel); it plays once this client's match is over.
TEST(killcam, a_replay_waits_for_the_end_of_the_local_match) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    for (engine::game* g : {&h.a, &h.b}) duel_harness::profile(*g);
    h.start_duel(1, 0);
    h.run(0.5);
    engine::game::scope s(h.a);
    auto& man = duel_harness::man(h.a);
    auto* reg = replayregister::ins();
    auto id = [](torvane::player* p) { return p->obj().get<services::network_view>()->view_id(); };
    ASSERT_TRUE(reg->registerknifeandplayer(id(man.currentplayer()), id(man.otherplayer())));
    EXPECT_FALSE(reg->play());
    man.currentplayer()->finished = true;
    EXPECT_TRUE(reg->play());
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
    auto knives = killwiththreeknives(h);
    ASSERT_EQ(knives.size(), 3u);
    const int lastknife = knives.back();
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

        // A fall: both replays are offered beside OK, under the fall's own caption.
        ASSERT_NE(screen->killcambutton, nullptr);
        EXPECT_TRUE(screen->killcambutton->active_in_hierarchy());
        EXPECT_TRUE(screen->slowmobutton->active_in_hierarchy());
        EXPECT_FALSE(screen->decidedonclock);
        if (g == &h.b) {
            EXPECT_EQ(screen->subtitle->value, "YOU FELL");
        }
        ASSERT_TRUE(press(*g, torvane::hudnames::killcam));
        EXPECT_TRUE(player->playing());
        EXPECT_FALSE(screen->obj().get<engine::ui::canvas>()->enabled()) << "the card makes way";
        ASSERT_TRUE(h.run_until([&] { return player->framesshown() > 0; }, 3));
        EXPECT_EQ(enabledrenderers(p0), 0) << "the real duellists are hidden";
        // The victim's stand-in holds the knife the victim held, and only that one.
        {
            const auto& held = man.players[size_t(target)]->knifemodelstps;
            const auto& hand = player->handknives[size_t(target)];
            ASSERT_EQ(hand.size(), held.size());
            int shown = 0;
            for (size_t i = 0; i < hand.size(); ++i) {
                EXPECT_EQ(hand[i]->active_self(), held[i]->active_self()) << "knife " << i;
                shown += hand[i]->active_self();
            }
            EXPECT_EQ(shown, 1);
        }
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

// The deciding knife flies ten units (from beyond the wall in the middle of the map). On both clients (the loser's
// knife trails the thrower's by the network's smoothing and lands when its placement arrives) the
// kill-cam starts at once, shows the knife's whole flight and at least the lead before the hit,
// brings the knife to the victim on the hit frame, and on no frame puts the camera in a body.
TEST(killcam, a_throw_across_the_map_replays_from_its_start_on_both_clients) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    for (engine::game* g : {&h.a, &h.b}) duel_harness::profile(*g);
    h.start_duel(1, 0);
    h.run(3);
    const int target = duel_harness::man(h.a).playerid == 0 ? 1 : 0;
    torvane::player* victim = duellistof(h.a, target);
    torvane::player* thrower = duellistof(h.a, 1 - target);
    const vec3 at = torso(victim);
    auto throwfrom = [&](vec3 from, vec3 aim) {
        torvane::knife* k = h.in(h.a, [&] {
            engine::object* o = h.net(h.a).instantiate("Ballistic 1", from, engine::look_rotation(aim - from), 0);
            return o ? o->get<torvane::knife>() : nullptr;
        });
        if (!k || !h.run_until([&] { return k->targethit; }, 5)) return false;
        h.tick(4);
        return true;
    };
    const vec3 near = at + vec3{0, 0.2f, 4 * (victim->obj().forward().z >= 0 ? 1.f : -1.f)};
    ASSERT_TRUE(throwfrom(near, at));
    ASSERT_TRUE(throwfrom(near, at));
    // The last from the victim's side of the wall between the two, ten units off.
    const vec3 far = at + 10.f * glm::normalize(vec3{0, 0, thrower->obj().position().z - at.z});
    ASSERT_TRUE(throwfrom(far, at));
    for (engine::game* g : {&h.a, &h.b})
        ASSERT_TRUE(h.in(*g, [] { return replayregister::ins()->registered; })) << (g == &h.a ? "A" : "B");

    auto& ua = *h.in(h.a, [] { return torvane::uimanager::ins(); });
    auto& ub = *h.in(h.b, [] { return torvane::uimanager::ins(); });
    ASSERT_TRUE(h.run_until([&] { return ua.winscreen->finished && ub.losescreen->finished; }, 15));
    for (engine::game* g : {&h.a, &h.b}) {
        SCOPED_TRACE(g == &h.a ? "winner" : "loser");
        auto* reg = h.in(*g, [] { return replayregister::ins(); });
        auto* player = reg->obj().get<replayplayer>();
        auto& man = duel_harness::man(*g);
        torvane::player* v = man.players[size_t(target)];
        torvane::player* t = man.players[size_t(1 - target)];
        const vec3 victimtorso = torso(v);
        const torvane::replaybox throwerbox = torvane::bodybox(t->obj().position(), t->obj().rotation());
        const int flight = reg->knifehitindex - static_cast<int>(reg->find(reg->knifeid)->first());
        ASSERT_GT(flight, 5) << "a flight of some length";
        ASSERT_TRUE(press(*g, torvane::hudnames::killcam));
        EXPECT_TRUE(player->playing());
        int frame = 0, firstframeat = -1, knifefirstseen = -1;
        float hitdistance = -1;
        const double pressed = h.clock.now();
        while (player->playing() && h.clock.now() - pressed < 20) {
            h.tick();
            engine::game::scope s(*g);
            if (player->framesshown() == frame) continue;
            frame = player->framesshown();
            if (firstframeat < 0) firstframeat = static_cast<int>(std::lround((h.clock.now() - pressed) * 60));
            if (knifefirstseen < 0 && player->knifetransform->active_self()) knifefirstseen = frame;
            if (frame == player->hitframe()) hitdistance = glm::distance(player->knifetransform->position(), victimtorso);
            const vec3 c = player->cameratransform->position();
            torvane::replaybox fig;
            ASSERT_TRUE(torvane::drawnbox(*player->playertransform, fig));
            ASSERT_FALSE(fig.contains(c, 0.05f)) << "in the victim, frame " << frame;
            ASSERT_FALSE(throwerbox.contains(c, 0.05f)) << "in the thrower, frame " << frame;
        }
        EXPECT_FALSE(player->playing());
        EXPECT_LE(firstframeat, 2) << "it starts at once";
        EXPECT_GE(player->hitframe() - 1, std::max(replayplayer::leadsteps, flight)) << "from the throw, and the lead";
        EXPECT_EQ(knifefirstseen, player->hitframe() - flight) << "the knife shows from its throw";
        EXPECT_GE(hitdistance, 0.f);
        EXPECT_LT(hitdistance, 0.6f) << "the knife reaches the victim as it lands";
        EXPECT_EQ(player->deathframe(), player->hitframe());
        EXPECT_GE(player->framesshown(), player->hitframe() + replayregister::aftersteps - 1) << "the fall is shown";
    }
}

// A knife wounds B, then the clock runs out: A wins and B loses on the health left. Neither card
// offers a replay (there was no deciding throw, whatever was pictured), both captions say that the
// time ran out, and B is not shown lying where it never fell.
TEST(killcam, a_match_decided_on_the_clock_offers_no_replay_and_says_so) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    for (engine::game* g : {&h.a, &h.b}) duel_harness::profile(*g);
    h.start_duel(1, 0);
    h.run(3);  // the duellists' picture lists fill meanwhile
    const int target = duel_harness::man(h.a).playerid == 0 ? 1 : 0;
    torvane::player* victim = duellistof(h.a, target);
    vec3 at = torso(victim);
    vec3 from = at + vec3{0, 0.2f, 4 * (victim->obj().forward().z >= 0 ? 1.f : -1.f)};
    torvane::knife* k = h.in(h.a, [&] {
        engine::object* o = h.net(h.a).instantiate("Ballistic 1", from, engine::look_rotation(at - from), 0);
        return o ? o->get<torvane::knife>() : nullptr;
    });
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(h.run_until([&] { return k->targethit; }, 2));
    h.tick(4);
    torvane::player* own = duel_harness::man(h.b).currentplayer();
    ASSERT_EQ(own->obj().get<torvane::health>()->healthvalue, 2.f) << "wounded, not fallen";
    const vec3 lookbefore = own->lookCamera ? own->lookCamera->local_position() : vec3{0};
    for (engine::game* g : {&h.a, &h.b})
        h.in(*g, [] { torvane::uimanager::ins()->timer->time = torvane::timer::sharedclock() + 1; });

    auto& ua = *h.in(h.a, [] { return torvane::uimanager::ins(); });
    auto& ub = *h.in(h.b, [] { return torvane::uimanager::ins(); });
    ASSERT_TRUE(h.run_until([&] { return ua.winscreen->finished && ub.losescreen->finished; }, 15));
    EXPECT_EQ(duel_harness::man(h.a).outcome(), "won");
    EXPECT_EQ(duel_harness::man(h.b).outcome(), "lost");

    struct side {
        engine::game* g;
        torvane::resultui* screen;
        const char* caption;
    };
    for (side c : {side{&h.a, ua.winscreen, torvane::winui::clockcaption},
                   side{&h.b, ub.losescreen, torvane::loseui::clockcaption}}) {
        SCOPED_TRACE(c.g == &h.a ? "winner" : "loser");
        EXPECT_TRUE(c.screen->decidedonclock);
        EXPECT_EQ(c.screen->subtitle->value, c.caption);
        ASSERT_NE(c.screen->killcambutton, nullptr);
        EXPECT_FALSE(c.screen->killcambutton->active_in_hierarchy());
        EXPECT_FALSE(c.screen->slowmobutton->active_in_hierarchy());
        EXPECT_TRUE(c.screen->ok->obj().active_in_hierarchy());
    }
    // The loser's own pictures exist, but without a deciding throw they show no fall.
    auto* mb = h.in(h.b, [] { return torvane::replaymanager::ins(); });
    EXPECT_GT(mb->count(own->obj().get<services::network_view>()->view_id()), 0u);
    EXPECT_FALSE(h.in(h.b, [&] { return mb->playlose(ub.losescreen->replaypanel); }));
    EXPECT_FALSE(h.in(h.b, [] { return replayregister::ins()->play(); }));
    // No death view: the own duellist's look stays where it was, and it never played its fall.
    if (own->lookCamera) {
        EXPECT_EQ(own->lookCamera->local_position(), lookbefore);
    }
    for (auto* a : own->obj().get_all_in_children<engine::animator>(true))
        EXPECT_NE(a->playing_name(), "dead1");
}

// ---- picture replays ----------------------------------------------------------------------------

struct pictureset {
    engine::manual_clock clock{100};
    engine::game g{engine::game_config{.clock = &clock}};
    torvane::replaymanager* m = nullptr;
    engine::ui::raw_image* panel = nullptr;

    pictureset() {
        engine::game::scope s(g);
        m = g.create("replay")->add<torvane::replaymanager>();
        engine::object* p = g.create("panel");
        p->add<engine::ui::rect_transform>();
        panel = p->add<engine::ui::raw_image>();
        p->set_active(false);
        g.frame();
    }
    std::shared_ptr<engine::texture> add(int id) {
        auto t = m->nextpicture(id);
        m->addscreenshot(id, t);
        return t;
    }
    void step() {
        clock.advance(0.02);
        engine::game::scope s(g);
        g.frame();
    }
};

// A list keeps the newest 120 pictures, oldest first, reusing its own ring; erasing an unknown id
// does nothing; a replay before any registration has no list to show (id -1).
TEST(picturereplay, lists_keep_the_newest_120_and_erase_only_what_exists) {
    pictureset p;
    engine::game::scope s(p.g);
    p.m->createscreenshot(7, 4, 3);
    std::vector<engine::texture*> added;
    for (int i = 0; i < 121; ++i) added.push_back(p.add(7).get());
    EXPECT_EQ(p.m->count(7), 120u);
    EXPECT_EQ(p.m->screenshots.at(7).at(0).get(), added[1]) << "the 121st drops the first";
    EXPECT_EQ(p.m->screenshots.at(7).at(119).get(), added[120]);
    EXPECT_EQ(added[120], added[0]) << "the ring reuses the dropped picture";

    p.m->erasescreenshots(99);
    EXPECT_EQ(p.m->count(7), 120u);
    EXPECT_EQ(p.m->knifeid, -1);
    EXPECT_FALSE(p.m->playwin(p.panel));
    EXPECT_FALSE(p.panel->obj().active_self());
    p.m->erasescreenshots(7);
    EXPECT_EQ(p.m->screenshots.count(7), 0u);
}

// A replay shows the window of the list around the deciding hit (at most `maxshown` pictures,
// `aftershown` of them after it), each for 10 physics steps, from a copy of the list taken at the
// start (pictures taken meanwhile do not overwrite what it shows); then the panel goes off.
TEST(picturereplay, playback_shows_the_pictures_around_the_hit_ten_steps_each) {
    using torvane::replaymanager;
    constexpr int n = static_cast<int>(replaymanager::maxshown), after = static_cast<int>(replaymanager::aftershown);
    struct row {
        const char* name;
        int before, afterhit;  // pictures added before the registration and after it
        int first, size;       // the window, as indices of the pictures added
    };
    const row rows[] = {
        {"hit_inside_a_full_list", 70, 50, 70 + after - n, n},
        {"registered_at_the_end", 120, 0, 120 - n, n},
        {"short_list", 3, 2, 0, 5},
        {"ring_let_the_start_go", 150, 50, 150 + after - n, n},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        pictureset p;
        engine::game::scope s(p.g);
        p.m->createscreenshot(5, 2, 2);
        std::vector<engine::texture*> added;
        for (int i = 0; i < w.before; ++i) added.push_back(p.add(5).get());
        p.m->registerknifeandplayer(5);
        for (int i = 0; i < w.afterhit; ++i) added.push_back(p.add(5).get());
        ASSERT_TRUE(p.m->playwin(p.panel));
        EXPECT_EQ(p.m->windowsize(), size_t(w.size));
        EXPECT_TRUE(p.panel->obj().active_self());
        std::vector<engine::texture*> seen;
        int steps = 0;
        for (; steps < 2000 && p.panel->obj().active_self(); ++steps) {
            if (seen.empty() || seen.back() != p.panel->picture.get()) seen.push_back(p.panel->picture.get());
            if (steps < 300) p.add(5);  // capture still running meanwhile
            p.step();
        }
        EXPECT_NEAR(steps, 10 * w.size, 2);
        ASSERT_EQ(seen.size(), size_t(w.size));
        for (size_t i = 0; i < seen.size(); ++i) {
            ASSERT_EQ(seen[i], added[size_t(w.first) + i]) << "picture " << i;
        }
        EXPECT_FALSE(p.m->playing());
        EXPECT_EQ(p.panel->picture, nullptr);
    }
}

// Whatever the frame rate, a replay keeps the card covered for at most `maxwalltime` of the clock,
// frames slower than the game's catch-up limit included.
TEST(picturereplay, a_replay_never_lasts_longer_than_its_cap) {
    using torvane::replaymanager;
    for (double frame : {1.0 / 60, 1.0 / 10, 0.5, 1.5}) {
        SCOPED_TRACE(frame);
        pictureset p;
        engine::game::scope s(p.g);
        p.m->createscreenshot(5, 2, 2);
        for (int i = 0; i < 120; ++i) p.add(5);
        p.m->registerknifeandplayer(5);
        ASSERT_TRUE(p.m->playwin(p.panel));
        const double start = p.clock.now();
        while (p.panel->obj().active_self() && p.clock.now() - start < 60) {
            p.clock.advance(frame);
            p.g.frame();
        }
        EXPECT_FALSE(p.m->playing());
        // The frame that passes the cap ends it.
        EXPECT_LE(p.clock.now() - start, replaymanager::maxwalltime + frame + 1e-9);
        if (frame < 0.05) {
            EXPECT_EQ(p.m->shown(), int(replaymanager::maxshown)) << "all of them at a good rate";
        }
    }
}

// Any press after the replay starts ends it at once and gives the card back: a key (Escape, Space,
// a letter), a mouse button, a touch, a pad's A or B.
TEST(picturereplay, a_press_skips_back_to_the_card) {
    struct row {
        const char* name;
        std::function<void(engine::input_state&)> press;
    };
    const row rows[] = {
        {"escape", [](engine::input_state& in) { in.press(engine::key::escape); }},
        {"space", [](engine::input_state& in) { in.press(engine::key::space); }},
        {"letter", [](engine::input_state& in) { in.press(engine::key::x); }},
        {"click", [](engine::input_state& in) { in.mouse_button(0, true); }},
        {"right_click", [](engine::input_state& in) { in.mouse_button(1, true); }},
        {"touch", [](engine::input_state& in) { in.touch_begin(3, {10, 10}); }},
        {"pad_a", [](engine::input_state& in) { in.set_pads(1); in.pad_press(engine::pad_button::a); }},
        {"pad_b", [](engine::input_state& in) { in.set_pads(1); in.pad_press(engine::pad_button::b); }},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        pictureset p;
        engine::game::scope s(p.g);
        p.m->createscreenshot(5, 2, 2);
        for (int i = 0; i < 120; ++i) p.add(5);
        p.m->registerknifeandplayer(5);
        ASSERT_TRUE(p.m->playwin(p.panel));
        for (int i = 0; i < 30; ++i) p.step();
        ASSERT_TRUE(p.m->playing());
        ASSERT_TRUE(p.panel->obj().active_self());
        w.press(p.g.input());
        p.step();
        EXPECT_FALSE(p.m->playing()) << "ended on the frame of the press";
        EXPECT_FALSE(p.panel->obj().active_self());
        EXPECT_EQ(p.panel->picture, nullptr);
        EXPECT_LT(p.m->shown(), int(torvane::replaymanager::maxshown));
    }
}

// In a real match the winner keeps the deciding knife's pictures and its own duellist's, the other
// knives' pictures go when they land, capture stops two seconds after the hit, and the SLOW-MO
// controls play the knife on the win screen and the own duellist on the lose screen while OK stays
// pressable; a press skips a replay, and none lasts longer than its cap.
TEST(picturereplay, result_screens_play_the_deciding_pictures) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    for (engine::game* g : {&h.a, &h.b}) duel_harness::profile(*g);
    h.start_duel(1, 0);
    h.run(5);  // long enough for the duellists' lists to fill
    auto knives = killwiththreeknives(h);
    ASSERT_EQ(knives.size(), 3u);
    auto* ma = h.in(h.a, [] { return torvane::replaymanager::ins(); });
    auto* mb = h.in(h.b, [] { return torvane::replaymanager::ins(); });
    auto ownid = [&](engine::game& g) {
        return duel_harness::man(g).currentplayer()->obj().get<services::network_view>()->view_id();
    };
    EXPECT_EQ(ma->knifeid, knives.back());
    EXPECT_EQ(mb->knifeid, knives.back());
    EXPECT_GT(ma->count(knives.back()), 0u);
    EXPECT_EQ(ma->screenshots.count(knives[0]), 0u) << "a knife that only wounded";
    EXPECT_EQ(ma->screenshots.count(knives[1]), 0u);
    EXPECT_EQ(mb->screenshots.count(knives.back()), 0u) << "the other client's knife is not pictured here";
    EXPECT_GT(ma->count(ownid(h.a)), 0u);
    EXPECT_GT(mb->count(ownid(h.b)), 0u);
    EXPECT_EQ(ma->screenshots.size(), 2u);
    EXPECT_EQ(mb->screenshots.size(), 1u);

    h.run(2.5);
    const size_t kept = ma->count(ownid(h.a));
    h.run(1);
    EXPECT_EQ(ma->count(ownid(h.a)), kept) << "capture ended after the hit";
    EXPECT_EQ(kept, 120u) << "the duel ran long enough to fill the list";

    auto& ua = *h.in(h.a, [] { return torvane::uimanager::ins(); });
    auto& ub = *h.in(h.b, [] { return torvane::uimanager::ins(); });
    ASSERT_TRUE(h.run_until([&] { return ua.winscreen->finished && ub.losescreen->finished; }, 15));
    struct side {
        engine::game* g;
        engine::ui::raw_image* panel;
        torvane::replaymanager* m;
    };
    for (side c : {side{&h.a, ua.winscreen->replaypanel, ma}, side{&h.b, ub.losescreen->replaypanel, mb}}) {
        SCOPED_TRACE(c.g == &h.a ? "winner" : "loser");
        ASSERT_TRUE(press(*c.g, torvane::hudnames::slowmo));
        h.tick(2);
        EXPECT_TRUE(c.m->playing());
        EXPECT_TRUE(c.panel->obj().active_in_hierarchy());
        // OK under the playing pictures still takes the press.
        engine::game::scope s(*c.g);
        auto* okobject = c.g->find(torvane::hudnames::ok);
        auto corners = okobject->get<engine::ui::rect_transform>()->screen_corners();
        auto* hit = engine::ui::ui_system::of(*c.g).raycast((corners[0] + corners[2]) * 0.5f);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(&hit->obj(), okobject);
    }
    // The winner's runs to its end within the cap; Escape ends the loser's at once.
    const double started = h.clock.now();
    h.in(h.b, [&] { h.b.input().press(engine::key::escape); });
    h.tick();
    EXPECT_FALSE(mb->playing()) << "skipped";
    EXPECT_FALSE(ub.losescreen->replaypanel->obj().active_self());
    EXPECT_TRUE(ub.losescreen->ok->obj().active_in_hierarchy()) << "back to the card";
    ASSERT_TRUE(h.run_until([&] { return !ma->playing(); }, 30));
    EXPECT_LE(h.clock.now() - started, torvane::replaymanager::maxwalltime);
    EXPECT_EQ(ma->shown(), static_cast<int>(ma->windowsize()));
    EXPECT_GT(ma->shown(), 0);
    EXPECT_FALSE(ua.winscreen->replaypanel->obj().active_self());
}

}  // namespace
