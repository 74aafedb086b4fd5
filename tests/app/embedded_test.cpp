// The embedded default in one process: both services on ports the system picked, the device login
// of a fresh and of a returning client, and whole matches against the embedded bot.
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>

#include "app_harness.h"
#include "backend/playfabmanager.h"
#include "data/register_.h"
#include "duel/manager.h"
#include "matchmaking/networkconnection.h"
#include "menu/menumanager.h"
#include "room_server.h"
#include "titlebackend/server.h"

namespace {

using app_test::app_harness;

bool connected(engine::game& g) {
    engine::game::scope s(g);
    auto* c = torvane::networkconnection::ins();
    return c && c->serviceready();
}




TEST(embedded, the_bot_waits_for_the_players_room_then_plays_a_whole_match_and_comes_back) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    // The "player" is a bot too (it presses play at once); the embedded opponent waits for it.
    engine::game& player = h.client("player", 3);
    torvane::bot human(player);
    auto& opp = h.opponent(player, 4);
    auto& oppgame = opp.game();
    EXPECT_FLOAT_EQ(opp.skill(), torvane::botcurve{}.start) << "a newcomer meets the curve's start";
    ASSERT_TRUE(h.run_until([&] { return connected(player) && connected(oppgame); }, 30, 2));

    // The player's room waits alone; the opponent stays out of rooms for the wait.
    ASSERT_TRUE(h.run_until([&] { return h.net(player).client().in_room(); }, 10));
    double created = h.clock.now();
    ASSERT_TRUE(h.run_until([&] { return h.net(oppgame).client().in_room(); }, 15));
    EXPECT_GE(h.clock.now() - created, 4.0);
    EXPECT_EQ(h.net(player).client().player_count(), 2);

    // A whole match: both reach a result screen, press OK and are back in the menu.
    ASSERT_TRUE(h.run_until([&] { return human.matches() >= 1 && opp.ai().matches() >= 1; }, 200));
    EXPECT_GT(human.throws() + opp.ai().throws(), 0);
    ASSERT_TRUE(h.run_until(
        [&] { return player.scene_index() == 0 && oppgame.scene_index() == 0 && opp.ai().okpresses() >= 1; },
        20));
    EXPECT_GE(human.okpresses(), 1);
    EXPECT_EQ(opp.matchesplayed(), 1);
    // And searches again.
    EXPECT_TRUE(h.run_until([&] { return h.net(player).client().in_room(); }, 20));
}

// The embedded bot starts a newcomer on its curve (a player who met it five times before the curve
// at normal), and a level given on the command line or in the settings holds whatever the count.
TEST(embedded, the_bot_level_follows_the_players_matches_unless_one_is_given) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    engine::game& player = h.client("player", 3);
    struct row {
        int played;
        std::optional<torvane::botlevel> given;
        float want;
    };
    const row rows[] = {{4, {}, torvane::botcurve{}.start},
                        {5, {}, torvane::botskill::normal},
                        {0, torvane::botlevel::hard, torvane::botskill::hard},
                        {9, torvane::botlevel::easy, torvane::botskill::easy}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.played);
        // The count lives in the bot's own store: write it on one run, read it on the next.
        h.opponent(player, 4).game().store().set_int("botmatches", r.played);
        h.bots.back()->game().store().flush();
        h.bots.clear();
        app::embedded_bot_config c;
        c.data_dir = h.dir.sub("bot0");
        c.clock = &h.clock;
        c.level = r.given;
        app::embedded_bot again(player, h.services->client_config(), c);
        EXPECT_EQ(again.matchesplayed(), r.played);
        EXPECT_FLOAT_EQ(again.skill(), r.want);
        torvane::botconfig want;
        want.setskill(r.want);
        EXPECT_EQ(again.ai().config.starterror, want.starterror);
    }
}

}  // namespace
