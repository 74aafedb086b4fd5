// The order of one statistic over all players, kept in memory so that a position is found in
// O(log n) instead of counting rows: higher value first, and on equal values the value reached
// earlier (lower sequence number) first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace titlebackend {

struct ranked {
    int64_t player_id = 0;
    int32_t value = 0;
    int64_t seq = 0;
    int64_t position = 0;  // 0-based
};

// A leaderboard as the operations read it: this node's memory, or one shared by several nodes.
class leaderboard {
public:
    virtual ~leaderboard() = default;
    // Places the player at its new value (inserting when it had none).
    virtual void set(int64_t player_id, int32_t value, int64_t seq) = 0;
    virtual std::optional<ranked> find(int64_t player_id) const = 0;
    // Up to `count` entries from position `start` on.
    virtual std::vector<ranked> range(int64_t start, int64_t count) const = 0;
    virtual int64_t size() const = 0;

    // The window of up to `count` entries around a player, kept inside the board. A player without
    // an entry stands after everyone with one (at position size()); the window then leaves room
    // for it at its end.
    struct window {
        std::optional<ranked> mine;
        int64_t size = 0;
        std::vector<ranked> entries;
    };
    // Reads find(), size() and range(); a board a round trip away answers all three at once.
    virtual window around(int64_t player_id, int64_t count) const;
};

class rank_index : public leaderboard {
public:
    rank_index();
    ~rank_index() override;
    rank_index(const rank_index&) = delete;
    rank_index& operator=(const rank_index&) = delete;

    void set(int64_t player_id, int32_t value, int64_t seq) override;
    std::optional<ranked> find(int64_t player_id) const override;
    std::vector<ranked> range(int64_t start, int64_t count) const override;
    int64_t size() const override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
    mutable std::shared_mutex mutex_;
};

}  // namespace titlebackend
