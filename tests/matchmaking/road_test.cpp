// From the play press in the menu to the duel start on both clients, and the ways off that road:
// cancel, the opponent leaving before and after the map loaded, the own connection lost.
#include <gtest/gtest.h>

#include "bot/bot.h"

#include "data/keys.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "presentation/resultui.h"
#include "recording/recording.h"
#include "road_harness.h"
#include "support/everyplaymanager.h"
#include "ui/controls.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace {

using road_test::profile_setup;
using road_test::road_harness;

struct road : ::testing::Test {
    road_harness h;
    engine::game& a = h.a;
    engine::game& b = h.b;

    void SetUp() override { ASSERT_TRUE(h.started()); }

    // Both clients on the menu, connected, with their profiles.
    void ready(profile_setup pa, profile_setup pb) {
        h.setup(a, pa);
        h.setup(b, pb);
        ASSERT_TRUE(h.connect_both());
    }
    // A searches first (and creates the room), B a moment later (and joins it).
    void pairup(int level) {
        ASSERT_TRUE(h.play(a, level));
        ASSERT_TRUE(h.run_until([&] { return road_harness::client(a).in_room(); }, 3));
        h.run(0.5);
        ASSERT_TRUE(h.play(b, level));
        ASSERT_TRUE(h.run_until([&] { return h.logged(a, "Photon; Info taken : " + info(b)); }, 3));
    }
    std::string info(engine::game& g) {
        return torvane::networkconnection::infostring(road_harness::profile(g));
    }
    bool duelstarted(engine::game& g) { return g.scene_index() >= 1 && h.logged(g, "Photon; Game started"); }
    // Both on the map; B's client is gone without a word before its ready signal, so A's countdown
    // ends and its versus screen waits for a signal that will not come.
    void opponentvanishesbeforeitsreadysignal() {
        ready({"alice", 10}, {"bob", 20});
        pairup(1);
        ASSERT_TRUE(h.run_until([&] { return a.scene_index() == 1 && b.scene_index() == 1; }, 4));
        h.run(0.5);
        road_harness::client(b).vanish();
        ASSERT_TRUE(h.run_until([&] { return duelstarted(a); }, 5));
        h.run(0.5);
    }
    torvane::manager* man(engine::game& g) {
        engine::game::scope s(g);
        return torvane::manager::ins();
    }
};

TEST_F(road, play_press_to_duel_start_on_both_clients) {
    ready({"alice", 57, 100, 3, 11}, {"bob", 80, 100, 5, 4});
    h.in(a, [] { engine::the_game().store().set_int("recording", 1); });
    pairup(1);

    // The search joined by the map and the bucket; the room's first player drew the lot.
    const auto* room = road_harness::client(b).current_room();
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->properties.at("level"), 1);
    EXPECT_EQ(room->properties.at("ranking"), 1);
    EXPECT_TRUE(road_harness::client(a).is_master_client());
    EXPECT_TRUE(h.logged(a, "Photon; Other user joined room"));
    EXPECT_FALSE(h.logged(b, "Photon; Other user joined room"));
    EXPECT_TRUE(h.logged(a, "Photon; No random room as 1"));
    EXPECT_TRUE(h.logged(b, "Photon; User joined Room with rank1"));
    EXPECT_EQ(road_harness::conn(a).randomplayer, road_harness::conn(b).randomplayer);

    // Each side holds the other's profile; the versus screen is up on both, local player left.
    auto& ra = road_harness::profile(a);
    auto& rb = road_harness::profile(b);
    EXPECT_EQ(ra.opponentname, "bob");
    EXPECT_EQ(ra.opponentrating, 80);
    EXPECT_EQ(ra.opponentemblem, 5);
    EXPECT_EQ(ra.opponentknife, 4);
    EXPECT_EQ(rb.opponentname, "alice");
    EXPECT_EQ(rb.opponentknife, 11);
    EXPECT_TRUE(h.logged(b, "Photon; Info taken : alice,57,3,11"));
    h.run(1.3);
    EXPECT_EQ(road_harness::match(a).player1name->value, "alice");
    EXPECT_EQ(road_harness::match(a).player2name->value, "bob");
    EXPECT_EQ(road_harness::match(b).player1name->value, "bob");
    EXPECT_EQ(road_harness::match(b).player2rating->value, "57");
    EXPECT_TRUE(road_harness::match(a).vsgroup->obj().active_self());
    EXPECT_EQ(a.scene_index(), 0);

    // The map loads on both; the countdown ends in the duel on both, with different sides.
    ASSERT_TRUE(h.run_until([&] { return duelstarted(a) && duelstarted(b); }, 8));
    EXPECT_EQ(a.scene_index(), 1);
    EXPECT_EQ(b.scene_index(), 1);
    EXPECT_NE(man(a)->playerid, man(b)->playerid);
    EXPECT_EQ(man(a)->playerid, road_harness::conn(a).randomplayer);  // A is the master client
    // Each versus screen wore the colours of the sides: the own box blue on the first side.
    for (engine::game* g : {&a, &b}) {
        const bool first = man(*g)->playerid == 0;
        auto boxsprite = [](engine::ui::rect_transform* box) {
            return box->obj().get<engine::ui::image>()->sprite.name;
        };
        EXPECT_EQ(boxsprite(road_harness::match(*g).player1box),
                  first ? "menu/playerboxblue" : "menu/playerboxred");
        EXPECT_EQ(boxsprite(road_harness::match(*g).player2box),
                  first ? "menu/playerboxred" : "menu/playerboxblue");
    }
    EXPECT_EQ(h.in(a, [] { return torvane::keys::gamecontinues.get(); }), 1);
    for (engine::game* g : {&a, &b}) {
        EXPECT_LT(h.find_line(*g, "Loading scene"), h.find_line(*g, "Scene loaded"));
        EXPECT_LT(h.find_line(*g, "Scene loaded"), h.find_line(*g, "Photon; Game started"));
    }

    // Both ready signals reach the master; both close the versus screen and start the wind.
    ASSERT_TRUE(h.run_until(
        [&] { return h.logged(a, "Photon; Starting game") && h.logged(b, "Photon; Starting game"); }, 2));
    EXPECT_FALSE(road_harness::match(a).showing());
    EXPECT_FALSE(road_harness::match(b).showing());
    EXPECT_EQ(road_harness::conn(a).readycounter, 0);

    // Recording runs from the versus screen on the client that switched it on.
    auto* rec = dynamic_cast<engine::headless_recording*>(&engine::recording_service::of(a));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->calls, std::vector<std::string>{"start"});
    EXPECT_TRUE(dynamic_cast<engine::headless_recording*>(&engine::recording_service::of(b))->calls.empty());
}

TEST_F(road, versus_screens_close_together_after_the_slower_countdown) {
    ready({"alice", 10}, {"bob", 20});
    // A count left over from an abandoned start must not count for this one.
    road_harness::conn(a).readycounter = 1;
    pairup(1);
    // B stalls for two seconds after the pairing: a frame never advances game time by more than a
    // third of a second, so B's game time (and its countdown) falls behind A's.
    for (int i = 0; i < 120; ++i) {
        h.clock.advance(road_harness::frame_seconds);
        h.a.frame();
        h.pump();
    }
    ASSERT_TRUE(h.run_until([&] { return duelstarted(a); }, 8));
    ASSERT_FALSE(duelstarted(b));
    // A is ready and waits: its versus screen stays up until B's countdown is over too.
    h.run(0.9);
    EXPECT_TRUE(road_harness::match(a).vsgroup->obj().active_self());
    EXPECT_FALSE(h.logged(a, "Photon; Starting game"));
    ASSERT_TRUE(h.run_until([&] { return duelstarted(b); }, 3));
    ASSERT_TRUE(h.run_until([&] { return h.logged(a, "Photon; Starting game"); }, 2));
    EXPECT_TRUE(h.run_until([&] { return h.logged(b, "Photon; Starting game"); }, 0.05));
}

TEST_F(road, a_repeated_ready_signal_counts_once) {
    ready({"alice", 10}, {"bob", 20});
    pairup(1);
    h.in(b, [] {
        auto* v = torvane::networkconnection::ins()->view();
        v->rpc("continueload", services::call_target::master_client);
        v->rpc("continueload", services::call_target::master_client);
    });
    h.tick(3);
    EXPECT_FALSE(h.logged(a, "Photon; Starting game"));
    EXPECT_EQ(road_harness::conn(a).readycounter, 1);
    ASSERT_TRUE(h.run_until([&] { return h.logged(a, "Photon; Starting game"); }, 8));
    EXPECT_LT(h.find_line(a, "Photon; Game started"), h.find_line(a, "Photon; Starting game"));
}

TEST_F(road, cancel_button_after_five_seconds_alone) {
    ready({"alice", 10}, {"bob", 20});
    h.play(a, 1);
    ASSERT_TRUE(h.run_until([&] { return road_harness::client(a).in_room(); }, 3));
    auto& m = road_harness::match(a);
    EXPECT_TRUE(m.showing());
    EXPECT_FALSE(road_harness::active(a, "playbutton"));
    h.run(4.8);
    EXPECT_FALSE(m.cancelbutton->active_self());
    h.run(0.3);
    ASSERT_TRUE(m.cancelbutton->active_self());

    ASSERT_TRUE(h.press(a, "cancelbutton"));
    EXPECT_FALSE(m.showing());
    ASSERT_TRUE(h.run_until([&] { return road_harness::active(a, "playbutton"); }, 2));
    EXPECT_FALSE(road_harness::client(a).in_room());

    // The room is gone: a later searcher creates its own.
    h.play(b, 1);
    h.run(1);
    EXPECT_TRUE(road_harness::client(b).in_room());
    EXPECT_EQ(road_harness::client(b).player_count(), 1);
}

TEST_F(road, a_player_paired_within_five_seconds_never_sees_the_cancel_button) {
    ready({"alice", 10}, {"bob", 20});
    h.play(a, 1);
    bool seen = false;
    h.run_until([&] { return road_harness::client(a).in_room(); }, 3);
    h.run_until(
        [&] {
            seen |= road_harness::match(a).cancelbutton->active_self();
            return false;
        },
        4);
    h.play(b, 1);
    h.run_until(
        [&] {
            seen |= road_harness::match(a).cancelbutton->active_self() ||
                    road_harness::match(b).cancelbutton->active_self();
            return false;
        },
        4);
    EXPECT_TRUE(h.logged(a, "Photon; Other user joined room"));
    EXPECT_FALSE(seen);
}

TEST_F(road, buckets_and_maps_keep_players_apart) {
    struct c {
        int rating_a, rating_b, level_a, level_b;
        bool meet;
    } cases[] = {
        {50, 51, 1, 1, false},  // 50 is bucket 0, 51 bucket 1
        {0, 50, 1, 1, true},
        {120, 400, 2, 2, true},
        {120, 120, 1, 2, false},  // different maps
    };
    for (const auto& k : cases) {
        road_harness hh;
        ASSERT_TRUE(hh.started());
        hh.setup(hh.a, {"alice", k.rating_a});
        hh.setup(hh.b, {"bob", k.rating_b});
        ASSERT_TRUE(hh.connect_both());
        hh.play(hh.a, k.level_a);
        hh.run(1);
        hh.play(hh.b, k.level_b);
        hh.run(1.5);
        SCOPED_TRACE(testing::Message()
                     << k.rating_a << "/" << k.rating_b << " maps " << k.level_a << "/" << k.level_b);
        EXPECT_EQ(road_harness::client(hh.a).player_count(), k.meet ? 2 : 1);
        EXPECT_EQ(road_harness::client(hh.b).player_count(), k.meet ? 2 : 1);
        EXPECT_EQ(road_harness::profile(hh.a).opponentname, k.meet ? "bob" : "");
        EXPECT_EQ(road_harness::conn(hh.a).ranking(), torvane::networkconnection::bucket(k.rating_a));
    }
}

TEST_F(road, quarry_fee_is_taken_at_the_load_and_kept_when_the_opponent_leaves) {
    ready({"alice", 120, 30}, {"bob", 150, 25});
    pairup(2);
    auto& ra = road_harness::profile(a);
    auto& rb = road_harness::profile(b);
    h.run(1.5);
    EXPECT_EQ(ra.gold, 30);  // still in the menu on the versus screen
    ASSERT_TRUE(h.run_until([&] { return a.scene_index() == 2 && b.scene_index() == 2; }, 3));
    EXPECT_EQ(ra.gold, 5);
    EXPECT_EQ(rb.gold, 0);
    EXPECT_EQ(h.in(a, [] { return torvane::keys::gold.get(); }), 5);

    // B drops out during the countdown: A's duel ends with the opponent-left screen, the fee stays.
    h.in(b, [] { torvane::networkconnection::ins()->cancelroom(); });
    ASSERT_TRUE(h.run_until([&] { return h.logged(a, "Photon; Opponent disconnected"); }, 2));
    EXPECT_EQ(man(a)->outcome(), "disconnected");
    EXPECT_EQ(ra.gold, 5);
}

TEST_F(road, play_on_the_quarry_needs_twenty_five_gold) {
    struct c {
        int gold;
        bool searches;
    } cases[] = {{24, false}, {25, true}, {0, false}};
    for (const auto& k : cases) {
        road_harness hh;
        hh.setup(hh.a, {"alice", 120, k.gold});
        hh.in(hh.a, [] { torvane::networkconnection::ins()->connect(); });
        ASSERT_TRUE(hh.run_until([&] { return road_harness::conn(hh.a).serviceready(); }, 3));
        hh.play(hh.a, 2);
        hh.run(0.5);
        EXPECT_EQ(road_harness::match(hh.a).showing(), k.searches) << k.gold;
        EXPECT_EQ(road_harness::client(hh.a).in_room(), k.searches) << k.gold;
        EXPECT_EQ(road_harness::profile(hh.a).currentlevel, k.searches ? 2 : 1) << k.gold;
        EXPECT_EQ(road_harness::profile(hh.a).gold, k.gold) << k.gold;
    }
}

TEST_F(road, opponent_leaving_before_the_load_resets_the_menu) {
    ready({"alice", 120, 40}, {"bob", 150, 40});
    pairup(2);
    h.run(1.0);  // on the versus screen, before the load
    ASSERT_TRUE(road_harness::match(a).vsgroup->obj().active_self());
    h.in(b, [] { torvane::networkconnection::ins()->cancelled(); });
    ASSERT_TRUE(h.run_until([&] { return h.logged(a, "Photon; Opponent disconnected"); }, 2));

    auto& m = road_harness::match(a);
    EXPECT_FALSE(m.showing());
    EXPECT_FALSE(m.vsgroup->obj().active_self());
    EXPECT_FALSE(m.is_running("loadlevelroutine"));
    EXPECT_FLOAT_EQ(m.player1box->anchored_position.x, -torvane::matchui::boxout);
    EXPECT_FLOAT_EQ(m.player2box->anchored_position.x, torvane::matchui::boxout);
    EXPECT_TRUE(m.otherplayerleftgame);
    ASSERT_TRUE(h.run_until([&] { return road_harness::active(a, "playbutton"); }, 2));
    EXPECT_FALSE(road_harness::client(a).in_room());
    // Nothing loads and nothing is charged later either.
    h.run(4);
    EXPECT_EQ(a.scene_index(), 0);
    EXPECT_EQ(road_harness::profile(a).gold, 40);
}

TEST_F(road, opponent_leaving_after_the_load_ends_the_duel_and_the_countdown_still_closes) {
    ready({"alice", 10}, {"bob", 20});
    pairup(1);
    ASSERT_TRUE(h.run_until([&] { return a.scene_index() == 1 && b.scene_index() == 1; }, 4));
    h.run(0.5);
    road_harness::client(b).disconnect();
    ASSERT_TRUE(h.run_until([&] { return h.logged(a, "Photon; Opponent disconnected"); }, 1));
    EXPECT_EQ(man(a)->outcome(), "disconnected");
    EXPECT_FALSE(road_harness::client(a).in_room());
    EXPECT_TRUE(road_harness::match(a).otherplayerleftgame);
    EXPECT_FALSE(h.logged(a, "Photon; Game started"));
    // A's countdown runs out and, with no second ready signal to come, the screen closes itself.
    ASSERT_TRUE(h.run_until([&] { return h.logged(a, "Photon; Starting game"); }, 5));
    EXPECT_FALSE(road_harness::match(a).showing());
    EXPECT_FALSE(road_harness::match(a).otherplayerleftgame);
    // The ended match is not started afterwards: nothing marks it as running.
    EXPECT_FALSE(h.logged(a, "Photon; Game started"));
    EXPECT_EQ(h.in(a, [] { return torvane::keys::gamecontinues.get(); }), 0);
}

TEST_F(road, opponent_vanishing_while_the_versus_screen_waits_ends_the_duel) {
    ASSERT_NO_FATAL_FAILURE(opponentvanishesbeforeitsreadysignal());
    EXPECT_TRUE(road_harness::match(a).showing());
    // The server notices the silence, A's duel ends and the waiting screen goes.
    ASSERT_TRUE(h.run_until([&] { return h.logged(a, "Photon; Opponent disconnected"); }, 8));
    EXPECT_EQ(man(a)->outcome(), "disconnected");
    EXPECT_FALSE(road_harness::match(a).showing());
    EXPECT_FALSE(road_harness::client(a).in_room());
}

TEST_F(road, opponent_leaving_after_the_outcome_changes_nothing) {
    ready({"alice", 10}, {"bob", 20});
    pairup(1);
    ASSERT_TRUE(h.run_until([&] { return duelstarted(a) && duelstarted(b); }, 8));
    h.in(a, [&] { man(a)->draw(); });
    h.in(b, [] { torvane::networkconnection::ins()->cancelroom(); });
    ASSERT_TRUE(h.run_until([&] { return h.logged(a, "Photon; Opponent disconnected"); }, 2));
    EXPECT_EQ(man(a)->outcome(), "draw");
}

// A searcher looking for the same map and bucket, from first to last: while the pair waits for its
// duel, during it, and once one of the two has left after the outcome, with the other still on its
// result screen. None of these rooms may take it; it must go on to a room of its own.
TEST_F(road, a_paired_room_takes_no_searcher_until_it_is_gone) {
    ready({"alice", 10}, {"bob", 20});
    pairup(1);
    // On the harness's clock, and served whenever the harness runs, like the two games.
    services::room_client third([this] { return h.clock.now(); });
    int refused = 0, joined = 0;
    third.on_random_join_failed = [&](const std::string&) { ++refused; };
    third.on_joined_room = [&] { ++joined; };
    auto until = [&](const std::function<bool()>& done, double seconds) {
        return h.run_until([&] { return third.poll(), done(); }, seconds);
    };
    ASSERT_TRUE(third.connect("127.0.0.1", h.port(), "0.1"));
    ASSERT_TRUE(until([&] { return third.connected_and_ready(); }, 3));
    auto search = [&](const char* when) {
        SCOPED_TRACE(when);
        int before = refused;
        ASSERT_TRUE(third.join_random({{"level", 1}, {"ranking", 0}}));
        ASSERT_TRUE(until([&] { return refused > before || joined > 0; }, 3));
        EXPECT_EQ(joined, 0);
    };
    search("on the versus screen");
    ASSERT_TRUE(until([&] { return duelstarted(a) && duelstarted(b); }, 8));
    search("in the duel");
    h.in(a, [&] { man(a)->draw(); });
    h.in(b, [] { torvane::networkconnection::ins()->cancelroom(); });
    ASSERT_TRUE(until([&] { return h.logged(a, "Photon; Opponent disconnected"); }, 2));
    search("after the outcome, one of the two gone");
    until([] { return false; }, 1);
    EXPECT_EQ(std::count(h.lines(a).begin(), h.lines(a).end(), "Photon; Other user joined room"), 1);
    EXPECT_EQ(h.find_line(a, "Loading scene", h.find_line(a, "Photon; Opponent disconnected")), -1);
}

TEST_F(road, a_bot_answers_the_rating_question_later_and_goes_on_to_search) {
    ready({"alice", 10}, {"bob", 20});
    // The question the menu puts after a few wins.
    h.in(a, [] { torvane::menumanager::ins()->androidratingmenu->set_active(true); });
    auto asked = [&] {
        return h.in(a, [] { return torvane::menumanager::ins()->androidratingmenu->active_in_hierarchy(); });
    };
    ASSERT_TRUE(asked());
    torvane::bot player(a);
    ASSERT_TRUE(h.run_until([&] { return !asked(); }, 5)) << "the bot leaves the question open";
    EXPECT_TRUE(h.run_until([&] { return road_harness::client(a).in_room(); }, 10))
        << "the bot never searched after the question";
}

TEST_F(road, own_connection_lost_in_the_menu_covers_play_until_reconnected) {
    ready({"alice", 10}, {"bob", 20});
    ASSERT_FALSE(road_harness::active(a, "connectingscreen"));
    ASSERT_TRUE(road_harness::active(a, "playbutton"));
    h.server_running = false;
    road_harness::client(a).set_timeout(1);
    ASSERT_TRUE(h.run_until([&] { return h.logged(a, "Photon; Disconnected"); }, 3));
    EXPECT_TRUE(road_harness::active(a, "connectingscreen"));
    h.server_running = true;
    ASSERT_TRUE(h.run_until([&] { return !road_harness::active(a, "connectingscreen"); }, 5));
    EXPECT_TRUE(road_harness::active(a, "playbutton"));
    EXPECT_TRUE(h.logged(a, "Photon; Connected to : local"));
    // The new connection searches like the first.
    pairup(1);
}

TEST_F(road, own_connection_lost_while_waiting_in_a_room_ends_the_search) {
    ready({"alice", 10}, {"bob", 20});
    ASSERT_TRUE(h.play(a, 1));
    ASSERT_TRUE(h.run_until([&] { return road_harness::client(a).in_room(); }, 3));
    road_harness::client(a).disconnect();
    h.tick(1);
    EXPECT_TRUE(h.logged(a, "Photon; Disconnected"));
    EXPECT_FALSE(road_harness::match(a).showing());
    ASSERT_TRUE(h.run_until([&] { return road_harness::active(a, "playbutton"); }, 3));
    EXPECT_FALSE(road_harness::active(a, "connectingscreen"));
    pairup(1);
}

TEST_F(road, own_connection_lost_in_the_duel_shows_the_no_connection_outcome) {
    ready({"alice", 10}, {"bob", 20});
    pairup(1);
    ASSERT_TRUE(h.run_until([&] { return duelstarted(a) && duelstarted(b); }, 8));
    road_harness::client(a).disconnect();
    h.tick(2);
    EXPECT_TRUE(h.logged(a, "Photon; Disconnected"));
    EXPECT_EQ(man(a)->outcome(), "noconnection");
    // The client is on its way back at once.
    EXPECT_TRUE(h.run_until([&] { return road_harness::conn(a).serviceready(); }, 3));
}

// The room goes with the connection, so the second ready signal never comes: a versus screen still
// up closes by itself and uncovers the no-connection outcome, whether the connection goes during
// the countdown or after it, while the screen waits for the opponent's signal.
TEST_F(road, own_connection_lost_during_the_countdown_uncovers_the_no_connection_outcome) {
    ready({"alice", 10}, {"bob", 20});
    pairup(1);
    ASSERT_TRUE(h.run_until([&] { return a.scene_index() == 1; }, 4));
    h.run(0.5);
    ASSERT_FALSE(h.logged(a, "Photon; Game started"));
    road_harness::client(a).disconnect();
    h.tick(2);
    ASSERT_EQ(man(a)->outcome(), "noconnection");
    ASSERT_TRUE(h.run_until([&] { return h.logged(a, "Photon; Starting game"); }, 6));
    EXPECT_FALSE(road_harness::match(a).showing());
    EXPECT_FALSE(road_harness::match(a).otherplayerleftgame);
}

TEST_F(road, own_connection_lost_while_the_versus_screen_waits_uncovers_the_no_connection_outcome) {
    ASSERT_NO_FATAL_FAILURE(opponentvanishesbeforeitsreadysignal());
    ASSERT_TRUE(road_harness::match(a).showing());
    road_harness::client(a).disconnect();
    h.tick(2);
    EXPECT_EQ(man(a)->outcome(), "noconnection");
    ASSERT_TRUE(h.run_until([&] { return !road_harness::match(a).showing(); }, 2));
    EXPECT_TRUE(h.logged(a, "Photon; Starting game"));
}

TEST_F(road, a_search_started_before_the_connection_waits_and_then_joins) {
    h.setup(a, {"alice", 10});
    h.tick();
    EXPECT_TRUE(road_harness::active(a, "connectingscreen"));
    EXPECT_FALSE(road_harness::active(a, "playbutton"));
    h.in(a, [&] { road_harness::menu(a)->play(1); });
    h.run(1);
    EXPECT_TRUE(h.logged(a, "Photon; Search room start"));
    EXPECT_FALSE(h.logged(a, "Photon; Connect to room attempt as 0"));
    h.in(a, [] { torvane::networkconnection::ins()->connect(); });
    ASSERT_TRUE(h.run_until([&] { return road_harness::client(a).in_room(); }, 3));
    EXPECT_TRUE(h.logged(a, "Photon; Connect to room attempt as 0"));
}

}  // namespace

// ---- the first frame after the map load ----------------------------------------------------
// The engine hands over network messages before the scene's first-frame steps run, so a departure
// or a lost connection can reach the duel's manager before it has chosen the sides. The
// left-behind player still reaches a result screen and can go back to the menu from it.

namespace {

// The OK control of the named result screen, once it is up and takes presses, pressed as a player
// would.
bool pressresultok(road_harness& h, engine::game& g, const std::string& screen) {
    return h.in(g, [&] {
        for (auto* r : g.find_all_of_type<torvane::resultui>()) {
            if (r->obj().name() != screen || !r->ok || !r->ok->interactable || !r->ok->obj().active_in_hierarchy()) continue;
            auto* b = r->ok->obj().get_in_children<engine::ui::button>();
            if (!b) continue;
            auto c = b->obj().get<engine::ui::rect_transform>()->screen_corners();
            engine::vec2 mid = (c[0] + c[2]) * 0.5f;
            auto& ui = engine::ui::ui_system::of(g);
            ui.pointer_down(0, mid);
            ui.pointer_up(0, mid);
            return true;
        }
        return false;
    });
}

}  // namespace

TEST(road_first_frame, a_departure_or_a_lost_connection_before_it_still_ends_the_duel) {
    struct row {
        const char* what;
        bool ownconnection;  // false: the opponent leaves
        const char* outcome;
        const char* screen;
    };
    for (const row& r : {row{"opponent leaves", false, "disconnected", "disconnectedscreen"},
                         row{"own connection lost", true, "noconnection", "noconnectionscreen"}}) {
        SCOPED_TRACE(r.what);
        road_harness hh;
        ASSERT_TRUE(hh.started());
        hh.setup(hh.a, {"alice", 10});
        hh.setup(hh.b, {"bob", 20});
        ASSERT_TRUE(hh.connect_both());
        ASSERT_TRUE(hh.play(hh.a, 1));
        ASSERT_TRUE(hh.run_until([&] { return road_harness::client(hh.a).in_room(); }, 3));
        ASSERT_TRUE(hh.play(hh.b, 1));
        // A's map is built at the end of a frame; its first frame has not run yet.
        ASSERT_TRUE(hh.run_until([&] { return hh.a.scene_index() == 1; }, 6));
        auto* m = hh.in(hh.a, [] { return torvane::manager::ins(); });
        ASSERT_NE(m, nullptr);
        ASSERT_FALSE(m->started());
        if (r.ownconnection)
            road_harness::client(hh.a).disconnect();
        else
            road_harness::client(hh.b).disconnect();
        // The word reaches A before its first frame after the load.
        hh.pump();
        ASSERT_TRUE(hh.logged(hh.a, r.ownconnection ? "Photon; Disconnected" : "Photon; Opponent disconnected"));
        ASSERT_FALSE(m->started());
        hh.tick();
        EXPECT_EQ(m->outcome(), r.outcome);
        EXPECT_TRUE(hh.in(hh.a, [] {
            auto* p = torvane::manager::ins()->currentplayer();
            return p && p->finished;
        }));
        // The versus screen closes at the end of its countdown and uncovers the result screen.
        ASSERT_TRUE(hh.run_until([&] { return !road_harness::match(hh.a).showing(); }, 8));
        EXPECT_FALSE(hh.logged(hh.a, "Photon; Game started"));
        EXPECT_EQ(hh.in(hh.a, [] { return torvane::keys::gamecontinues.get(); }), 0);
        // The screen of that outcome comes up; its OK control takes the player back to the menu.
        ASSERT_TRUE(hh.run_until([&] { return pressresultok(hh, hh.a, r.screen); }, 15));
        ASSERT_TRUE(hh.run_until([&] { return hh.a.scene_index() == 0; }, 3));
        hh.tick(2);
        EXPECT_NE(road_harness::menu(hh.a), nullptr);
    }
}
