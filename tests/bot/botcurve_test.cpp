// The bot's skill and the embedded bot's curve: a player's win raises the skill and a loss lowers
// it within [0, 1]; the fixed points are the levels; and in whole matches against the embedded bot
// (the embedded services on loopback, one manual clock) the skill moves with the result, is kept
// in the bot's own store across a restart, is ignored by a pinned level, and the versus card shows
// it as the bot's name.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "app_harness.h"
#include "bot/bot.h"
#include "bot/botlevel.h"
#include "data/keys.h"
#include "matchmaking/matchui.h"
#include "matchmaking/networkconnection.h"

namespace {

using torvane::botcurve;
using torvane::botlevel;
namespace botskill = torvane::botskill;

TEST(botcurve, a_players_win_raises_the_skill_a_loss_lowers_it_within_bounds) {
    const botcurve c;
    ASSERT_GT(c.up, 0);
    ASSERT_GT(c.down, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        float skill;
        const char* botoutcome;  // the bot's own: "lost" is the player's win
        float want;
    } rows[] = {
        {0.4f, "lost", 0.4f + c.up},
        {0.4f, "won", 0.4f - c.down},
        {0.4f, "draw", 0.4f},
        {0.4f, "disconnected", 0.4f},
        {0.4f, "noconnection", 0.4f},
        {0.4f, "", 0.4f},
        {1.f - c.up / 2, "lost", 1.f},  // the top is hard
        {1.f, "lost", 1.f},
        {c.down / 2, "won", 0.f},  // the bottom is the beginner
        {0.f, "won", 0.f},
        {1.7f, "draw", 1.f},  // a stored value out of range comes back in
        {-0.3f, "won", 0.f},
        {nan, "lost", c.up},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.skill) + " " + r.botoutcome);
        EXPECT_NEAR(c.next(r.skill, r.botoutcome), r.want, 1e-6f);
    }
    // A long run of either result ends at a bound and stays there.
    float s = c.start;
    for (int i = 0; i < 100; ++i) s = c.next(s, "lost");
    EXPECT_EQ(s, botskill::hard);
    for (int i = 0; i < 100; ++i) s = c.next(s, "won");
    EXPECT_EQ(s, botskill::beginner);
}

TEST(botskill, the_levels_are_fixed_points_and_play_eases_off_toward_the_beginner) {
    auto tuning = [](const torvane::botconfig& c) {
        return std::vector<float>{c.starterror,    c.settlederror, c.settletime,  c.wanderseconds, c.turnspeed,
                                  c.lead,          c.windsense,    c.minaimtime,  c.aimtolerance,  c.dodgechance,
                                  c.reactionseconds, c.throwhesitation};
    };
    // The normal level is botconfig's own defaults, and each level is its point on the skill.
    EXPECT_EQ(tuning(torvane::botconfig{}), tuning(torvane::botconfig::of(botlevel::normal)));
    for (auto l : {botlevel::easy, botlevel::normal, botlevel::hard}) {
        torvane::botconfig c;
        c.setskill(botskill::of(l));
        EXPECT_EQ(tuning(c), tuning(torvane::botconfig::of(l))) << torvane::botlevelname(l);
    }
    EXPECT_LT(botskill::beginner, botskill::easy);
    EXPECT_LT(botskill::easy, botskill::normal);
    EXPECT_LT(botskill::normal, botskill::hard);
    // From hard down to the beginner every step is a weaker hand: more error, later throws, less
    // dodging, lead and wind, and nothing jumps.
    torvane::botconfig prev;
    prev.setskill(1);
    for (int i = 19; i >= 0; --i) {
        torvane::botconfig c;
        c.setskill(i / 20.f);
        SCOPED_TRACE(i / 20.f);
        EXPECT_GE(c.starterror, prev.starterror);
        EXPECT_GE(c.settlederror, prev.settlederror);
        EXPECT_GE(c.minaimtime, prev.minaimtime);
        EXPECT_GE(c.throwhesitation, prev.throwhesitation);
        EXPECT_GE(c.reactionseconds, prev.reactionseconds);
        EXPECT_LE(c.turnspeed, prev.turnspeed);
        EXPECT_LE(c.dodgechance, prev.dodgechance);
        EXPECT_LE(c.lead, prev.lead);
        EXPECT_LE(c.windsense, prev.windsense);
        EXPECT_LT(c.starterror - prev.starterror, 1.5f);
        EXPECT_LT(c.throwhesitation - prev.throwhesitation, 0.6f);
        prev = c;
    }
    EXPECT_EQ(prev.dodgechance, 0);
    EXPECT_EQ(prev.lead, 0);
    EXPECT_EQ(prev.windsense, 0);
    // The skill keeps the caller's flags, and an out-of-range skill is clamped.
    torvane::botconfig c;
    c.throws = false;
    c.setskill(7);
    EXPECT_FALSE(c.throws);
    EXPECT_EQ(tuning(c), tuning(torvane::botconfig::of(botlevel::hard)));
}

TEST(botskill, the_level_a_player_reads) {
    struct row {
        float skill;
        int shown;
    } rows[] = {{0, 1}, {0.04f, 1}, {0.3f, 3}, {0.44f, 4}, {0.46f, 5}, {0.6f, 6}, {1, 10}, {3, 10}, {-1, 1}};
    for (const auto& r : rows) EXPECT_EQ(botskill::shown(r.skill), r.shown) << r.skill;
    EXPECT_EQ(botskill::displayname(botskill::easy), "BOT \u00b7 LEVEL 3");
    EXPECT_EQ(botskill::displayname(botskill::hard), "BOT \u00b7 LEVEL 10");
}

// ---- whole matches against the embedded bot ---------------------------------------------------

using app_test::app_harness;

bool connected(engine::game& g) {
    engine::game::scope s(g);
    auto* c = torvane::networkconnection::ins();
    return c && c->serviceready();
}

std::string versusname(engine::game& g) {
    engine::game::scope s(g);
    auto* c = torvane::networkconnection::ins();
    if (!c || !c->match || !c->match->showing() || !c->match->player2name) return {};
    return c->match->player2name->value;
}

// The bot's data folder with a skill stored in it, as a run before this one left it.
void storeskill(app_harness& h, engine::game& player, const std::string& dir, float skill) {
    app::embedded_bot_config c;
    c.data_dir = dir;
    c.clock = &h.clock;
    app::embedded_bot first(player, h.services->client_config(), c);
    torvane::keys::botskill.set(first.game().store(), skill);
    first.game().store().flush();
}

app::embedded_bot& startbot(app_harness& h, engine::game& player, const std::string& dir,
                            std::optional<botlevel> pin, bool throws) {
    app::embedded_bot_config c;
    c.data_dir = dir;
    c.seed = 4;
    c.clock = &h.clock;
    c.level = pin;
    c.bot.throws = throws;
    h.bots.push_back(std::make_unique<app::embedded_bot>(player, h.services->client_config(), c));
    return *h.bots.back();
}

TEST(botcurve, a_match_against_the_embedded_bot_moves_its_kept_skill_unless_a_level_is_pinned) {
    const botcurve curve;
    struct row {
        const char* what;
        float stored;
        std::optional<botlevel> pin;
        bool playerthrows;  // else the player stands still and never throws; the bot never throws
        const char* playeroutcome;
        float want;  // the skill kept after the match
    } rows[] = {
        {"a loss lowers the skill", 1.f, {}, false, "lost", 1.f - curve.down},
        {"a win raises the skill", 0.f, {}, true, "won", curve.up},
        {"a pinned level plays hard and keeps the stored skill", 0.2f, botlevel::hard, false, "lost", 0.2f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        app_harness h;
        ASSERT_TRUE(h.started) << h.error;
        engine::game& player = h.client("player", 3);
        torvane::botconfig pc = torvane::botconfig::of(botlevel::hard);
        pc.throws = r.playerthrows;
        pc.steps = r.playerthrows;
        pc.playagain = false;
        torvane::bot human(player, pc);
        const std::string dir = h.dir.sub("bot");
        storeskill(h, player, dir, r.stored);
        auto& opp = startbot(h, player, dir, r.pin, !r.playerthrows);
        const float playing = r.pin ? botskill::of(*r.pin) : r.stored;
        EXPECT_FLOAT_EQ(opp.skill(), playing);
        torvane::botconfig want;
        want.setskill(playing);
        EXPECT_EQ(opp.ai().config.starterror, want.starterror);
        EXPECT_EQ(opp.ai().config.throwhesitation, want.throwhesitation);
        ASSERT_TRUE(h.run_until([&] { return connected(player) && connected(opp.game()); }, 30, 2));

        // The versus card names the bot by the level it plays this match at.
        const std::string label = botskill::displayname(playing);
        std::string seen;
        ASSERT_TRUE(h.run_until(
            [&] {
                if (auto v = versusname(player); !v.empty()) seen = v;
                return seen == label;
            },
            60))
            << "the versus card showed '" << seen << "'";

        ASSERT_TRUE(h.run_until([&] { return human.matches() >= 1 && opp.matchesplayed() >= 1; }, 200));
        EXPECT_EQ(human.lastoutcome(), r.playeroutcome);
        EXPECT_NEAR(opp.skill(), r.pin ? playing : r.want, 1e-6f);
        want.setskill(opp.skill());
        EXPECT_EQ(opp.ai().config.starterror, want.starterror) << "the next match plays the new skill";

        // A restart of the bot reads the skill its store kept; without a pin it plays that.
        opp.game().store().flush();
        h.bots.clear();
        auto& again = startbot(h, player, dir, {}, true);
        EXPECT_NEAR(again.skill(), r.want, 1e-6f);
        EXPECT_EQ(again.matchesplayed(), 1);
    }
}

}  // namespace
