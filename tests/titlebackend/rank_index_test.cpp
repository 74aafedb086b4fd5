/*
 * Checks the in-memory ranking against a plain sort of the same data. Random updates go both to
 * the index and to a map, and at intervals the map is sorted and compared with the index by single
 * lookups and by a page. Sequence numbers rise with each update, which settles the order of equal
 * values. A second test covers the edges of the board.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "titlebackend/rank_index.h"

namespace {

// The order written out the slow way: higher value first, then the earlier sequence number.
std::vector<int64_t> brute_order(const std::map<int64_t, std::pair<int32_t, int64_t>>& values) {
    std::vector<std::tuple<int64_t, int64_t, int64_t>> rows;
    // Widened before negating, as -INT32_MIN does not fit in 32 bits. Negation puts 10 (as -10)
    // before 5 (as -5) in an ascending sort.
    for (const auto& [id, vs] : values) rows.emplace_back(-int64_t{vs.first}, vs.second, id);
    std::sort(rows.begin(), rows.end());
    std::vector<int64_t> ids;
    for (const auto& r : rows) ids.push_back(std::get<2>(r));
    return ids;
}

TEST(rank_index, agrees_with_sorting_through_random_updates_with_many_ties) {
    titlebackend::rank_index index;
    std::map<int64_t, std::pair<int32_t, int64_t>> values;
    std::mt19937 rng(7);
    int64_t seq = 0;
    for (int step = 0; step < 3000; ++step) {
        int64_t id = rng() % 200;
        // A narrow range of values, extremes included, so that most players tie with others.
        int32_t choices[] = {INT32_MIN, -1, 0, 5, 5, 10, 10, 10, INT32_MAX};
        int32_t v = choices[rng() % std::size(choices)];
        index.set(id, v, ++seq);
        values[id] = {v, seq};
        if (step % 100 != 0) continue;
        auto order = brute_order(values);
        ASSERT_EQ(index.size(), static_cast<int64_t>(order.size()));
        for (size_t pos = 0; pos < order.size(); ++pos) {
            auto found = index.find(order[pos]);
            ASSERT_TRUE(found);
            ASSERT_EQ(found->position, static_cast<int64_t>(pos)) << "player " << order[pos];
        }
        // At step 0 the board has one player, so this page is empty and the loop below checks
        // nothing; later pages are compared from position 17 on.
        auto page = index.range(17, 25);
        for (size_t i = 0; i < page.size(); ++i) {
            EXPECT_EQ(page[i].player_id, order[17 + i]);
            EXPECT_EQ(page[i].position, static_cast<int64_t>(17 + i));
        }
    }
}

TEST(rank_index, range_outside_the_board_is_empty_and_unknown_players_are_absent) {
    titlebackend::rank_index index;
    index.set(1, 10, 1);
    index.set(2, 10, 2);
    EXPECT_TRUE(index.range(2, 10).empty());
    EXPECT_TRUE(index.range(-1, 10).empty());
    EXPECT_EQ(index.range(1, 10).size(), 1u);
    EXPECT_FALSE(index.find(3));
    EXPECT_EQ(index.find(1)->position, 0);  // the earlier update of an equal value ranks higher
}

}  // namespace
