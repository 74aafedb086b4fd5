// The title backend's storage on a PostgreSQL server, for several backend nodes sharing one database.
// Each call takes a connection from a small pool; every statement is prepared once per connection
// and values only ever travel as parameters.
#pragma once

#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "titlebackend/storage.h"

namespace titlebackend {

class postgres_storage : public storage {
  public:
    // `url` is a libpq connection string or URI (postgresql://user@host/db). Brings the schema up to
    // date; throws std::runtime_error when the server cannot be reached or its schema is newer than
    // this program.
    explicit postgres_storage(const std::string& url);
    ~postgres_storage() override;

    static constexpr int schema_version = 2;
    int opened_schema_version() const;

    std::optional<player> player_by_id(int64_t id) override;
    std::vector<player> players_by_ids(const std::vector<int64_t>& ids) override;
    std::optional<player> player_by_custom_id(const std::string& custom_id) override;
    std::optional<player> player_by_social_user(int64_t social_user_id) override;
    player find_or_create_by_custom_id(const std::string& custom_id,
                                       const std::function<std::string()>& new_playfab_id, int64_t now,
                                       bool& created) override;
    player find_or_create_by_social_user(int64_t social_user_id, bool friends_granted,
                                         const std::function<std::string()>& new_playfab_id, int64_t now,
                                         bool& created) override;
    std::optional<login_outcome> login(const std::string& custom_id, int64_t social_user_id,
                                       bool friends_granted, bool create,
                                       const std::function<std::string()>& new_playfab_id, int64_t now,
                                       const digest& ticket_hash, int64_t expires_at_ms,
                                       size_t max_sessions = 0) override;
    link_result link_social_user(int64_t player_id, int64_t social_user_id, bool friends_granted) override;
    void set_friends_granted(int64_t player_id, bool granted) override;
    bool set_display_name(int64_t player_id, const std::string& name, const std::string& key) override;

    std::vector<statistic> statistics_of(int64_t player_id) override;
    std::map<int64_t, std::vector<statistic>> statistics_of_players(const std::vector<int64_t>& ids) override;
    void update_statistics(int64_t player_id, const std::vector<statistic_update>& updates,
                           const std::function<void(const statistic&)>& on_changed,
                           size_t max_names) override;
    void allow_unordered_changes() override { unordered_changes_ = true; }
    std::vector<std::string> statistic_names(size_t limit) override;
    void for_each_statistic(const std::string& name,
                            const std::function<void(int64_t, const statistic&)>& fn) override;

    void add_session(const digest& ticket_hash, int64_t player_id, int64_t expires_at_ms) override;
    std::optional<session> find_session(const digest& ticket_hash) override;
    size_t session_count(int64_t player_id) override;
    void purge_expired(int64_t now_ms) override;

    std::map<std::string, std::string> title_data() override;
    void set_title_data(const std::string& key, const std::string& value) override;

    std::optional<int64_t> create_social_user(const std::string& name, const std::string& key,
                                              const std::string& password_hash) override;
    std::optional<social_user> social_user_by_name(const std::string& key) override;
    std::optional<social_user> social_user_by_id(int64_t id) override;
    void add_social_token(const digest& token_hash, const social_token& token, size_t max_tokens = 0) override;
    std::optional<social_token> find_social_token(const digest& token_hash) override;
    bool befriend(int64_t a, int64_t b) override;
    std::vector<social_user> social_friends(int64_t user_id) override;
    std::vector<player> friend_players(int64_t user_id) override;

    std::vector<player_listing> list_players(int64_t limit) override;

    class conn;
    class lease;

  private:
    std::unique_ptr<conn> open();
    lease take();

    std::string url_;
    int opened_version_ = 0;
    std::mutex pool_mutex_;
    std::vector<std::unique_ptr<conn>> idle_;
    // Statistic changes of this node commit one at a time, so `on_changed` sees them in commit order
    // (unless the caller said it does not need that).
    std::mutex statistics_mutex_;
    std::atomic<bool> unordered_changes_{false};
};

}  // namespace titlebackend
