/*
 * Ranks players in memory, highest value first, and answers with a player's position, a page of
 * the ranking or a window around a player. A hash map holds each player's current key, and an
 * order-statistic tree holds the same keys sorted, so both must change together under the
 * exclusive lock. Lookups share the lock.
 */
#include "titlebackend/rank_index.h"

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <algorithm>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace titlebackend {

namespace {

struct key {
    int32_t value;
    int64_t seq;
    int64_t player_id;  // seq is unique already; the id only makes the order total for hand-made data
    bool operator<(const key& o) const {
        // Swapping only the values puts higher ones first, while ties go to the lower seq: 50 with
        // seq 3, 50 with seq 9, then 40.
        return std::tie(o.value, seq, player_id) < std::tie(value, o.seq, o.player_id);
    }
};

// libstdc++'s order-statistic red-black tree: every node knows its subtree's size.
using tree = __gnu_pbds::tree<key, __gnu_pbds::null_type, std::less<key>, __gnu_pbds::rb_tree_tag,
                              __gnu_pbds::tree_order_statistics_node_update>;

}  // namespace

struct rank_index::impl {
    tree order;
    std::unordered_map<int64_t, key> by_player;
};

leaderboard::window leaderboard::around(int64_t player_id, int64_t count) const {
    window w;
    w.mine = find(player_id);
    w.size = size();
    int64_t position = w.mine ? w.mine->position : w.size;
    int64_t total = w.mine ? w.size : w.size + 1;
    // An unranked player counts as one extra place after the last. With size 10 and count 5,
    // position 9 starts at 5, while an unranked player starts at 6 and gets four entries.
    int64_t start = std::max<int64_t>(0, std::min(position - count / 2, total - count));
    w.entries = range(start, count);
    return w;
}

rank_index::rank_index() : impl_(std::make_unique<impl>()) {}
rank_index::~rank_index() = default;

void rank_index::set(int64_t player_id, int32_t value, int64_t seq) {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = impl_->by_player.try_emplace(player_id, key{value, seq, player_id});
    if (!inserted) {
        // Erase before overwriting, since the tree finds the old entry only by its old key.
        impl_->order.erase(it->second);
        it->second = key{value, seq, player_id};
    }
    impl_->order.insert(it->second);
}

std::optional<ranked> rank_index::find(int64_t player_id) const {
    std::shared_lock lock(mutex_);
    auto it = impl_->by_player.find(player_id);
    if (it == impl_->by_player.end()) return std::nullopt;
    const key& k = it->second;
    // Counts the keys sorted before this one, so the leader is at 0.
    return ranked{player_id, k.value, k.seq, static_cast<int64_t>(impl_->order.order_of_key(k))};
}

std::vector<ranked> rank_index::range(int64_t start, int64_t count) const {
    std::vector<ranked> out;
    if (start < 0 || count <= 0) return out;
    std::shared_lock lock(mutex_);
    // A start beyond the last entry gives end(), hence an empty result.
    auto it = impl_->order.find_by_order(static_cast<size_t>(start));
    for (int64_t pos = start; it != impl_->order.end() && pos < start + count; ++it, ++pos)
        out.push_back({it->player_id, it->value, it->seq, pos});
    return out;
}

int64_t rank_index::size() const {
    std::shared_lock lock(mutex_);
    return static_cast<int64_t>(impl_->order.size());
}

}  // namespace titlebackend
