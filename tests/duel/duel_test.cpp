// The duel between two real clients: sides, knife models, placement, walks with their locks and
// cool-down, elevators, outcomes by kill and by the clock, the pose stream and the focus.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "data/keys.h"
#include "duel/animation.h"
#include "duel/elevator.h"
#include "duel/health.h"
#include "duel/movement.h"
#include "duel/platform.h"
#include "duel/player.h"
#include "duel/positioner.h"
#include "duel/timer.h"
#include "duel/uimanager.h"
#include "duel/wind.h"
#include "duel_harness.h"
#include "presentation/drawui.h"
#include "presentation/loseui.h"
#include "presentation/winui.h"

namespace {

using duel_test::duel_harness;
using torvane::manager;
using torvane::movement;
using torvane::player;

player* me(engine::game& g) {
    return duel_harness::man(g).currentplayer();
}
player* them(engine::game& g) {
    return duel_harness::man(g).otherplayer();
}
// The copy in game g of the duellist that game `owner` plays.
player* copyof(engine::game& g, engine::game& owner) {
    return duel_harness::man(g).players[static_cast<size_t>(duel_harness::man(owner).playerid)];
}
torvane::uimanager& ui(engine::game& g) {
    engine::game::scope s(g);
    return *torvane::uimanager::ins();
}
float hp(player* p) {
    return p->obj().get<torvane::health>()->healthvalue;
}

// Puts the own duellist of g at `position` on both clients, as the start placement does.
void place(duel_harness& h, engine::game& g, int position) {
    h.in(g, [&] { me(g)->view()->rpc("positionplacement", services::call_target::all, {position}); });
    h.tick(3);
}

void press(duel_harness& h, engine::game& g, engine::key k) {
    g.input().press(k);
    h.tick();
    g.input().release(k);
}

TEST(duel, sides_follow_the_lot_and_each_client_owns_its_duellist) {
    for (int lot : {0, 1}) {
        SCOPED_TRACE(lot);
        duel_harness h;
        ASSERT_TRUE(h.pair());
        h.load_duel(1, lot);
        EXPECT_EQ(h.man(h.a).playerid, lot);  // A created the room: the master client
        EXPECT_EQ(h.man(h.b).playerid, (lot + 1) % 2);
        EXPECT_TRUE(h.in(h.a, [&] { return me(h.a)->view()->is_mine() && !them(h.a)->view()->is_mine(); }));
        EXPECT_TRUE(h.in(h.b, [&] { return me(h.b)->view()->is_mine() && !them(h.b)->view()->is_mine(); }));
        // The marker is closed on the first frame; nothing is switched on before the start.
        EXPECT_FALSE(me(h.a)->arrow->active_self());
        EXPECT_FALSE(me(h.a)->obj().get<movement>()->enabled());
    }
}

TEST(duel, each_client_shows_both_knives_on_both_duellists) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    h.load_duel(1, 0, /*knife_a*/ 5, /*knife_b*/ 11);
    for (engine::game* g : {&h.a, &h.b}) {
        player* pa = copyof(*g, h.a);
        player* pb = copyof(*g, h.b);
        for (int k = 0; k < player::knifecount; ++k) {
            auto u = static_cast<size_t>(k);
            EXPECT_EQ(pa->knifemodelsfps[u]->active_self(), k == 5) << k;
            EXPECT_EQ(pa->knifemodelstps[u]->active_self(), k == 5) << k;
            EXPECT_EQ(pb->knifemodelstps[u]->active_self(), k == 11) << k;
        }
    }
    // An index from the wire outside the catalogue changes nothing and does not crash.
    h.in(h.a, [&] { me(h.a)->view()->rpc("openknifesall", services::call_target::all, {400}); });
    h.in(h.a, [&] { me(h.a)->view()->rpc("openknifesall", services::call_target::all, {-3}); });
    h.tick(3);
    EXPECT_FALSE(copyof(h.b, h.a)->knifemodelsfps[4]->active_self());
}

TEST(duel, start_places_each_duellist_once_on_both_clients) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    h.start_duel(1, 1);
    h.run(1.0);
    for (engine::game* owner : {&h.a, &h.b}) {
        int pos = copyof(*owner, *owner)->obj().get<movement>()->position;
        EXPECT_GE(pos, 0);
        EXPECT_LE(pos, 3);
        // The other client took the same position and, through the stream, the same pose.
        player* other = copyof(h.other(*owner), *owner);
        EXPECT_EQ(other->obj().get<movement>()->position, pos);
        engine::vec3 spot = copyof(*owner, *owner)->obj().get<movement>()->spot(pos);
        EXPECT_LT(engine::distance(copyof(*owner, *owner)->obj().position(), spot), 1e-4f);
        EXPECT_LT(engine::distance(other->obj().position(), spot), 1e-2f);
    }
    EXPECT_EQ(h.a.store().get_int("gamecontinues"), 1);
    EXPECT_EQ(h.b.store().get_int("gamecontinues"), 1);
}

TEST(duel, a_walk_takes_the_path_holds_the_locks_and_then_the_cool_down) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    h.start_duel(1, 0);  // A plays side 0 (base yaw 0): D steps up the position numbers
    place(h, h.a, 1);
    auto& m = h.man(h.a);
    movement* mv = me(h.a)->obj().get<movement>();
    const float cooldown = ui(h.a).movetimerdefault();
    EXPECT_NEAR(cooldown, 60.f / 12.f, 1e-4f);  // Bayonet 1 walks at 12

    press(h, h.a, engine::key::d);
    EXPECT_TRUE(m.moving);
    EXPECT_TRUE(m.timing);
    EXPECT_EQ(mv->position, 1);     // still turning toward the walk
    press(h, h.a, engine::key::d);  // refused: a walk runs
    h.run(0.3);
    EXPECT_EQ(mv->position, 2);
    ASSERT_TRUE(h.run_until([&] { return !m.moving; }, 3));
    EXPECT_LT(engine::distance(me(h.a)->obj().position(), mv->spot(2)), 1e-4f);
    EXPECT_NEAR(me(h.a)->obj().euler_angles().y, 0, 1e-2);  // turned back to its base yaw
    EXPECT_TRUE(m.timing);
    press(h, h.a, engine::key::a);  // refused: the cool-down runs
    EXPECT_EQ(mv->position, 2);
    EXPECT_FALSE(m.moving);

    // The cool-down ends 60 / movetime seconds after the walk began.
    ASSERT_TRUE(h.run_until([&] { return !m.timing; }, cooldown));
    EXPECT_FLOAT_EQ(ui(h.a).movementimages[0]->fillamount, 1.f);
    press(h, h.a, engine::key::a);
    ASSERT_TRUE(h.run_until([&] { return !m.moving; }, 3));
    EXPECT_EQ(mv->position, 1);

    // The other client's copy followed over the stream.
    h.run(1.0);
    EXPECT_LT(engine::distance(copyof(h.b, h.a)->obj().position(), mv->spot(1)), 1e-2f);
}

TEST(duel, steps_at_the_ends_and_paths_by_base_yaw) {
    // base yaw, from, key, expected position after the step (from = no step)
    struct row {
        int lot;
        int from;
        engine::key k;
        int to;
    };
    for (row r : {row{0, 3, engine::key::d, 3}, row{0, 3, engine::key::a, 2}, row{1, 0, engine::key::d, 0},
                  row{1, 0, engine::key::a, 1}}) {
        SCOPED_TRACE(std::to_string(r.lot) + " " + std::to_string(r.from));
        duel_harness h;
        ASSERT_TRUE(h.pair());
        h.start_duel(1, r.lot);
        place(h, h.a, r.from);
        movement* mv = me(h.a)->obj().get<movement>();
        // Where the first leg goes tells which path is walked and in which direction.
        std::vector<engine::vec3> expect = h.in(h.a, [&] { return mv->findpath(r.to - r.from, r.to); });
        press(h, h.a, r.k);
        if (r.to == r.from) {
            EXPECT_FALSE(h.man(h.a).moving);
            EXPECT_FALSE(h.man(h.a).timing);
            continue;
        }
        const auto& paths = mv->positions;
        if (r.to > r.from)
            EXPECT_EQ(expect, paths[static_cast<size_t>(r.from)].path);
        else
            EXPECT_EQ(expect.front(), paths[static_cast<size_t>(r.to)].path.back());
        ASSERT_TRUE(h.run_until([&] { return !h.man(h.a).moving; }, 4));
        EXPECT_EQ(mv->position, r.to);
        EXPECT_LT(engine::distance(me(h.a)->obj().position(), mv->spot(r.to)), 1e-4f);
    }
}

// A loss mid-walk: the leg under way still ends on the path's point (on the loser's client and,
// through the stream, on the winner's), the legs after it never start, the walk lock stays set.
TEST(duel, the_leg_under_way_finishes_after_a_loss) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    h.start_duel(1, 0);
    h.run(static_cast<double>(ui(h.a).movetimerdefault()) + 0.1);
    place(h, h.a, 0);
    movement* mv = me(h.a)->obj().get<movement>();
    std::vector<engine::vec3> path = h.in(h.a, [&] { return mv->findpath(1, 1); });
    ASSERT_GE(path.size(), 3u);
    press(h, h.a, engine::key::d);
    ASSERT_TRUE(h.man(h.a).moving);
    auto onapoint = [&](engine::vec3 where) {
        for (auto& p : path)
            if (engine::distance(where, p) < 2e-3f) return true;
        return false;
    };
    // Into the walk, between two of its points.
    ASSERT_TRUE(h.run_until(
        [&] {
            engine::vec3 p = me(h.a)->obj().position();
            return !onapoint(p) && engine::distance(p, path[0]) > 0.2f;
        },
        3));
    engine::vec3 at = me(h.a)->obj().position();
    h.in(h.a, [&] { me(h.a)->lost(); });
    h.run(3.0);
    engine::vec3 end = me(h.a)->obj().position();
    EXPECT_GT(engine::distance(end, at), 0.05f) << "it did not freeze";
    EXPECT_TRUE(onapoint(end)) << "it stopped on a point of the path";
    EXPECT_GT(engine::distance(end, path.back()), 0.5f) << "the legs after the one under way did not start";
    EXPECT_TRUE(h.man(h.a).moving);
    EXPECT_LT(engine::distance(copyof(h.b, h.a)->obj().position(), end), 2e-2f) << "the other client sees it there";
}

TEST(duel, elevator_controls_and_rides_on_the_quarry_map) {
    duel_harness h;
    ASSERT_TRUE(h.pair(2));
    h.start_duel(2, 0);
    auto& m = h.man(h.a);
    ASSERT_NE(m.elevator, nullptr);
    torvane::elevator& e = *m.elevator;
    auto& mine = e.elevators[0];
    h.run(static_cast<double>(ui(h.a).movetimerdefault()));  // no cool-down pending
    place(h, h.a, 2);
    // Side 0, up: the down control and the step control back toward position 1.
    EXPECT_TRUE(e.playerup);
    EXPECT_TRUE(mine.elevatorbuttons[0]->active_self());
    EXPECT_FALSE(mine.elevatorbuttons[1]->active_self());
    EXPECT_TRUE(e.movebuttons[0]->active_self());
    EXPECT_FALSE(e.movebuttons[1]->active_self());

    h.in(h.a, [&] { e.movedown(); });
    EXPECT_TRUE(m.elevating);
    h.in(h.a, [&] { e.moveup(); });  // refused while riding
    h.run(4.0);
    float y = me(h.a)->obj().position().y;
    EXPECT_GT(y, 0.5f);
    EXPECT_LT(y, 3.5f);  // half way down
    h.run(4.1);
    EXPECT_FALSE(m.elevating);
    EXPECT_FALSE(e.playerup);
    EXPECT_TRUE(m.timing);  // the ride is followed by the move cool-down
    movement* mv = me(h.a)->obj().get<movement>();
    EXPECT_EQ(mv->position, 2);
    EXPECT_LT(engine::distance(me(h.a)->obj().position(), mv->positions[2].path[0]), 1e-3f);
    EXPECT_LT(engine::distance(mine.elevator->obj().position(), mine.positions[1]), 1e-3f);
    EXPECT_FALSE(mine.elevatorbuttons[0]->active_self());
    EXPECT_TRUE(mine.elevatorbuttons[1]->active_self());
    EXPECT_FALSE(e.movebuttons[0]->active_self());
    EXPECT_TRUE(e.movebuttons[1]->active_self());
    // B sees A's platform down through its stream.
    h.run(1.0);
    auto* bplatform = h.man(h.b).elevator->elevators[0].elevator;
    EXPECT_LT(engine::distance(bplatform->obj().position(), mine.positions[1]), 1e-2f);

    // After the cool-down, walk to 3 and back up to 2: the ride must be taken again.
    ASSERT_TRUE(h.run_until([&] { return !m.timing; }, 6));
    press(h, h.a, engine::key::d);
    ASSERT_TRUE(h.run_until([&] { return !m.moving; }, 4));
    EXPECT_EQ(mv->position, 3);
    EXPECT_FALSE(e.playerup);
    // A ride straight after a walk waits for the walk's cool-down.
    place(h, h.a, 2);
    h.in(h.a, [&] { e.moveup(); });
    EXPECT_FALSE(m.elevating);
}

TEST(duel, arriving_at_position_three_drops_the_platform) {
    duel_harness h;
    ASSERT_TRUE(h.pair(2));
    h.start_duel(2, 1);
    auto& e = *h.man(h.a).elevator;
    auto& mine = e.elevators[1];
    EXPECT_LT(engine::distance(mine.elevator->obj().position(), mine.positions[0]), 1e-3f);
    place(h, h.a, 3);
    EXPECT_FALSE(e.playerup);
    EXPECT_LT(engine::distance(mine.elevator->obj().position(), mine.positions[1]), 1e-4f);
    EXPECT_FALSE(mine.elevatorbuttons[0]->active_self());
    EXPECT_FALSE(mine.elevatorbuttons[1]->active_self());
}

TEST(duel, a_kill_is_won_on_the_thrower_and_lost_on_the_other_client) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    h.start_duel(1, 0);
    h.a.store().set_int("wincount", 2);
    h.b.store().set_int("wincount", 4);
    // A's knives hit B's duellist on A; the karambit pair's second knife does not count.
    auto hit = [&](float dmg, int id) {
        h.in(h.a, [&] { them(h.a)->obj().get<torvane::health>()->damage(dmg, id); });
        h.tick(2);
    };
    hit(-1, 77);
    hit(-1, 77);
    EXPECT_FLOAT_EQ(hp(me(h.b)), 2);
    h.run(0.6);
    EXPECT_FLOAT_EQ(ui(h.b).healthuis[0].healthcircles[2].alpha(), 0);  // own row on B faded
    EXPECT_FLOAT_EQ(ui(h.a).healthuis[1].healthcircles[2].alpha(), 0);  // opponent row on A
    EXPECT_TRUE(ui(h.b).healthuis[0].healthcircles[1].white());
    hit(-1, 0);
    hit(-1, 0);

    EXPECT_EQ(h.man(h.a).outcome(), "won");
    EXPECT_EQ(h.man(h.b).outcome(), "lost");
    EXPECT_FLOAT_EQ(hp(me(h.b)), 0);
    EXPECT_EQ(ui(h.a).winscreen->opened, 1);
    EXPECT_EQ(ui(h.b).losescreen->opened, 1);
    EXPECT_EQ(ui(h.a).losescreen->opened + ui(h.b).winscreen->opened, 0);
    EXPECT_EQ(h.a.store().get_int("wincount"), 3);
    EXPECT_EQ(h.b.store().get_int("wincount"), 0);
    EXPECT_TRUE(h.man(h.b).lostgame);
    for (engine::game* g : {&h.a, &h.b}) {
        EXPECT_EQ(g->store().get_int("gamecontinues"), 0);
        EXPECT_TRUE(me(*g)->finished && them(*g)->finished);
        EXPECT_FALSE(me(*g)->obj().get<movement>()->enabled());
    }
    // The loser's model plays its death on the winner's client only.
    EXPECT_EQ(copyof(h.a, h.b)->obj().get<torvane::animation>()->currentanimation, "dead1");
    EXPECT_NE(copyof(h.b, h.b)->obj().get<torvane::animation>()->currentanimation, "dead1");

    // Later outcomes change nothing: the opponent leaving, the clock, a stray "draw".
    h.in(h.a, [&] { h.man(h.a).disconnected(); });
    h.in(h.b, [&] { h.man(h.b).view()->rpc("draw", services::call_target::all); });
    h.run(0.5);
    EXPECT_EQ(h.man(h.a).outcome(), "won");
    EXPECT_EQ(h.man(h.b).outcome(), "lost");
    EXPECT_EQ(ui(h.a).drawscreen->opened + ui(h.b).drawscreen->opened, 0);
    EXPECT_EQ(h.a.store().get_int("wincount"), 3);
}

TEST(duel, the_clock_ends_the_match_by_health) {
    // damage A deals to B before the end; expected outcomes on A and B
    struct row {
        float dmg;
        const char* a;
        const char* b;
    };
    for (row r : {row{0, "draw", "draw"}, row{-1, "won", "lost"}}) {
        SCOPED_TRACE(r.a);
        duel_harness h;
        ASSERT_TRUE(h.pair());
        h.load_duel(1, 0);
        // A short match: the length is a scene setting.
        for (engine::game* g : {&h.a, &h.b}) ui(*g).timer->time = 12;
        for (engine::game* g : {&h.a, &h.b}) h.in(*g, [&] { h.man(*g).startmatch(); });
        h.tick(2);
        if (r.dmg != 0) h.in(h.a, [&] { them(h.a)->obj().get<torvane::health>()->damage(r.dmg, 0); });
        h.run(2.5);
        EXPECT_EQ(ui(h.a).timertext.text, "0:09");
        EXPECT_TRUE(ui(h.a).timer->timedecrease);
        EXPECT_EQ(ui(h.a).timerbackgroundimage.sprite, ui(h.a).timerbackgroundsprite);
        EXPECT_TRUE(h.man(h.a).outcome().empty());
        h.run(10);
        EXPECT_EQ(h.man(h.a).outcome(), r.a);
        EXPECT_EQ(h.man(h.b).outcome(), r.b);
        int draws = ui(h.a).drawscreen->opened + ui(h.b).drawscreen->opened;
        EXPECT_EQ(draws, std::string(r.a) == "draw" ? 2 : 0);  // each client shows it once
        EXPECT_EQ(ui(h.a).timertext.color, engine::vec4(1, 1, 1, 1));
    }
}

TEST(duel, a_standing_duellist_streams_nothing_and_its_copy_settles) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    h.start_duel(1, 0);
    h.run(1.0);
    auto* writer = me(h.a)->obj().get<torvane::positioner>();
    int before = writer->written();
    h.run(1.0);
    EXPECT_EQ(writer->written(), before);

    // Move the owner's body once; the copy closes 20 % of the gap per physics step.
    engine::vec3 target = me(h.a)->obj().position() + engine::vec3{2, 0, 0};
    h.in(h.a, [&] { me(h.a)->obj().set_position(target); });
    auto* copy = copyof(h.b, h.a);
    ASSERT_TRUE(
        h.run_until([&] { return copy->obj().get<torvane::positioner>()->positiondata == target; }, 1));
    float gap = engine::distance(copy->obj().position(), target);
    h.b.frame();  // no time passes: no physics step
    EXPECT_FLOAT_EQ(engine::distance(copy->obj().position(), target), gap);
    h.run(1.0);
    EXPECT_LT(engine::distance(copy->obj().position(), target), 1e-3f);
    EXPECT_EQ(writer->written(), before + 1);
}

TEST(duel, without_focus_keys_and_commands_are_ignored_but_the_clock_runs) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    h.start_duel(1, 0);
    h.run(static_cast<double>(ui(h.a).movetimerdefault()));
    place(h, h.a, 1);
    h.a.set_focus(false);
    EXPECT_TRUE(h.man(h.a).paused);
    std::string clock = ui(h.a).timertext.text;
    press(h, h.a, engine::key::d);
    h.in(h.a, [&] { h.man(h.a).takecommand("move right"); });
    h.run(1.5);
    EXPECT_FALSE(h.man(h.a).moving);
    EXPECT_FALSE(h.man(h.a).timing);
    EXPECT_NE(ui(h.a).timertext.text, clock);
    h.a.set_focus(true);
    h.in(h.a, [&] { ui(h.a).takecommand("move right"); });
    EXPECT_TRUE(h.man(h.a).moving);
}

TEST(duel, the_wind_is_one_force_for_both_and_shown_mirrored_on_side_one) {
    duel_harness h;
    ASSERT_TRUE(h.pair());
    h.start_duel(1, 1);
    h.run(1.0);
    auto& wa = *h.man(h.a).wind;
    auto& wb = *h.man(h.b).wind;
    ASSERT_TRUE(wa.obj().active_self());
    EXPECT_EQ(wa.windtext.text, wb.windtext.text);
    float shown = std::stof(wa.windtext.text);
    EXPECT_EQ(std::fmod(shown * 2, 1.f), 0.f);
    EXPECT_FLOAT_EQ(h.man(h.a).windstrength(), h.man(h.b).windstrength());
    // The signed force is the drawn value × multiplier × 0.0001 along world x on both clients.
    EXPECT_NEAR(std::fabs(h.man(h.a).windstrength()), shown * wa.windmultiplier * 0.0001f, 1e-9f);
    // A plays side 1: its arrow is mirrored exactly when the drawn value is positive.
    if (h.man(h.a).windstrength() != 0) {
        bool positive = h.man(h.a).windstrength() > 0;
        EXPECT_EQ(wa.windpoint->local_scale().x, positive ? -1.f : 1.f);
        EXPECT_EQ(wb.windpoint->local_scale().x, positive ? 1.f : -1.f);
    }
    EXPECT_NEAR(wa.obj().local_scale().x, 1.f, 1e-4f);
}

}  // namespace
