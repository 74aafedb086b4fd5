// The roads a player walks through the shipped program, each in a window on the real clock with
// real mouse and key events (see road.h): a first start taught by the tutorial, and matches on
// both maps against the embedded bot, with the replays of the deciding throw and the way back to
// the menu. Every scene load is followed by a stalled frame, as on a slow machine.
#include <gtest/gtest.h>

#include "walks.h"

namespace {

using namespace road;

TEST(roads, a_first_start_is_taught_by_the_tutorial_and_the_next_one_plays_from_the_menu) {
    REQUIRE_ROAD_DISPLAY();
    scratch dir;
    {
        program p(dir.path, "first", player(dir.path / "data", signs));
        ASSERT_TRUE(p.wait_window(60)) << "the window opens\n" << p.tail();
        ASSERT_TRUE(p.press("guestbutton", 90)) << "the first start asks how to play\n" << p.tail();
        take_the_lessons(p, hands{});
        if (HasFatalFailure()) return;
        EXPECT_TRUE(p.wait_log("Playfab; Login success", 1)) << p.tail();
        quit_from_menu(p);
        if (HasFatalFailure()) return;
    }
    // The next start logs in by itself and stays in the menu; PLAY on the first map starts a duel
    // against the embedded bot, and the window closed in the middle of it ends the program cleanly.
    {
        program p(dir.path, "again", player(dir.path / "data"));
        ASSERT_TRUE(p.wait_window(60)) << p.tail();
        ASSERT_TRUE(p.press("playbutton", 90)) << p.tail();
        EXPECT_EQ(p.count_log("Game; Scene 3 loaded"), 0u) << "the tutorial stays closed";
        ASSERT_TRUE(p.press("map1button", 20)) << p.tail();
        ASSERT_TRUE(p.wait_scene(1, 120)) << "the map loads once the bot has joined\n" << p.tail();
        ASSERT_TRUE(p.wait_screen([](const screen& s) { return s.outcome == "-"; }, 60))
            << "the duel runs\n" << p.tail();
        pause(3);
        p.key(XK_space);
        pause(1);
        p.close_window();
        EXPECT_EQ(p.wait(60), 0) << p.tail();
        EXPECT_EQ(p.fault(), "");
    }
}

// The first map's duel twice in one run, then the quarry (its rating reached and its fee paid from
// the account's gold) in the next run of the same data folder.
TEST(roads, matches_on_both_maps_end_on_their_result_screens_with_replays_and_back_in_the_menu) {
    REQUIRE_ROAD_DISPLAY();
    scratch dir;
    const auto data = dir.path / "data";
    fs::create_directories(data);
    // A quick opponent: the hard bot decides a match well before its clock runs out.
    std::ofstream(data / "settings.json") << R"({"bot_level": "hard"})";
    {
        program p(dir.path, "map1", player(data));
        ASSERT_TRUE(p.wait_window(60)) << p.tail();
        ASSERT_TRUE(p.press("guestbutton", 90)) << p.tail();
        // This player leaves the tutorial at once.
        leave_the_tutorial(p);
        if (HasFatalFailure()) return;

        std::string outcome = play_a_match(p, "map1button", 1);
        ASSERT_TRUE(outcome == "won" || outcome == "lost") << outcome << "\n" << p.tail();
        EXPECT_TRUE(p.wait_log("Game; Match over: " + outcome, 5));
        replays_and_back(p);
        if (HasFatalFailure()) return;
        // A second match in the same run: the map loads again over what the first one left.
        outcome = play_a_match(p, "map1button", 1);
        ASSERT_TRUE(outcome == "won" || outcome == "lost" || outcome == "draw") << outcome << "\n" << p.tail();
        ASSERT_TRUE(p.wait_button("okbutton", 60)) << p.tail();
        // The replays are of a deciding throw: a match the clock ended offers none.
        if (outcome == "draw") {
            EXPECT_FALSE(p.look().has("killcambutton"));
        }
        ASSERT_TRUE(p.press("okbutton", 60)) << p.tail();
        ASSERT_TRUE(p.wait_scene(0, 60)) << p.tail();
        quit_from_menu(p);
        if (HasFatalFailure()) return;
    }
    // The quarry wants a rating of 100 and a fee of 25 gold: this account has earned them (its
    // cloud save, kept by the embedded backend, says so; the client loads it at the login).
    const std::string db = (data / "server" / "backend.sqlite").string();
    ASSERT_TRUE(fs::exists(db)) << "the embedded backend keeps its store in " << db;
    shell("sqlite3 '" + db + "' \"INSERT OR REPLACE INTO statistics(player_id, name, value, seq) "
                "SELECT id, s.name, s.value, 1 FROM players, (SELECT 'Score' AS name, 150 AS value UNION ALL "
                "SELECT 'gold', 100) AS s;\"");
    ASSERT_NE(shell("sqlite3 '" + db + "' \"SELECT value FROM statistics WHERE name = 'Score';\""), "");
    program p(dir.path, "map2", player(data));
    ASSERT_TRUE(p.wait_window(60)) << p.tail();
    std::string outcome = play_a_match(p, "map2button", 2);
    ASSERT_TRUE(outcome == "won" || outcome == "lost") << outcome << "\n" << p.tail();
    replays_and_back(p);
    if (HasFatalFailure()) return;
    quit_from_menu(p);
}

}  // namespace
