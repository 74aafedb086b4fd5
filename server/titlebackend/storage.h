// What the title backend keeps. SQLite is the default; a PostgreSQL implementation joins behind the
// same interface, so nothing above it may depend on SQL details. Every call is safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace titlebackend {

using digest = std::array<unsigned char, 32>;  // hash of a ticket or token; the clear value is never kept

struct player {
    int64_t id = 0;
    std::string playfab_id;
    std::string display_name;  // empty: the player has none
    std::optional<int64_t> social_user_id;
    bool friends_granted = false;  // the linked social sign-in allowed reading friends
    int64_t created_at = 0;        // seconds since 1970
};

struct statistic {
    std::string name;
    int32_t value = 0;
    // Global order of value changes: a lower number reached its value earlier and wins a tie.
    int64_t seq = 0;
};

struct statistic_update {
    std::string name;
    int32_t value = 0;
};

struct session {
    int64_t player_id = 0;
    int64_t expires_at_ms = 0;
};

struct social_user {
    int64_t id = 0;
    std::string name;
    std::string password_hash;
};

struct social_token {
    int64_t user_id = 0;
    std::string app_id;
    std::vector<std::string> scopes;
    int64_t expires_at_ms = 0;
};

enum class link_result { linked, already_linked, claimed_by_other, player_has_other };

struct player_listing {
    player who;
    std::string social_name;
    std::vector<statistic> statistics;
};

struct statistic_limit_reached : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class storage {
public:
    virtual ~storage() = default;

    virtual std::optional<player> player_by_id(int64_t id) = 0;
    // The players of `ids` that exist, in no particular order: for a storage a round trip away, in
    // one round trip.
    virtual std::vector<player> players_by_ids(const std::vector<int64_t>& ids) {
        std::vector<player> out;
        for (int64_t id : ids)
            if (auto p = player_by_id(id)) out.push_back(std::move(*p));
        return out;
    }
    virtual std::optional<player> player_by_custom_id(const std::string& custom_id) = 0;
    virtual std::optional<player> player_by_social_user(int64_t social_user_id) = 0;
    // Finds the player or creates it with an id from `new_playfab_id` (asked again on a clash). Two
    // logins racing for the same new identity both get the one account. `created` tells which happened.
    virtual player find_or_create_by_custom_id(const std::string& custom_id,
                                               const std::function<std::string()>& new_playfab_id,
                                               int64_t now, bool& created) = 0;
    virtual player find_or_create_by_social_user(int64_t social_user_id, bool friends_granted,
                                                 const std::function<std::string()>& new_playfab_id,
                                                 int64_t now, bool& created) = 0;
    // A login in one write: finds the player of the identity (a custom id, or a social user when
    // `custom_id` is empty), creates it when absent and `create` is set, records `friends_granted`
    // for a social identity, opens the session and reads the statistics. Nullopt when there is no
    // such player and `create` is false. With `max_sessions` (0: no limit) the player keeps only
    // that many sessions, the new one included: the oldest others are retired in the same write.
    struct login_outcome {
        player who;
        bool created = false;
        std::vector<statistic> statistics;
        std::vector<digest> retired;  // the sessions this login ended
    };
    virtual std::optional<login_outcome> login(const std::string& custom_id, int64_t social_user_id,
                                               bool friends_granted, bool create,
                                               const std::function<std::string()>& new_playfab_id, int64_t now,
                                               const digest& ticket_hash, int64_t expires_at_ms,
                                               size_t max_sessions = 0) = 0;
    virtual link_result link_social_user(int64_t player_id, int64_t social_user_id, bool friends_granted) = 0;
    virtual void set_friends_granted(int64_t player_id, bool granted) = 0;
    // False when another player holds a name with the same `key` (the case-folded name).
    virtual bool set_display_name(int64_t player_id, const std::string& name, const std::string& key) = 0;

    virtual std::vector<statistic> statistics_of(int64_t player_id) = 0;
    // statistics_of() for each of `ids` (players without any are left out): for a storage a round
    // trip away, in one round trip.
    virtual std::map<int64_t, std::vector<statistic>> statistics_of_players(const std::vector<int64_t>& ids) {
        std::map<int64_t, std::vector<statistic>> out;
        for (int64_t id : ids)
            if (auto st = statistics_of(id); !st.empty()) out[id] = std::move(st);
        return out;
    }
    // One transaction. For every value that changed, `on_changed` runs after the commit and before
    // any later update can commit, so indexes kept in memory see the changes in commit order.
    // Throws statistic_limit_reached, changing nothing, when the player would hold more than
    // `max_names` distinct statistics (0: no limit).
    virtual void update_statistics(int64_t player_id, const std::vector<statistic_update>& updates,
                                   const std::function<void(const statistic&)>& on_changed, size_t max_names) = 0;
    // The caller's indexes order changes by seq themselves (shared boards): `on_changed` need not
    // follow commit order, so updates may commit side by side. A storage may ignore this.
    virtual void allow_unordered_changes() {}
    // The distinct statistic names held by anyone, in order, at most `limit` of them.
    virtual std::vector<std::string> statistic_names(size_t limit) = 0;
    virtual void for_each_statistic(const std::string& name,
                                    const std::function<void(int64_t player_id, const statistic&)>& fn) = 0;

    virtual void add_session(const digest& ticket_hash, int64_t player_id, int64_t expires_at_ms) = 0;
    virtual std::optional<session> find_session(const digest& ticket_hash) = 0;
    // The sessions a player holds, expired ones not yet purged included.
    virtual size_t session_count(int64_t player_id) = 0;
    virtual void purge_expired(int64_t now_ms) = 0;

    virtual std::map<std::string, std::string> title_data() = 0;
    virtual void set_title_data(const std::string& key, const std::string& value) = 0;

    // Nullopt when the name (case-folded `key`) is taken.
    virtual std::optional<int64_t> create_social_user(const std::string& name, const std::string& key,
                                                      const std::string& password_hash) = 0;
    virtual std::optional<social_user> social_user_by_name(const std::string& key) = 0;
    virtual std::optional<social_user> social_user_by_id(int64_t id) = 0;
    // With `max_tokens` (0: no limit) the user keeps only that many tokens, the new one included:
    // the oldest others are retired in the same write.
    virtual void add_social_token(const digest& token_hash, const social_token& token, size_t max_tokens = 0) = 0;
    virtual std::optional<social_token> find_social_token(const digest& token_hash) = 0;
    // False when they already were friends or are the same user.
    virtual bool befriend(int64_t a, int64_t b) = 0;
    virtual std::vector<social_user> social_friends(int64_t user_id) = 0;
    // The title's players whose linked social users are friends of `user_id`.
    virtual std::vector<player> friend_players(int64_t user_id) = 0;

    virtual std::vector<player_listing> list_players(int64_t limit) = 0;
};

}  // namespace titlebackend
