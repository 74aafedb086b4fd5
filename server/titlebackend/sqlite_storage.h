// The title backend's storage in one SQLite file (WAL). Writes go through one connection in turn;
// reads take a connection of their own from a small pool so that they do not wait for writers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "titlebackend/storage.h"

namespace titlebackend {

struct sqlite_options {
    // "normal" survives a killed process (the WAL is in the page cache of the system); "full" also
    // survives a power cut at the price of a sync per commit.
    std::string synchronous = "normal";
    // Page cache of the writing connection, which keeps its cache across its own commits. Readers
    // keep a small one: SQLite drops a reader's whole cache whenever another connection has written,
    // so a large one only costs the time to empty it.
    int cache_mb = 256;
};

// A player written straight into storage, for seeding large boards in benchmarks and tests.
struct seed_player {
    std::string playfab_id;
    std::string custom_id;
    std::string display_name;
    std::vector<statistic_update> statistics;
};

class sqlite_storage : public storage {
  public:
    // Opens (creating when absent) the database at `path` and brings its schema up to date.
    // Throws std::runtime_error when the file cannot be opened or is newer than this program.
    explicit sqlite_storage(const std::string& path, sqlite_options options = {});
    ~sqlite_storage() override;

    static constexpr int schema_version = 3;
    int opened_schema_version() const;

    void seed(const std::vector<seed_player>& players, int64_t now);

    std::optional<player> player_by_id(int64_t id) override;
    // A board's page: each in one read transaction on one reader.
    std::vector<player> players_by_ids(const std::vector<int64_t>& ids) override;
    std::map<int64_t, std::vector<statistic>> statistics_of_players(const std::vector<int64_t>& ids) override;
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
    void update_statistics(int64_t player_id, const std::vector<statistic_update>& updates,
                           const std::function<void(const statistic&)>& on_changed,
                           size_t max_names) override;
    // The same save without waiting for it: `done` runs on the committing thread once the write has
    // committed (with no error, after `on_changed` saw every change) or failed. For a caller that
    // must not hold its thread through the group commit: a socket thread gives its answer from `done`.
    void update_statistics_later(int64_t player_id, std::vector<statistic_update> updates,
                                 std::function<void(const statistic&)> on_changed, size_t max_names,
                                 std::function<void(std::exception_ptr)> done);
    // Returns once every write queued so far has committed and been answered.
    void drain();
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

    class connection;

  private:
    class read_lease;
    read_lease reader();

    // Writes that arrive together commit together: one transaction and one WAL write for the lot,
    // each write in a savepoint of its own (one failing leaves the others), each caller answered
    // only after the commit. `after` runs once committed, before any later write commits.
    // A write's body may run twice (a batch is run again when one of its writes fails), so it starts
    // from nothing each time.
    struct pending_write {
        const std::function<void()>* body;
        const std::function<void()>* after;
        bool done = false;
        std::exception_ptr error;
        std::condition_variable wake;  // its caller waits here, woken only for its own write
        // A write nobody waits for owns its body and is told here when done, then deleted.
        std::function<void(std::exception_ptr)> finished;
        std::function<void()> own_body, own_after;
    };
    void batched_write(const std::function<void()>& body, const std::function<void()>& after);
    void commit_batch(const std::vector<pending_write*>& batch);
    // Commits `work` (taken from batch_ by the caller, who leads) and answers its writes.
    void commit_and_answer(std::vector<pending_write*>& work, std::unique_lock<std::mutex>& lock,
                           const pending_write* mine);
    // One save's statements on the writing connection; `changed` gets what it changed.
    void write_statistics(int64_t player_id, const std::vector<statistic_update>& updates, size_t max_names,
                          std::vector<statistic>& changed);
    // Leads the commits of writes nobody waits for whenever no caller does.
    void commit_loop();
    std::condition_variable committer_wake_;
    std::condition_variable writes_done_;  // nothing queued and nobody committing
    bool committer_stop_ = false;
    std::thread committer_;
    // False when a write failed outside a savepoint: everything was rolled back, to be run again.
    bool run_batch(const std::vector<pending_write*>& batch, bool each_in_savepoint);
    std::mutex batch_mutex_;
    std::vector<pending_write*> batch_;
    bool batch_leader_ = false;

    // Checkpoints run on a thread of their own so that no commit waits for the database file's sync.
    void checkpoint_loop();
    std::unique_ptr<connection> checkpointer_;
    std::mutex checkpoint_mutex_;
    std::condition_variable checkpoint_wake_;
    bool stopping_ = false;
    std::atomic<int> wal_pages_{0};
    std::thread checkpoint_thread_;

    std::string path_;
    sqlite_options options_;
    std::mutex write_mutex_;
    std::unique_ptr<connection> writer_;
    int64_t last_seq_ = 0;  // guarded by write_mutex_
    int opened_version_ = 0;
    std::mutex pool_mutex_;
    std::vector<std::unique_ptr<connection>> idle_readers_;
};

}  // namespace titlebackend
