// The bot's aim: the imagined flight agrees with the real one, the error shrinks while it keeps
// aiming at a still target, the phone controls work as the desktop ones do, and a knife flying at
// it makes it step.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bot/botaim.h"
#include "bot_harness.h"
#include "scenes/knifetemplates.h"

namespace {

using bot_test::bot_duel;

TEST(botaim, the_solved_look_sends_the_imagined_knife_through_the_point) {
    ASSERT_FALSE(torvane::knifeflights().empty());
    struct c {
        engine::vec3 target;
        float wind;
    } cases[] = {
        {{0, 1.6f, 27}, 0},       // level, straight ahead
        {{8, 0.5f, 30}, 0},       // lower and to the right
        {{-12, 4.f, 22}, 0},      // higher and to the left
        {{3, 1.f, -35}, 0},       // behind the eye
        {{0, 1.6f, 30}, 0.004f},  // a wind along x
        {{5, -2.f, 40}, -0.004f},
    };
    for (const auto& f : torvane::knifeflights()) {
        for (const auto& k : cases) {
            auto l = torvane::botaim::fromflight(f, {0, 1.6f, 0}, k.wind);
            auto s = torvane::botaim::solve(l, k.target);
            ASSERT_TRUE(s.reaches) << f.knifename;
            engine::vec3 at;
            int steps = 0;
            ASSERT_TRUE(torvane::botaim::fly(l, s.pitch, s.yaw, k.target, at, steps)) << f.knifename;
            EXPECT_LT(glm::length(at - k.target), 0.05f)
                << f.knifename << " to " << k.target.x << "," << k.target.y << "," << k.target.z;
            EXPECT_GT(s.flighttime, 0);
        }
    }
}

// Without a hand error the bot must hit a still target every time: any disagreement between its
// imagined flight and the game's (launch point, axes, sideways push, drags, wind) shows as misses.
TEST(botaim, without_hand_error_every_throw_at_a_still_target_hits) {
    struct c {
        int knife;
        float wind;
    } cases[] = {
        {0, 0},   // Bayonet 1
        {12, 3},  // Kukri 1: pushed sideways at launch, and a strong wind
        {6, -3},  // Tomahawk 1: heavy, the wind the other way
        {14, 0},  // Ballistic 1: fast and light
    };
    for (const auto& k : cases) {
        bot_duel h;
        ASSERT_TRUE(h.begin(1000, engine::platform::desktop, k.knife));
        h.setwind(k.wind);
        ASSERT_EQ(h.wind() == 0, k.wind == 0);
        torvane::botconfig c;
        c.starterror = c.settlederror = 0;
        c.windsense = 1;
        c.steps = false;
        h.bot_a = std::make_unique<torvane::bot>(h.a, c);
        h.run(20);
        ASSERT_GE(h.bot_a->throws(), 4) << "knife " << k.knife;
        // The last knife may still be in the air.
        EXPECT_GE(h.bot_a->hits(), h.bot_a->throws() - 1) << "knife " << k.knife << " wind " << h.wind();
    }
}

struct convergence : ::testing::TestWithParam<engine::platform> {};

TEST_P(convergence, aim_error_shrinks_while_aiming_at_a_still_target) {
    bot_duel h;
    ASSERT_TRUE(h.begin(1000, GetParam()));
    torvane::botconfig c;
    c.steps = false;
    h.bot_a = std::make_unique<torvane::bot>(h.a, c);
    // Early (the first third of a second of an aim) against settled (after two seconds).
    double early = 0, late = 0;
    int nearly = 0, nlate = 0;
    for (int i = 0; i < 60 * 40; ++i) {
        h.tick();
        if (h.bot_a->current() != torvane::bot::phase::duel) continue;
        float t = h.bot_a->aimtime(), e = h.bot_a->aimerror();
        if (t < 0.3f) {
            early += e;
            ++nearly;
        } else if (t > 2.f) {
            late += e;
            ++nlate;
        }
    }
    ASSERT_GT(nearly, 5);
    ASSERT_GT(nlate, 60);
    early /= nearly;
    late /= nlate;
    EXPECT_LT(late, early * 0.6) << "early " << early << " late " << late;
    EXPECT_LT(late, 2 * c.settlederror) << "settled error in degrees";
    // It throws, and some of those land, but not all.
    EXPECT_GE(h.bot_a->throws(), 8);
    EXPECT_GT(h.bot_a->hits(), 0);
    EXPECT_LT(h.bot_a->hits(), h.bot_a->throws());
}

INSTANTIATE_TEST_SUITE_P(platforms, convergence,
                         ::testing::Values(engine::platform::desktop, engine::platform::android),
                         [](const auto& i) {
                             return i.param == engine::platform::android ? "drag_panel" : "mouse";
                         });

TEST(bot, a_knife_flying_at_it_makes_it_step) {
    struct c {
        bool opponent_throws;
        bool expect_steps;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& k : cases) {
        bot_duel h;
        ASSERT_TRUE(h.begin());
        torvane::botconfig thrower;
        thrower.steps = false;
        thrower.throws = k.opponent_throws;
        torvane::botconfig dodger;
        dodger.throws = false;
        dodger.stepchance = 0;  // steps only to get out of the way
        dodger.dodgechance = 1;
        h.bot_a = std::make_unique<torvane::bot>(h.a, thrower);
        h.bot_b = std::make_unique<torvane::bot>(h.b, dodger);
        h.run(12);
        if (k.expect_steps) {
            EXPECT_GE(h.bot_b->steps(), 1);
            EXPECT_GE(h.bot_a->throws(), 1);
        } else {
            EXPECT_EQ(h.bot_b->steps(), 0);
        }
    }
}

// The levels differ where a player feels them: the easy bot throws less often and lands less, and
// loses whole matches (health 3, the match clock) to the normal one, whichever side it plays.
TEST(bot, easy_loses_to_normal_in_whole_matches) {
    int easythrows = 0, easyhits = 0, normalthrows = 0, normalhits = 0, normalwins = 0;
    for (int i = 0; i < 2; ++i) {
        bot_duel h(uint64_t(1000 + i * 2), uint64_t(1001 + i * 2));
        ASSERT_TRUE(h.begin(3.f));
        const bool easyisa = i == 0;
        auto ca = torvane::botconfig::of(easyisa ? torvane::botlevel::easy : torvane::botlevel::normal);
        auto cb = torvane::botconfig::of(easyisa ? torvane::botlevel::normal : torvane::botlevel::easy);
        ca.playagain = cb.playagain = false;
        h.bot_a = std::make_unique<torvane::bot>(h.a, ca);
        h.bot_b = std::make_unique<torvane::bot>(h.b, cb);
        ASSERT_TRUE(h.run_until([&] { return h.bot_a->matches() > 0 && h.bot_b->matches() > 0; }, 130));
        torvane::bot& easy = easyisa ? *h.bot_a : *h.bot_b;
        torvane::bot& normal = easyisa ? *h.bot_b : *h.bot_a;
        easythrows += easy.throws();
        easyhits += easy.hits();
        normalthrows += normal.throws();
        normalhits += normal.hits();
        normalwins += normal.lastoutcome() == "won" ? 1 : 0;
    }
    EXPECT_GE(normalwins, 1);
    EXPECT_LT(easythrows, normalthrows);
    EXPECT_LT(easyhits, normalhits);
}

TEST(bot, levels_are_named_and_tuned_apart) {
    for (auto l : {torvane::botlevel::easy, torvane::botlevel::normal, torvane::botlevel::hard}) {
        torvane::botlevel back{};
        ASSERT_TRUE(torvane::parsebotlevel(torvane::botlevelname(l), back));
        EXPECT_EQ(back, l);
    }
    torvane::botlevel out = torvane::botlevel::hard;
    EXPECT_FALSE(torvane::parsebotlevel("Easy", out));
    EXPECT_FALSE(torvane::parsebotlevel("", out));
    EXPECT_EQ(out, torvane::botlevel::hard);
    auto e = torvane::botconfig::of(torvane::botlevel::easy), n = torvane::botconfig::of(torvane::botlevel::normal),
         h = torvane::botconfig::of(torvane::botlevel::hard);
    // Aim error, reaction and throw rate each order the levels.
    EXPECT_GT(e.starterror, n.starterror);
    EXPECT_GT(n.starterror, h.starterror);
    EXPECT_GT(e.minaimtime, n.minaimtime);
    EXPECT_GT(n.minaimtime, h.minaimtime);
    EXPECT_GT(e.throwhesitation, n.throwhesitation);
    EXPECT_GT(n.throwhesitation, h.throwhesitation);
    // A level keeps what the caller set apart from the tuning.
    torvane::botconfig c;
    c.throws = false;
    c.playagain = false;
    c.setlevel(torvane::botlevel::hard);
    EXPECT_FALSE(c.throws);
    EXPECT_FALSE(c.playagain);
}

}  // namespace
