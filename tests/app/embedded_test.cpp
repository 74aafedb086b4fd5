// The embedded default in one process: both services on ports the system picked, the device login
// of a fresh and of a returning client, and whole matches against the embedded bot.
#include <gtest/gtest.h>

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

torvane::register_& profile(engine::game& g) {
    engine::game::scope s(g);
    return *torvane::register_::ins();
}

std::string backend_name(app_harness& h, const std::string& playfabid) {
    for (auto& l : h.services->backend().store().list_players(100))
        if (l.who.playfab_id == playfabid) return l.who.display_name;
    return "<no such player>";
}

int score(app_harness& h, const std::string& playfabid) {
    for (auto& l : h.services->backend().store().list_players(100))
        if (l.who.playfab_id == playfabid)
            for (auto& st : l.statistics)
                if (st.name == "Score") return st.value;
    return -1;
}

TEST(embedded, device_login_names_the_player_and_connects_and_a_returning_client_keeps_its_account) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    EXPECT_GT(h.services->room_port(), 0);
    EXPECT_GT(h.services->http_port(), 0);
    EXPECT_NE(h.services->room_port(), 5055);

    std::string id, playfabid, name;
    {
        engine::game& g = h.client("player", 7);
        ASSERT_TRUE(h.run_until([&] { return connected(g); }, 30, 2));
        id = g.store().get_string("customid");
        ASSERT_EQ(id.size(), 8u) << id;
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }));
        EXPECT_GE(std::stol(id), 10000000);
        playfabid = h.logins[0]->playfabid();
        name = profile(g).name;
        ASSERT_EQ(name.rfind("Player", 0), 0u) << name;
        EXPECT_EQ(name.size(), 10u);
        // The name is the backend's too, and the room service knows the player by it.
        ASSERT_TRUE(h.run_until([&] { return backend_name(h, playfabid) == name; }, 5, 2));
        EXPECT_EQ(h.net(g).client().connected_and_ready(), true);
        // The game's title backend service is the real client: a cloud save reaches the backend.
        EXPECT_TRUE(h.logins[0]->serviceinstalled());
        profile(g).rating = 57;
        h.in(g, [] { torvane::playfabmanager::requestsave(); });
        ASSERT_TRUE(h.run_until([&] { return score(h, playfabid) == 57; }, 5, 2));
        h.logins.clear();
        h.games.clear();
    }

    // Same data folder, a later run: the stored id logs in to the same account and name.
    engine::game& again = h.client("player", 8);
    ASSERT_TRUE(h.run_until([&] { return connected(again); }, 30, 2));
    EXPECT_EQ(again.store().get_string("customid"), id);
    EXPECT_EQ(h.logins[0]->playfabid(), playfabid);
    EXPECT_EQ(profile(again).name, name);
    // That account holds progress this start-up does not load: the starting profile must not be
    // saved over it.
    EXPECT_FALSE(h.logins[0]->serviceinstalled());
    EXPECT_EQ(again.service<services::title_backend_api>(), nullptr);
    h.in(again, [] { torvane::playfabmanager::requestsave(); });
    h.run(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    h.run(0.2);
    EXPECT_EQ(score(h, playfabid), 57);
}

TEST(embedded, the_bot_waits_for_the_players_room_then_plays_a_whole_match_and_comes_back) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    // The "player" is a bot too (it presses play at once); the embedded opponent waits for it.
    engine::game& player = h.client("player", 3);
    torvane::bot human(player);
    auto& opp = h.opponent(player, 4);
    auto& oppgame = opp.game();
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
    // And searches again.
    EXPECT_TRUE(h.run_until([&] { return h.net(player).client().in_room(); }, 20));
}

}  // namespace
