/*
 * Sends leaderboard and friend requests to the backend and compares the answers with one board
 * whose order is known beforehand. SetUp runs before each test and saves the players' statistics
 * in a fixed sequence, because the moment a value was reached decides ties. The tests then act as
 * a player by sending that player's ticket. Small helpers build the request bodies and reduce an
 * answer to names with values or to places, so a wrong order shows up as two differing lists.
 * Places count from 0.
 */
#include "backend_fixture.h"

namespace testing_backend {
namespace {

// Five players whose Scores tie three ways; the order below was worked out by hand:
// Bravo 200, Delta 150, then the 100s by when they reached 100: Alpha, Echo, Charlie
// (Charlie reached 100 first but left it and came back last). Foxtrot has no Score.
class boards : public backend_fixture {
protected:
    player_handle alpha, bravo, charlie, delta, echo, foxtrot;
    social_handle sa, sb, sc;

    void SetUp() override {
        // Must come first: the lines below already talk to the server and its store.
        backend_fixture::SetUp();
        sa = social("alpha-social");
        sb = social("bravo-social");
        sc = social("charlie-social", {"public_profile"});  // did not allow friends to be read
        alpha = social_player(sa, "Alpha");
        bravo = social_player(sb, "Bravo");
        charlie = social_player(sc, "Charlie");
        delta = new_player("delta", "Delta");
        echo = new_player("echo", "Echo");
        foxtrot = new_player("foxtrot", "Foxtrot");
        auto& store = server->store();
        // Friendships join social accounts, not players, so they are written to the store by
        // social id. Both start from Alpha's account.
        int64_t a = store.social_user_by_name("alpha-social")->id;
        store.befriend(a, store.social_user_by_name("bravo-social")->id);
        store.befriend(a, store.social_user_by_name("charlie-social")->id);

        // The order of these saves is the test data. Alpha, Charlie and Echo reach 100 in that
        // order; a failed save ends SetUp, and googletest then skips the test body.
        ASSERT_EQ(set_stats(alpha, {{"Score", 100}, {"emblem", 3}, {"knife", 4}}).status, 200);
        ASSERT_EQ(set_stats(charlie, {{"Score", 100}}).status, 200);
        ASSERT_EQ(set_stats(bravo, {{"Score", 200}}).status, 200);
        ASSERT_EQ(set_stats(delta, {{"Score", 150}}).status, 200);
        ASSERT_EQ(set_stats(echo, {{"Score", 100}}).status, 200);
        // A lower value replaces the higher one. Falling to 90 gives up Charlie's place among the
        // 100s, and the return to 100 counts as a new arrival, behind Echo.
        ASSERT_EQ(set_stats(charlie, {{"Score", 90}}).status, 200);
        ASSERT_EQ(set_stats(charlie, {{"Score", 100}}).status, 200);
        // Saving the same Score again with other values keeps Alpha's place.
        ASSERT_EQ(set_stats(alpha, {{"Score", 100}, {"emblem", 5}, {"knife", 4}}).status, 200);
        // Foxtrot has a saved statistic but no Score, which is different from a player who never
        // saved anything.
        ASSERT_EQ(set_stats(foxtrot, {{"gold", 9}}).status, 200);
    }

    // Logs in with the social token, then uses the ticket from that answer to set the display name
    // that rows() reads later. The checks are EXPECT because googletest's ASSERT macros cannot be
    // used in a function that returns a value.
    player_handle social_player(const social_handle& s, const std::string& name) {
        answer a = login_social(s.token);
        EXPECT_EQ(a.status, 200) << a.body.dump();
        player_handle p{a.data()["SessionTicket"], a.data()["PlayFabId"]};
        EXPECT_EQ(call("UpdateUserTitleDisplayName", {{"DisplayName", name}}, p.ticket).status, 200);
        return p;
    }

    // Keeps the order of the answer, so one comparison checks names, values and ranking together.
    static std::vector<std::pair<std::string, int>> rows(const answer& a) {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& e : a.data()["Leaderboard"]) out.emplace_back(e["DisplayName"], e["StatValue"]);
        return out;
    }
    // Read apart from the rows because a page that starts later must still carry places on the
    // whole board, not on the page.
    static std::vector<int> positions(const answer& a) {
        std::vector<int> out;
        for (const auto& e : a.data()["Leaderboard"]) out.push_back(e["Position"]);
        return out;
    }
    static json board(int start, int count) {
        return {{"StatisticName", "Score"}, {"StartPosition", start}, {"MaxResultsCount", count},
                {"ProfileConstraints", {{"ShowStatistics", true}, {"ShowDisplayName", true}}}};
    }
    // Names no player: the window is centred on whoever's ticket sends the request.
    static json around(int count) { return {{"StatisticName", "Score"}, {"MaxResultsCount", count}}; }

    using board_rows = std::vector<std::pair<std::string, int>>;
    const board_rows expected{{"Bravo", 200}, {"Delta", 150}, {"Alpha", 100}, {"Echo", 100}, {"Charlie", 100}};
};

TEST_F(boards, global_board_ranks_ties_by_who_reached_the_value_first) {
    answer a = call("GetLeaderboard", board(0, 30), echo.ticket);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(rows(a), expected);
    EXPECT_EQ(positions(a), (std::vector<int>{0, 1, 2, 3, 4}));
    // Index 2 is Alpha, the first of the three players at 100.
    const json& alpha_entry = a.data()["Leaderboard"][2];
    EXPECT_EQ(alpha_entry["PlayFabId"], alpha.playfab_id);
    EXPECT_EQ(alpha_entry["Profile"]["DisplayName"], "Alpha");
    // A map, so the order in which the statistics are listed does not matter. The emblem of 5
    // shows that the second save replaced the 3.
    std::map<std::string, int> stats;
    for (const auto& s : alpha_entry["Profile"]["Statistics"]) stats[s["Name"]] = s["Value"];
    EXPECT_EQ(stats, (std::map<std::string, int>{{"Score", 100}, {"emblem", 5}, {"knife", 4}}));

    answer page = call("GetLeaderboard", board(3, 2), echo.ticket);
    EXPECT_EQ(rows(page), (board_rows{{"Echo", 100}, {"Charlie", 100}}));
    EXPECT_EQ(positions(page), (std::vector<int>{3, 4}));
    // Five players have a Score, so the last place is 4 and a start of 5 is the first one past the
    // end. That gives an empty list, not an error.
    EXPECT_TRUE(call("GetLeaderboard", board(5, 10), echo.ticket).data()["Leaderboard"].empty());

    // Without ProfileConstraints the profile must leave the statistics out.
    answer plain = call("GetLeaderboard", {{"StatisticName", "Score"}, {"MaxResultsCount", 1}}, echo.ticket);
    EXPECT_FALSE(plain.data()["Leaderboard"][0]["Profile"].contains("Statistics"));
}

// Covers both ends of the count, a negative start, wrong JSON types and a missing name. The number
// 30 sent as a string is refused, not converted, and "gold" has no board although Foxtrot saved a
// value under it.
TEST_F(boards, board_requests_out_of_bounds_are_refused) {
    struct bad {
        json body;
        const char* error;
    } cases[] = {
        {board(0, 101), "InvalidParams"},
        {board(0, 0), "InvalidParams"},
        {board(-1, 10), "InvalidParams"},
        {{{"StatisticName", "Score"}, {"MaxResultsCount", "30"}}, "InvalidParams"},
        {{{"MaxResultsCount", 30}}, "InvalidParams"},
        {{{"StatisticName", "gold"}, {"MaxResultsCount", 30}}, "StatisticNotFound"},
        {{{"StatisticName", "Score"}, {"ProfileConstraints", true}}, "InvalidParams"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("GetLeaderboard", c.body, echo.ticket).error(), c.error) << c.body.dump();
    // The largest count allowed; together with the refused 101 and 0 it fixes the range at 1 to
    // 100.
    EXPECT_EQ(call("GetLeaderboard", board(0, 100), echo.ticket).status, 200);
}

// A window is centred on the player and shifted, not cut, at the ends. With a count of 3, Alpha at
// place 2 gets places 1 to 3, Bravo at 0 gets 0 to 2 and Charlie at 4 gets 2 to 4. A count above
// the board's size gives the whole board.
TEST_F(boards, around_player_windows_stay_on_the_board) {
    struct window {
        player_handle* who;
        int count;
        board_rows rows;
        int first_position;
    } cases[] = {
        {&alpha, 1, {{"Alpha", 100}}, 2},
        {&bravo, 1, {{"Bravo", 200}}, 0},
        {&charlie, 1, {{"Charlie", 100}}, 4},
        {&bravo, 3, {{"Bravo", 200}, {"Delta", 150}, {"Alpha", 100}}, 0},
        {&alpha, 3, {{"Delta", 150}, {"Alpha", 100}, {"Echo", 100}}, 1},
        {&charlie, 3, {{"Alpha", 100}, {"Echo", 100}, {"Charlie", 100}}, 2},
        {&echo, 100, expected, 0},
        // Without a Score the player stands after everyone, at 0.
        {&foxtrot, 1, {{"Foxtrot", 0}}, 5},
        {&foxtrot, 2, {{"Charlie", 100}, {"Foxtrot", 0}}, 4},
    };
    for (const auto& c : cases) {
        answer a = call("GetLeaderboardAroundPlayer", around(c.count), c.who->ticket);
        ASSERT_EQ(a.status, 200) << a.body.dump();
        EXPECT_EQ(rows(a), c.rows) << c.who->playfab_id << " count " << c.count;
        EXPECT_EQ(a.data()["Leaderboard"][0]["Position"], c.first_position);
    }
}

// Echo goes from place 3 to 0 by passing Bravo's 200, which pushes Bravo to 1. Charlie stays at 4,
// since Echo was already ahead.
TEST_F(boards, a_new_score_moves_the_player_at_once) {
    ASSERT_EQ(set_stats(echo, {{"Score", 201}}).status, 200);
    EXPECT_EQ(call("GetLeaderboardAroundPlayer", around(1), echo.ticket).data()["Leaderboard"][0]["Position"], 0);
    EXPECT_EQ(call("GetLeaderboardAroundPlayer", around(1), bravo.ticket).data()["Leaderboard"][0]["Position"], 1);
    EXPECT_EQ(call("GetLeaderboardAroundPlayer", around(1), charlie.ticket).data()["Leaderboard"][0]["Position"], 4);
}

// Places are counted among the friends only: Alpha is 2 on the global board but 1 here, behind
// Bravo. Charlie is missing although the store holds the friendship.
TEST_F(boards, friend_boards_hold_the_player_and_friends_who_allowed_it) {
    answer a = call("GetFriendLeaderboard",
                    {{"StatisticName", "Score"}, {"StartPosition", 0}, {"MaxResultsCount", 30},
                     {"IncludeFacebookFriends", true}, {"ProfileConstraints", {{"ShowStatistics", true}, {"ShowDisplayName", true}}}},
                    alpha.ticket);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(rows(a), (board_rows{{"Bravo", 200}, {"Alpha", 100}}));
    EXPECT_EQ(positions(a), (std::vector<int>{0, 1}));

    // This request carries no IncludeFacebookFriends, yet Bravo still counts, or Alpha would be at
    // 0.
    answer mine = call("GetFriendLeaderboardAroundPlayer", around(1), alpha.ticket);
    EXPECT_EQ(rows(mine), (board_rows{{"Alpha", 100}}));
    EXPECT_EQ(mine.data()["Leaderboard"][0]["Position"], 1);

    // Charlie did not allow friends: only Charlie is on Charlie's board. Delta has no social account.
    EXPECT_EQ(rows(call("GetFriendLeaderboard", board(0, 30), charlie.ticket)), (board_rows{{"Charlie", 100}}));
    EXPECT_EQ(rows(call("GetFriendLeaderboard", board(0, 30), delta.ticket)), (board_rows{{"Delta", 150}}));
    // Place 1 on the global board becomes 0 on a board of one.
    EXPECT_EQ(call("GetFriendLeaderboardAroundPlayer", around(1), delta.ticket).data()["Leaderboard"][0]["Position"], 0);
}

TEST_F(boards, friends_list_names_the_friends_who_play_with_their_social_ids) {
    answer a = call("GetFriendsList", {{"IncludeFacebookFriends", true}}, alpha.ticket);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    // Stops here if the list is empty, before the first entry is read.
    ASSERT_EQ(a.data()["Friends"].size(), 1u);
    const json& f = a.data()["Friends"][0];
    EXPECT_EQ(f["TitleDisplayName"], "Bravo");
    EXPECT_EQ(f["FriendPlayFabId"], bravo.playfab_id);
    EXPECT_EQ(f["FacebookInfo"]["FacebookId"], sb.user_id);
    EXPECT_TRUE(call("GetFriendsList", {{"IncludeFacebookFriends", true}}, delta.ticket).data()["Friends"].empty());
}

// The three players at 100 are the hard part: their values alone cannot order them, so what
// decides ties has to outlast the restart too.
TEST_F(boards, the_order_survives_a_restart) {
    start(config());
    answer a = call("GetLeaderboard", board(0, 30), login("echo").data()["SessionTicket"]);
    EXPECT_EQ(rows(a), expected);
}

}  // namespace
}  // namespace testing_backend
