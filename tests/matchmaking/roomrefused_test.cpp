// A search against a room service that makes no rooms (at its room limit): the tries are paced,
// a pause that doubles per refusal, and the player can give up the search all the while.
#include <gtest/gtest.h>

#include <vector>

#include "road_harness.h"

namespace {

using road_test::road_harness;

struct refused : ::testing::Test {
    road_harness h{{}, [](rooms::config& c) { c.limits.max_rooms = 0; }};
    engine::game& a = h.a;

    void SetUp() override {
        ASSERT_TRUE(h.started());
        h.setup(a, {"alice", 10});
        h.setup(h.b, {"bob", 20});
        ASSERT_TRUE(h.connect_both());
    }

    int tries() {
        int n = 0;
        for (const auto& l : h.lines(a))
            if (l == "Photon; Creating room") ++n;
        return n;
    }

    // Runs `seconds` and returns the clock times at which A asked for a room.
    std::vector<double> watch(double seconds) {
        std::vector<double> at;
        int seen = tries();
        double end = h.clock.now() + seconds;
        while (h.clock.now() < end) {
            h.tick();
            for (int n = tries(); seen < n; ++seen) at.push_back(h.clock.now());
        }
        return at;
    }
};

TEST_F(refused, creation_tries_are_paced_by_a_doubling_pause) {
    const double t0 = h.clock.now();
    ASSERT_TRUE(h.play(a, 1));
    std::vector<double> at = watch(40);
    EXPECT_TRUE(h.logged(a, "Photon; Room creation failed, next try in 1 s"));
    EXPECT_FALSE(road_harness::client(a).in_room());
    // The first try at once, then after 1, 2, 4, 8 and 16 seconds: six in forty seconds, each
    // pause about twice the one before.
    ASSERT_GE(at.size(), 5u);
    ASSERT_LE(at.size(), 6u);
    EXPECT_LT(at[0] - t0, 0.5);
    for (size_t i = 1; i < at.size(); ++i) {
        double pause = at[i] - at[i - 1];
        double expect = static_cast<double>(1 << (i - 1));
        EXPECT_NEAR(pause, expect, 0.25) << "pause " << i;
    }
}

TEST_F(refused, the_pause_stops_at_its_cap) {
    ASSERT_TRUE(h.play(a, 1));
    h.run(80);  // 1 + 2 + 4 + 8 + 16 + 30 + ...
    std::vector<double> at = watch(95);
    ASSERT_GE(at.size(), 3u);
    for (size_t i = 1; i < at.size(); ++i) EXPECT_NEAR(at[i] - at[i - 1], 30, 0.25);
}

TEST_F(refused, cancel_is_armed_while_not_in_a_room_and_ends_the_tries) {
    ASSERT_TRUE(h.play(a, 1));
    auto& m = road_harness::match(a);
    h.run(4.8);
    EXPECT_FALSE(m.cancelbutton->active_self());  // the usual five seconds first
    h.run(0.4);
    ASSERT_TRUE(m.cancelbutton->active_self());
    // Between two tries, then during the next pause it stays armed.
    h.run(3);
    ASSERT_TRUE(m.cancelbutton->active_self());
    ASSERT_TRUE(h.press(a, "cancelbutton"));
    EXPECT_FALSE(m.showing());
    ASSERT_TRUE(h.run_until([&] { return road_harness::active(a, "playbutton"); }, 2));
    int before = tries();
    h.run(40);
    EXPECT_EQ(tries(), before) << "no try after the cancel";
    EXPECT_FALSE(road_harness::client(a).in_room());
}

// A search given up before the service answered: its refusal starts nothing.
TEST_F(refused, an_answer_to_a_cancelled_search_starts_nothing) {
    ASSERT_TRUE(h.play(a, 1));
    ASSERT_TRUE(h.logged(a, "Photon; Connect to room attempt as 0"));
    h.in(a, [] { torvane::networkconnection::ins()->cancelled(); });
    h.run(5);
    EXPECT_EQ(tries(), 0);
    EXPECT_FALSE(road_harness::client(a).in_room());
}

// A search that starts again begins with the short pause again.
TEST_F(refused, a_new_search_starts_with_the_first_pause) {
    ASSERT_TRUE(h.play(a, 1));
    h.run(20);
    h.in(a, [] { torvane::networkconnection::ins()->cancelled(); });
    h.run(1);
    ASSERT_TRUE(road_harness::active(a, "playbutton"));
    ASSERT_TRUE(h.play(a, 1));
    std::vector<double> at = watch(4);
    ASSERT_GE(at.size(), 2u);
    EXPECT_NEAR(at[1] - at[0], 1, 0.25);
}

}  // namespace
