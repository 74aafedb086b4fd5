// Inside the title backend server; shared by the backend operations and the social stand-in.
#pragma once

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <semaphore>
#include <set>
#include <thread>
#include <unordered_map>

#include "titlebackend/errors.h"
#include "titlebackend/http_front.h"
#include "titlebackend/rank_index.h"
#include "titlebackend/rate_limiter.h"
#include "titlebackend/server.h"
#include "titlebackend/shared_state.h"

namespace titlebackend {

class sqlite_storage;

using json = nlohmann::json;

// Thrown when a player's requests come faster than the limit allows.
struct rate_limited {
    int64_t wait_ms;
};

// A social access token that checked out: who it belongs to and what it allows.
struct verified_token {
    int64_t user_id = 0;
    bool user_friends = false;
};

class server::impl {
  public:
    impl(server_config config, std::unique_ptr<storage> store);

    bool start();
    void stop();

    int64_t now_ms() const { return config.clock_ms(); }
    void log(const char* level, const std::string& message) const { config.log(level, message); }

    // The statistic names the title holds, capped by statistics_per_title. A name joins only once
    // a save carrying it has committed; until then the save's claim holds it against the cap, so
    // saves running side by side cannot pass the cap together, and a save refused or failed (the
    // player's own cap, storage) leaves nothing counted.
    class name_claim {
      public:
        name_claim() = default;
        name_claim(impl* owner, std::vector<std::string> names, std::string shared_id, bool shared)
            : owner_(owner), names_(std::move(names)), shared_id_(std::move(shared_id)), shared_(shared) {}
        name_claim(name_claim&& o) noexcept { *this = std::move(o); }
        name_claim& operator=(name_claim&& o) noexcept;
        ~name_claim() { settle(false); }
        // Once: the save committed, or did not.
        void settle(bool committed);

      private:
        impl* owner_ = nullptr;
        std::vector<std::string> names_;  // those the title did not hold when claimed
        std::string shared_id_;
        bool shared_ = false;  // Redis took the claim
    };
    // Throws api_error (StatisticCountLimitExceeded) when the save's new names would take the title
    // past its cap.
    name_claim claim_statistic_names(const std::vector<statistic_update>& updates);

    // A save on the embedded database, answered through `later` once its group commit is done;
    // `names` settled then.
    void save_later(sqlite_storage& sqlite, int64_t player_id, std::vector<statistic_update> updates,
                    std::shared_ptr<name_claim> names, http_later later);

    // The social stand-in (social.cpp).
    void add_social_routes();
    // Nullopt unless `token` is a live token of this title's social app.
    std::optional<verified_token> verify_social_token(const std::string& token);

    server_config config;
    std::unique_ptr<storage> store;
    // Set with config.redis_url: what this node shares with the others.
    std::unique_ptr<shared_state> shared;
    std::map<std::string, std::unique_ptr<leaderboard>> ranks;
    rate_limiter limiter;
    rate_limiter creations;  // accounts and social sign-ups, per address and per name
    rate_limiter failures;   // failed logins and sign-ins, per address and per account name

    // Password hashing, bounded (see server_config::password_hashes_at_once).
    std::unique_ptr<std::counting_semaphore<1024>> hash_turns;
    // Checked against when a sign-in names no account, so that path costs what a wrong password costs.
    std::string dummy_password_hash;
    // False when no turn came in time: the caller answers 503.
    bool check_password_bounded(const std::string* hash, const std::string& password, bool& matches);
    std::optional<std::string> hash_password_bounded(const std::string& password);

    std::mutex statistic_names_mutex;
    std::set<std::string> statistic_names;
    std::map<std::string, int> claimed_statistic_names;  // by the saves holding each
    http_front http;
    int bound_port = 0;
    bool serving = false;
    std::atomic<int64_t> last_purge_ms{0};
    // Shared board windows are answered on the socket thread from this steady-clock time on (see
    // the inline rule in the constructor); a slow or failed one moves them to the workers a while.
    std::atomic<int64_t> boards_inline_from_ms{0};

    // Tickets never change once issued, so what storage said about one can be kept; the expiry is
    // still checked on every use.
    std::optional<session> find_session(const digest& ticket_hash);
    void remember_session(const digest& ticket_hash, const session& s);
    void cache_session(const digest& ticket_hash, const session& s);
    // Sessions a login retired: dropped here and from the shared state.
    void forget_sessions(const std::vector<digest>& ticket_hashes);
    struct cached_session {
        session what;
        int64_t cached_at_ms = 0;  // steady clock
    };
    std::mutex session_mutex;
    std::unordered_map<std::string, cached_session> session_cache;
};

// Field readers for request bodies: a field of the wrong type is the client's error, named.
const json* field(const json& body, const char* name);
std::string string_field(const json& body, const char* name, size_t max_bytes);
std::optional<std::string> optional_string(const json& body, const char* name, size_t max_bytes);
bool bool_field(const json& body, const char* name, bool fallback);
int64_t int_field(const json& body, const char* name, int64_t fallback, int64_t least, int64_t most);

}  // namespace titlebackend
