// What backend nodes share through Redis when several serve one title: the leaderboards (sorted
// sets), session lookups and rate-limit buckets. Storage stays the source of truth: a session
// or a board missing in Redis is read again from storage, so an empty or restarted Redis costs time,
// never data.
//
// Keys live under "torvane:<title>:" so that several titles can share one Redis:
//   board:<statistic>          sorted set; score = -value, member = 16 hex digits of seq then 16 of
//                              the player id, so equal values order by the earlier seq (then id),
//                              exactly as the in-memory rank index does
//   board:<statistic>:who      hash player id -> member, to find a player's entry
//   board:<statistic>:ready    present once the whole board was loaded from storage
//   board:<statistic>:rebuild  the lock of the node loading it
//   session:<hash hex>         "<player id>:<expiry ms>", expiring with the ticket
//   limit:<kind>:<key>         token bucket {tokens, at}, expiring once it would be full again
//   card:<16 hex id>           "<PlayFab id>:<display name>" of a player a board showed, so that a
//                              board read needs no storage round trip; expires after card_ttl
//   card:<16 hex id>:gen       a fresh token set whenever the player's name changes: a card read
//                              from storage is kept only if the token it was read under still holds,
//                              so a node that read the old name just before the change cannot put
//                              it back
//   names, names:ready         the statistic names the title holds (capped per title)
//   names:claims               sorted set of "<claim id>:<name>" by expiry ms: names of saves being
//                              written, counted against the cap until they commit (and join
//                              `names`) or fail (and go)
//
// Every call is safe from any thread (the connections are pooled).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "redis_client.h"
#include "titlebackend/rank_index.h"
#include "titlebackend/storage.h"

namespace titlebackend {

class shared_state {
  public:
    using log_fn = std::function<void(const char* level, const std::string& message)>;

    // Throws redis::error when the URL cannot be read; connects on first use.
    // A non-empty `password` replaces any in the URL.
    shared_state(const std::string& url, const std::string& password, const std::string& title_id,
                 size_t connections, log_fn log);
    ~shared_state();
    shared_state(const shared_state&) = delete;
    shared_state& operator=(const shared_state&) = delete;

    // Work that repairs what Redis missed while out of reach, run every `repair_period` on a thread
    // of this object's own. `forget` waits for a run in progress.
    int on_repair(std::function<void()> fn);
    void forget(int id);
    static constexpr std::chrono::milliseconds repair_period{200};

    // The address for log lines, password masked.
    std::string where() const { return pool_.where().masked(); }

    void put_session(const digest& ticket_hash, const session& s, int64_t now_ms);
    // Sessions storage has retired: dropped here too, so no node finds them. When Redis cannot be
    // reached the drops are kept and sent again by the repair thread.
    void forget_sessions(const std::vector<digest>& ticket_hashes);
    // Nullopt when Redis does not have it (or cannot be reached): the caller asks storage.
    std::optional<session> get_session(const digest& ticket_hash);

    // One token bucket in Redis: 0 when the request may go ahead (counted when `count`), else
    // milliseconds to wait. Nullopt when Redis cannot be reached.
    std::optional<int64_t> take_token(const std::string& bucket, double rate, double burst, int64_t now_ms,
                                      bool count);

    // A request counted against a shared bucket in the same round trip as a board read.
    struct token_take {
        std::string bucket;
        double rate = 0, burst = 0;
        int64_t now_ms = 0;
        bool sent = false;            // Redis was asked (it may still have failed)
        std::optional<int64_t> wait;  // as take_token answers; nullopt when Redis failed
    };
    redis::script_call token_call(const token_take& t) const;
    void token_answered(token_take& t, const redis::reply& r) const;

    // A player's name changed in storage: the card boards show of it is dropped, on every node.
    // When Redis cannot be reached the drop is kept and sent again by the repair thread.
    void forget_card(int64_t player_id);
    static constexpr std::chrono::milliseconds card_ttl{15 * 60 * 1000};

    // Holds `names` (a save's names the title may not have yet) under `claim_id` while the save is
    // written, unless the title's names, those other saves hold and these would be more than
    // `limit` (false). Loads the names from storage first when names:ready is missing. Nullopt
    // when Redis cannot be reached. A claim never settled (its node went) lapses after claim_ttl.
    std::optional<bool> claim_statistic_names(const std::vector<std::string>& names, size_t limit,
                                              const std::string& claim_id, int64_t now_ms, storage& store);
    // The save of `claim_id` committed (its names join the title's) or did not (they are let go).
    // Names that committed while Redis was out of reach are sent again by the repair thread.
    void settle_statistic_names(const std::vector<std::string>& names, const std::string& claim_id,
                                bool committed);
    static constexpr std::chrono::milliseconds claim_ttl{60000};

    redis::pool& pool() { return pool_; }
    const std::string& prefix() const { return prefix_; }
    void log(const char* level, const std::string& message) const { log_(level, message); }

  private:
    void send_card_drops();
    void send_session_drops();
    void send_name_adds();

    redis::pool pool_;
    std::string prefix_;
    log_fn log_;
    std::mutex card_mutex_;
    std::set<int64_t> cards_to_drop_;
    bool drop_all_cards_ = false;
    int card_repair_ = -1;
    std::mutex held_back_mutex_;  // what Redis missed of sessions and names
    std::set<std::string> sessions_to_drop_;  // keys
    std::set<std::string> names_to_add_;
    std::mutex repair_mutex_;
    std::condition_variable repair_wake_;
    std::map<int, std::function<void()>> repairs_;
    int next_repair_ = 0;
    bool stopping_ = false;
    std::thread repairer_;
};

// One statistic's leaderboard as a Redis sorted set shared by all nodes. A change carries the
// storage's sequence number and only a newer one replaces a player's entry, so changes from any node,
// in any order, and a rebuild running meanwhile all end at what storage holds.
class redis_board : public leaderboard {
  public:
    redis_board(shared_state& shared, storage& store, std::string statistic);
    ~redis_board() override;
    redis_board(const redis_board&) = delete;
    redis_board& operator=(const redis_board&) = delete;

    void set(int64_t player_id, int32_t value, int64_t seq) override;
    std::optional<ranked> find(int64_t player_id) const override;
    std::vector<ranked> range(int64_t start, int64_t count) const override;
    int64_t size() const override;
    window around(int64_t player_id, int64_t count) const override;  // one round trip

    // A page of the board with the players its entries show (`players[i]` for `page.entries[i]`,
    // nullopt for one storage does not hold), in one round trip from the cards kept beside the
    // board; storage is asked only for cards Redis lacks. `token`, when given, is taken in the same
    // round trip (left unsent when the read failed before reaching Redis).
    struct shown {
        window page;  // range_shown fills only the entries
        std::vector<std::optional<player>> players;
    };
    // `quick`: a board Redis lacks is not loaded here (that may take seconds) but reported as
    // redis::error, for callers that must not be held up.
    shown around_shown(int64_t player_id, int64_t count, shared_state::token_take* token,
                       bool quick = false) const;
    shown range_shown(int64_t start, int64_t count, shared_state::token_take* token) const;

    // Loads the board from storage unless Redis holds it whole; if another node is loading it,
    // waits for that node. Throws redis::error when Redis cannot be reached.
    void ensure_loaded() const;
    // Loads the board from storage now, replacing what Redis holds. False when another node holds
    // the lock or Redis lost the load on the way (a restart); the board then stays unmarked.
    bool rebuild() const;

    // The longest wait for another node's load before a read gives up (and fails).
    std::chrono::milliseconds load_wait{60000};

  private:
    struct missing {};
    template <typename Fn>
    auto with_board(Fn&& fn, bool quick = false) const;
    void replay_pending() const;
    // Runs the read script after the token (if any) in one round trip and returns its reply.
    redis::reply read_with_token(redis::script_call read, shared_state::token_take*& token) const;
    // The players of `entries`, from the cards in `r` from element `first` on, storage for the rest.
    std::vector<std::optional<player>> players_of(const std::vector<ranked>& entries,
                                                  const std::vector<redis::reply>& r, size_t first) const;

    shared_state& shared_;
    storage& store_;
    std::string statistic_;
    std::string zset_, who_, ready_, lock_;
    // Changes Redis did not take (it was unreachable); sent again before the next use. Past a
    // bound the board is marked for a full load instead.
    mutable std::mutex pending_mutex_;
    mutable std::vector<ranked> pending_;
    mutable bool reload_needed_ = false;
    int repair_id_ = -1;
};

}  // namespace titlebackend
