/*
 * Keeps players, statistics, sessions, title data and social accounts in one SQLite file, with a
 * single writing connection guarded by write_mutex_ and a pool of reading connections leased per
 * call. Logins, new sessions and statistic saves are queued under batch_mutex_ and share commits;
 * a waiting caller leads the commit, or a committer thread does it for writes nobody waits for.
 * The remaining writes take write_mutex_ and run directly. Opening migrates the schema, restores
 * the statistic counter and then starts the threads. Automatic checkpoints are off, so a second
 * thread copies the log into the database.
 */
#include "titlebackend/sqlite_storage.h"

#include <cstring>

#include <pthread.h>
#include <sqlite3.h>

#include "titlebackend/validation.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace titlebackend {

namespace {

// A type of its own lets callers turn a broken uniqueness rule into another draw or a "taken"
// answer, while disk and lock errors keep travelling up as plain runtime errors.
struct constraint_violation : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Must be called before another call on the connection replaces its error state. The low byte of
// the extended code is the primary one: a unique violation, 2067, masks to 19, which is
// SQLITE_CONSTRAINT.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    int code = sqlite3_extended_errcode(db);
    std::string text = what + ": " + sqlite3_errmsg(db);
    if ((code & 0xff) == SQLITE_CONSTRAINT) throw constraint_violation(text);
    throw std::runtime_error(text);
}

// Each schema step brings the database from version i to i + 1. Steps are only ever appended.
const char* const migrations[] = {
    R"sql(
    CREATE TABLE players(
        id INTEGER PRIMARY KEY,
        playfab_id TEXT NOT NULL UNIQUE,
        custom_id TEXT UNIQUE,
        social_user_id INTEGER UNIQUE,
        friends_granted INTEGER NOT NULL DEFAULT 0,
        display_name TEXT,
        name_key TEXT UNIQUE,
        created_at INTEGER NOT NULL);
    CREATE TABLE statistics(
        player_id INTEGER NOT NULL,
        name TEXT NOT NULL,
        value INTEGER NOT NULL,
        seq INTEGER NOT NULL,
        PRIMARY KEY(player_id, name)) WITHOUT ROWID;
    CREATE INDEX statistics_rank ON statistics(name, value DESC, seq);
    CREATE TABLE sessions(
        ticket_hash BLOB PRIMARY KEY,
        player_id INTEGER NOT NULL,
        expires_at INTEGER NOT NULL) WITHOUT ROWID;
    CREATE INDEX sessions_expiry ON sessions(expires_at);
    CREATE TABLE title_data(key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE social_users(
        id INTEGER PRIMARY KEY,
        name TEXT NOT NULL,
        name_key TEXT NOT NULL UNIQUE,
        password_hash TEXT NOT NULL);
    CREATE TABLE social_tokens(
        token_hash BLOB PRIMARY KEY,
        user_id INTEGER NOT NULL,
        app_id TEXT NOT NULL,
        scopes TEXT NOT NULL,
        expires_at INTEGER NOT NULL) WITHOUT ROWID;
    CREATE INDEX social_tokens_expiry ON social_tokens(expires_at);
    CREATE TABLE social_friends(a INTEGER NOT NULL, b INTEGER NOT NULL, PRIMARY KEY(a, b)) WITHOUT ROWID;
    )sql",
    // Ranks are answered from memory; an index ordered by value made every save rewrite index
    // entries (ten times slower). One by name alone is enough to load a board, and values change
    // without touching it.
    R"sql(
    DROP INDEX statistics_rank;
    CREATE INDEX statistics_by_name ON statistics(name);
    )sql",
    // A login retires the player's oldest sessions beyond the cap, and a social sign-in the user's
    // oldest tokens: each is numbered in the order its owner's logins opened them (those from
    // before count as the oldest).
    R"sql(
    ALTER TABLE sessions ADD COLUMN issued INTEGER NOT NULL DEFAULT 0;
    CREATE INDEX sessions_by_player ON sessions(player_id, issued);
    ALTER TABLE social_tokens ADD COLUMN issued INTEGER NOT NULL DEFAULT 0;
    CREATE INDEX social_tokens_by_user ON social_tokens(user_id, issued);
    )sql",
};
// A step added without raising schema_version, or the reverse, does not compile. The constructor
// relies on this when it indexes the array by version.
static_assert(std::size(migrations) == sqlite_storage::schema_version);

// The list is stored as one text, such as "public_profile,user_friends". A scope containing a
// comma would come back from split_scopes as two.
std::string join_scopes(const std::vector<std::string>& scopes) {
    std::string out;
    for (const auto& s : scopes) {
        if (!out.empty()) out += ',';
        out += s;
    }
    return out;
}

// Empty pieces are dropped, so "a,,b" gives a and b, and an empty text gives an empty list.
// Without a further comma the piece runs to the end, and start then lands past it, which ends the
// loop.
std::vector<std::string> split_scopes(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

}  // namespace

// A new session, numbered after its player's others.
#define SESSION_INSERT                                                                 \
    "INSERT INTO sessions(ticket_hash, player_id, expires_at, issued) VALUES(?1, ?2, ?3, " \
    "(SELECT COALESCE(MAX(issued), 0) + 1 FROM sessions WHERE player_id = ?2))"

// One SQLite connection with its prepared statements kept for reuse.
class sqlite_storage::connection {
public:
    // A borrowed prepared statement for one use; the connection's cache owns it. Two live queries
    // made from the same literal on one connection would share a statement and disturb each other,
    // so a query should leave scope before its SQL is prepared again.
    class query {
    public:
        query(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
        // Resetting ends the statement, which for an unfinished SELECT also lets go of its read
        // snapshot. Clearing the bindings keeps this use's values out of the next one.
        ~query() {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
        query(const query&) = delete;
        query& operator=(const query&) = delete;

        query& bind(int i, int64_t v) {
            check(sqlite3_bind_int64(s_, i, v));
            return *this;
        }
        query& bind(int i, const std::string& v) {
            // SQLITE_TRANSIENT makes SQLite take its own copy, so temporaries such as the result
            // of join_scopes may be bound. The explicit length keeps zero bytes inside the text.
            check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
            return *this;
        }
        query& bind(int i, const digest& v) {
            check(sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
            return *this;
        }
        query& bind_null(int i) {
            check(sqlite3_bind_null(s_, i));
            return *this;
        }
        // True while there is a row to read.
        bool step() {
            int rc = sqlite3_step(s_);
            if (rc == SQLITE_ROW) return true;
            if (rc == SQLITE_DONE) return false;
            fail(db_, "step");
        }
        // For statements whose rows do not matter. An error surfaces as an exception from step.
        void run() {
            while (step()) {
            }
        }
        int64_t int64(int col) const { return sqlite3_column_int64(s_, col); }
        bool is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
        // A digest column; zeros where the column holds anything else.
        digest digest_at(int col) const {
            digest d{};
            const void* p = sqlite3_column_blob(s_, col);
            if (p && static_cast<size_t>(sqlite3_column_bytes(s_, col)) == d.size())
                std::memcpy(d.data(), p, d.size());
            return d;
        }
        std::string text(int col) const {
            // The text is fetched before its length because column_text may convert the value, and
            // the byte count has to be that of the converted form. NULL reads as an empty text,
            // which is how a player without a display name appears.
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
            return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
        }

    private:
        void check(int rc) {
            if (rc != SQLITE_OK) fail(db_, "bind");
        }
        sqlite3* db_;
        sqlite3_stmt* s_;
    };

    // Opened without SQLite's own mutex, so one thread at a time may use a connection. The storage
    // provides that: write_mutex_ guards the writer, a lease hands a reader to one caller, and the
    // checkpointer belongs to its thread.
    connection(const std::string& path, const std::string& synchronous, int cache_mb) {
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            // SQLite can hand out a handle even when opening fails. It holds the message and still
            // has to be closed; closing a null handle does nothing.
            std::string text = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path + ": " + text);
        }
        // A statement that meets another connection's lock retries for up to five seconds before
        // it fails as busy.
        sqlite3_busy_timeout(db_, 5000);
        try {
            // The first statements are where a damaged or foreign file shows; a throwing constructor
            // runs no destructor, so the handle is closed here.
            exec("PRAGMA journal_mode=WAL");
            // Any setting other than "full" or "off" falls back to NORMAL. The caller's text is
            // compared here and not pasted into the SQL.
            exec(std::string("PRAGMA synchronous=") +
                 (synchronous == "full" ? "FULL" : synchronous == "off" ? "OFF" : "NORMAL"));
            exec("PRAGMA foreign_keys=ON");
            std::string cache = "PRAGMA cache_size=-";
            // A negative cache_size is read by SQLite as KiB instead of pages. 2 MB becomes -2048,
            // and zero or less is raised to 1 MB, giving -1024.
            cache += std::to_string(std::max(1, cache_mb) * 1024);
            exec(cache);
        } catch (...) {
            sqlite3_close(db_);
            throw;
        }
    }
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    ~connection() {
        for (auto& [sql, s] : cache_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    // For SQL assembled at run time and for texts of several statements, such as the migrations,
    // neither of which suits the statement cache. Failures are thrown as plain runtime errors, so
    // a constraint_violation cannot come from here.
    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string text = err ? err : "unknown";
            sqlite3_free(err);
            throw std::runtime_error("sql: " + text);
        }
    }

    // Statements are prepared once per connection and kept; the SQL is always a literal of this file,
    // values only ever travel as bound parameters.
    query prepare(const char* sql) {
        // The map compares pointers, not characters. A buffer whose address is reused would be
        // handed the statement of its former content, so the argument has to be a literal that
        // outlives the connection.
        auto it = cache_.find(sql);
        if (it == cache_.end()) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
                fail(db_, std::string("prepare ") + sql);
            it = cache_.emplace(sql, s).first;
        }
        return query(db_, it->second);
    }

    // Runs `fn` in one write transaction; rolled back when it throws.
    template <typename F>
    auto transaction(F&& fn) {
        // IMMEDIATE takes the write lock at the start, so what fn reads cannot be changed by
        // another writer before it writes. Calls cannot be nested, since SQLite refuses BEGIN
        // inside a transaction.
        prepare("BEGIN IMMEDIATE").run();
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                prepare("COMMIT").run();
            } else {
                // The result is held until COMMIT has succeeded; if the commit fails, the caller
                // gets the exception and not a value that was never stored. An early return inside
                // fn still commits.
                auto result = fn();
                prepare("COMMIT").run();
                return result;
            }
        } catch (...) {
            // Some errors, such as a full disk, make SQLite roll back by itself. A second ROLLBACK
            // would then throw and hide the original error, so the state is asked first.
            if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
            throw;
        }
    }

    sqlite3* handle() const { return db_; }
    // Tells about the latest INSERT, UPDATE or DELETE on this connection, so it has to be read
    // right after the statement concerned.
    int64_t changes() const { return sqlite3_changes64(db_); }
    int64_t last_rowid() const { return sqlite3_last_insert_rowid(db_); }

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> cache_;  // keyed by the literal's address
};

// Holds a reading connection for one caller and gives it back on destruction. Queries made from it
// must be declared after it: they are then destroyed first, and the connection returns to the pool
// with its statements reset.
class sqlite_storage::read_lease {
public:
    read_lease(sqlite_storage& owner, std::unique_ptr<connection> c) : owner_(owner), c_(std::move(c)) {}
    ~read_lease() {
        std::lock_guard<std::mutex> lock(owner_.pool_mutex_);
        owner_.idle_readers_.push_back(std::move(c_));
    }
    read_lease(const read_lease&) = delete;
    read_lease& operator=(const read_lease&) = delete;
    connection* operator->() { return c_.get(); }

private:
    sqlite_storage& owner_;
    std::unique_ptr<connection> c_;
};

// Takes the connection returned last, or opens another if none is idle. The pool has no upper
// limit: it grows to the largest number of reads that were ever under way together and keeps those
// connections.
sqlite_storage::read_lease sqlite_storage::reader() {
    {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        if (!idle_readers_.empty()) {
            auto c = std::move(idle_readers_.back());
            idle_readers_.pop_back();
            return read_lease(*this, std::move(c));
        }
    }
    // Opened after the pool lock is released, so a slow open does not hold up callers who are
    // returning or taking other readers.
    return read_lease(*this, std::make_unique<connection>(path_, options_.synchronous, 2));
}

sqlite_storage::sqlite_storage(const std::string& path, sqlite_options options)
    : path_(path), options_(std::move(options)) {
    writer_ = std::make_unique<connection>(path_, options_.synchronous, options_.cache_mb);
    int version = 0;
    {
        auto q = writer_->prepare("PRAGMA user_version");
        if (q.step()) version = static_cast<int>(q.int64(0));
    }
    // A file written by a newer program is refused before anything in its tables is touched, since
    // its layout is unknown here.
    if (version > schema_version)
        throw std::runtime_error(path + " has schema version " + std::to_string(version) +
                                 ", newer than this program's " + std::to_string(schema_version));
    opened_version_ = version;
    // Step v leads from version v to v + 1. With three steps, a new file at version 0 runs all of
    // them, and a file at version 2 runs migrations[2] alone.
    for (int v = version; v < schema_version; ++v) {
        writer_->exec("BEGIN IMMEDIATE");
        try {
            writer_->exec(migrations[v]);
            // The version number is written inside the same transaction as the step, so a failure
            // leaves the previous version with its matching tables, and the next start tries that
            // step again.
            writer_->exec("PRAGMA user_version=" + std::to_string(v + 1));
            writer_->exec("COMMIT");
        } catch (...) {
            writer_->exec("ROLLBACK");
            throw;
        }
    }
    {
        // Numbering of statistic changes goes on from the highest stored value, so that a change
        // after a restart still ranks behind earlier ones. An empty table gives 0.
        auto q = writer_->prepare("SELECT COALESCE(MAX(seq), 0) FROM statistics");
        if (q.step()) last_seq_ = q.int64(0);
    }
    // SQLite builds automatic checkpoints on the same hook that is set next, so this has to come
    // first; afterwards it would remove our hook.
    writer_->exec("PRAGMA wal_autocheckpoint=0");
    // The hook runs after a commit, on the thread that made it, and so does no more than note the
    // log's length and wake the checkpointer. An error returned from it would surface in the
    // COMMIT statement, hence the plain OK.
    sqlite3_wal_hook(
        writer_->handle(),
        [](void* self, sqlite3*, const char*, int pages) {
            auto* s = static_cast<sqlite_storage*>(self);
            s->wal_pages_ = pages;
            if (pages >= 1000) s->checkpoint_wake_.notify_one();
            return SQLITE_OK;
        },
        this);
    // A connection of its own lets a checkpoint run while the writer goes on. The threads start
    // last, once the connections and counters they use are in place.
    checkpointer_ = std::make_unique<connection>(path_, options_.synchronous, 1);
    // Named, so that a profile or `top -H` tells them from the request threads.
    checkpoint_thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "sqlite-checkpt");
        checkpoint_loop();
    });
    committer_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "sqlite-commit");
        commit_loop();
    });
}

void sqlite_storage::checkpoint_loop() {
    std::unique_lock<std::mutex> lock(checkpoint_mutex_);
    while (!stopping_) {
        // The hook notifies without holding this mutex, so a wake-up can be missed. The 200 ms
        // limit bounds the delay that causes.
        checkpoint_wake_.wait_for(lock, std::chrono::milliseconds(200));
        if (stopping_ || wal_pages_ < 1000) continue;
        // The copying runs unlocked, so the destructor can set its flag meanwhile. The result is
        // not looked at: what a passive checkpoint could not copy is left for a later round.
        lock.unlock();
        // Passive: copies what no reader still needs and never blocks the writer.
        sqlite3_wal_checkpoint_v2(checkpointer_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
}

sqlite_storage::~sqlite_storage() {
    {
        // Writes still queued are committed and answered first.
        std::lock_guard<std::mutex> lock(batch_mutex_);
        // Set under the mutex, so the committer cannot test the flag, miss the change and then go
        // to sleep.
        committer_stop_ = true;
    }
    committer_wake_.notify_one();
    // The committer is joined before the checkpointer is stopped, because its last commits still
    // call the hook and use the checkpointer's condition variable.
    committer_.join();
    {
        std::lock_guard<std::mutex> lock(checkpoint_mutex_);
        stopping_ = true;
    }
    checkpoint_wake_.notify_one();
    checkpoint_thread_.join();
}

int sqlite_storage::opened_schema_version() const { return opened_version_; }

namespace {

// Relies on the column order of PLAYER_SELECT. friend_players and list_players spell the same six
// columns out themselves, so a change of order has to be made in all of them. A NULL social id
// leaves that member at its default.
template <typename Q>
player read_player(const Q& q) {
    player p;
    p.id = q.int64(0);
    p.playfab_id = q.text(1);
    p.display_name = q.text(2);
    if (!q.is_null(3)) p.social_user_id = q.int64(3);
    p.friends_granted = q.int64(4) != 0;
    p.created_at = q.int64(5);
    return p;
}

}  // namespace

// A macro and not a constant, because adjacent literals are joined at compile time; prepare needs
// one whole literal with a lasting address.
#define PLAYER_SELECT "SELECT id, playfab_id, display_name, social_user_id, friends_granted, created_at FROM players "

std::optional<player> sqlite_storage::player_by_id(int64_t id) {
    auto c = reader();
    auto q = c->prepare(PLAYER_SELECT "WHERE id = ?1");
    q.bind(1, id);
    if (!q.step()) return std::nullopt;
    return read_player(q);
}

namespace {

// One read transaction over several statements on a reader: one look at the log and one check of
// the reader's cache, not one per statement. Ended however the reads end, so a reader never goes
// back to the pool holding an old snapshot.
template <typename Connection>
class read_transaction {
  public:
    // A plain BEGIN takes no snapshot yet. The first SELECT does, and the following reads then see
    // that same state.
    explicit read_transaction(Connection& c) : c_(c) { c_.prepare("BEGIN").run(); }
    ~read_transaction() {
        // Calls SQLite directly and ignores the result, since a destructor must not throw. Nothing
        // was written, so COMMIT merely ends the snapshot.
        if (!sqlite3_get_autocommit(c_.handle())) sqlite3_exec(c_.handle(), "COMMIT", nullptr, nullptr, nullptr);
    }
    read_transaction(const read_transaction&) = delete;
    read_transaction& operator=(const read_transaction&) = delete;

  private:
    Connection& c_;
};

}  // namespace

// Results follow the order of ids. An unknown id is skipped, so the list can be shorter than the
// request and must not be matched to it by position; an id given twice is returned twice.
std::vector<player> sqlite_storage::players_by_ids(const std::vector<int64_t>& ids) {
    auto c = reader();
    read_transaction<connection> t(*c.operator->());
    std::vector<player> out;
    for (int64_t id : ids) {
        auto q = c->prepare(PLAYER_SELECT "WHERE id = ?1");
        q.bind(1, id);
        if (q.step()) out.push_back(read_player(q));
    }
    return out;
}

std::map<int64_t, std::vector<statistic>> sqlite_storage::statistics_of_players(const std::vector<int64_t>& ids) {
    auto c = reader();
    read_transaction<connection> t(*c.operator->());
    std::map<int64_t, std::vector<statistic>> out;
    for (int64_t id : ids) {
        auto q = c->prepare("SELECT name, value, seq FROM statistics WHERE player_id = ?1 ORDER BY name");
        q.bind(1, id);
        std::vector<statistic> list;
        while (q.step()) list.push_back({q.text(0), static_cast<int32_t>(q.int64(1)), q.int64(2)});
        // Players without statistics get no entry, so callers have to look an id up instead of
        // assuming it is present.
        if (!list.empty()) out[id] = std::move(list);
    }
    return out;
}

std::optional<player> sqlite_storage::player_by_custom_id(const std::string& custom_id) {
    auto c = reader();
    auto q = c->prepare(PLAYER_SELECT "WHERE custom_id = ?1");
    q.bind(1, custom_id);
    if (!q.step()) return std::nullopt;
    return read_player(q);
}

std::optional<player> sqlite_storage::player_by_social_user(int64_t social_user_id) {
    auto c = reader();
    auto q = c->prepare(PLAYER_SELECT "WHERE social_user_id = ?1");
    q.bind(1, social_user_id);
    if (!q.step()) return std::nullopt;
    return read_player(q);
}

// Lookup and insert share one transaction under write_mutex_, so two first logins with the same
// custom id cannot both create a player. created is set on both paths that return.
player sqlite_storage::find_or_create_by_custom_id(const std::string& custom_id,
                                                   const std::function<std::string()>& new_playfab_id,
                                                   int64_t now, bool& created) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    return writer_->transaction([&] {
        {
            auto q = writer_->prepare(PLAYER_SELECT "WHERE custom_id = ?1");
            q.bind(1, custom_id);
            if (q.step()) {
                created = false;
                return read_player(q);
            }
        }
        for (int attempt = 0;; ++attempt) {
            player p;
            p.playfab_id = new_playfab_id();
            p.created_at = now;
            try {
                auto q = writer_->prepare(
                    "INSERT INTO players(playfab_id, custom_id, created_at) VALUES(?1, ?2, ?3)");
                q.bind(1, p.playfab_id).bind(2, custom_id).bind(3, now).run();
            } catch (const constraint_violation&) {
                // The custom id was just found to be absent, so a violation here points to the
                // drawn playfab_id. A failed insert undoes itself alone and leaves the transaction
                // open. Attempts 0 to 7 draw again; a ninth clash in a row is passed on.
                if (attempt < 8) continue;  // an id clash; another draw will do
                throw;
            }
            p.id = writer_->last_rowid();
            created = true;
            return p;
        }
    });
}

player sqlite_storage::find_or_create_by_social_user(int64_t social_user_id, bool friends_granted,
                                                     const std::function<std::string()>& new_playfab_id,
                                                     int64_t now, bool& created) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    return writer_->transaction([&] {
        {
            auto q = writer_->prepare(PLAYER_SELECT "WHERE social_user_id = ?1");
            q.bind(1, social_user_id);
            if (q.step()) {
                created = false;
                player p = read_player(q);
                // The grant can differ from one sign-in to the next, so the stored flag follows
                // the latest one. The row is written only on a change.
                if (p.friends_granted != friends_granted) {
                    auto u = writer_->prepare("UPDATE players SET friends_granted = ?2 WHERE id = ?1");
                    u.bind(1, p.id).bind(2, int64_t{friends_granted}).run();
                    p.friends_granted = friends_granted;
                }
                return p;
            }
        }
        for (int attempt = 0;; ++attempt) {
            player p;
            p.playfab_id = new_playfab_id();
            p.created_at = now;
            p.social_user_id = social_user_id;
            p.friends_granted = friends_granted;
            try {
                auto q = writer_->prepare(
                    "INSERT INTO players(playfab_id, social_user_id, friends_granted, created_at) "
                    "VALUES(?1, ?2, ?3, ?4)");
                q.bind(1, p.playfab_id).bind(2, social_user_id).bind(3, int64_t{friends_granted}).bind(4, now);
                q.run();
            } catch (const constraint_violation&) {
                if (attempt < 8) continue;
                throw;
            }
            p.id = writer_->last_rowid();
            created = true;
            return p;
        }
    });
}

// Does the whole login in one queued write: find or create the player, open the session, retire
// old ones and read the statistics. Either all of it is committed or none. The result is empty
// when the player is unknown and create is false.
std::optional<storage::login_outcome> sqlite_storage::login(const std::string& custom_id, int64_t social_user_id,
                                                           bool friends_granted, bool create,
                                                           const std::function<std::string()>& new_playfab_id,
                                                           int64_t now, const digest& ticket_hash,
                                                           int64_t expires_at_ms, size_t max_sessions) {
    // Runs on the writing connection, whose cache stays warm: a reader's cache is emptied by every
    // commit of the writer, which at a million players made logins wait on cold reads.
    std::optional<login_outcome> out;
    // An empty custom_id selects the social user id as the key; otherwise social_user_id and
    // friends_granted are not used.
    bool social = custom_id.empty();
    std::function<void()> body = [&] {
        // The body may run twice, since a batch with a failing write is rolled back and repeated.
        // It therefore starts from nothing each time and fills out only at its end.
        out.reset();
        login_outcome o;
        {
            auto q = social ? writer_->prepare(PLAYER_SELECT "WHERE social_user_id = ?1")
                            : writer_->prepare(PLAYER_SELECT "WHERE custom_id = ?1");
            if (social) q.bind(1, social_user_id); else q.bind(1, custom_id);
            if (q.step()) o.who = read_player(q);
        }
        // An id of 0 stands for "no row found"; SQLite numbers the rows of this table from 1.
        if (o.who.id == 0) {
            if (!create) return;
            for (int attempt = 0;; ++attempt) {
                o.who.playfab_id = new_playfab_id();
                o.who.created_at = now;
                try {
                    if (social) {
                        auto q = writer_->prepare(
                            "INSERT INTO players(playfab_id, social_user_id, friends_granted, created_at) "
                            "VALUES(?1, ?2, ?3, ?4)");
                        q.bind(1, o.who.playfab_id).bind(2, social_user_id).bind(3, int64_t{friends_granted}).bind(4, now);
                        q.run();
                        o.who.social_user_id = social_user_id;
                        o.who.friends_granted = friends_granted;
                    } else {
                        auto q = writer_->prepare(
                            "INSERT INTO players(playfab_id, custom_id, created_at) VALUES(?1, ?2, ?3)");
                        q.bind(1, o.who.playfab_id).bind(2, custom_id).bind(3, now).run();
                    }
                } catch (const constraint_violation&) {
                    if (attempt < 8) continue;  // an id clash; another draw will do
                    throw;
                }
                break;
            }
            o.who.id = writer_->last_rowid();
            o.created = true;
        } else if (social && o.who.friends_granted != friends_granted) {
            auto u = writer_->prepare("UPDATE players SET friends_granted = ?2 WHERE id = ?1");
            u.bind(1, o.who.id).bind(2, int64_t{friends_granted}).run();
            o.who.friends_granted = friends_granted;
        }
        {
            auto q = writer_->prepare(SESSION_INSERT);
            q.bind(1, ticket_hash).bind(2, o.who.id).bind(3, expires_at_ms).run();
        }
        // Zero means no cap. The new session is already inserted and has the highest number, so it
        // counts towards the cap and is kept: with numbers 5, 4, 3, 2, 1 and a cap of 3, sessions
        // 2 and 1 are retired. LIMIT -1 means no limit and is there because OFFSET needs one.
        if (max_sessions > 0) {
            auto q = writer_->prepare(
                "SELECT ticket_hash FROM sessions WHERE player_id = ?1 ORDER BY issued DESC LIMIT -1 OFFSET ?2");
            q.bind(1, o.who.id).bind(2, static_cast<int64_t>(max_sessions));
            while (q.step()) o.retired.push_back(q.digest_at(0));
            // Deletion starts after the SELECT has been read to its end, so rows do not vanish
            // under a running query. The hashes stay in the outcome, which tells the caller which
            // tickets have ended.
            for (const auto& old : o.retired)
                writer_->prepare("DELETE FROM sessions WHERE ticket_hash = ?1").bind(1, old).run();
        }
        auto q = writer_->prepare("SELECT name, value, seq FROM statistics WHERE player_id = ?1 ORDER BY name");
        q.bind(1, o.who.id);
        while (q.step()) o.statistics.push_back({q.text(0), static_cast<int32_t>(q.int64(1)), q.int64(2)});
        out = std::move(o);
    };
    // The lambda refers to this function's locals. That works because batched_write returns only
    // after the write has been dealt with, and it rethrows if the write failed.
    batched_write(body, [] {});
    return out;
}

// Checks the social user first and the player second, so a social user held by somebody else is
// reported even if this player also has another link. Repeating an existing link changes nothing
// but the friends flag.
link_result sqlite_storage::link_social_user(int64_t player_id, int64_t social_user_id, bool friends_granted) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    return writer_->transaction([&] {
        {
            auto q = writer_->prepare("SELECT id FROM players WHERE social_user_id = ?1");
            q.bind(1, social_user_id);
            if (q.step()) {
                if (q.int64(0) != player_id) return link_result::claimed_by_other;
                auto u = writer_->prepare("UPDATE players SET friends_granted = ?2 WHERE id = ?1");
                u.bind(1, player_id).bind(2, int64_t{friends_granted}).run();
                return link_result::already_linked;
            }
        }
        {
            auto q = writer_->prepare("SELECT social_user_id FROM players WHERE id = ?1");
            q.bind(1, player_id);
            // Without this check the UPDATE below would match no row for an unknown player, and
            // the link would still be reported as made.
            if (!q.step()) throw std::runtime_error("link: no player " + std::to_string(player_id));
            if (!q.is_null(0)) return link_result::player_has_other;
        }
        auto u = writer_->prepare("UPDATE players SET social_user_id = ?2, friends_granted = ?3 WHERE id = ?1");
        u.bind(1, player_id).bind(2, social_user_id).bind(3, int64_t{friends_granted}).run();
        return link_result::linked;
    });
}

void sqlite_storage::set_friends_granted(int64_t player_id, bool granted) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    auto u = writer_->prepare("UPDATE players SET friends_granted = ?2 WHERE id = ?1");
    u.bind(1, player_id).bind(2, int64_t{granted}).run();
}

// The unique name_key refuses a name whose folded form another player holds, and that becomes
// false. A player may set a new spelling of their own name, since the key then stays in the same
// row.
bool sqlite_storage::set_display_name(int64_t player_id, const std::string& name, const std::string& key) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    try {
        auto u = writer_->prepare("UPDATE players SET display_name = ?2, name_key = ?3 WHERE id = ?1");
        u.bind(1, player_id).bind(2, name).bind(3, key).run();
    } catch (const constraint_violation&) {
        return false;
    }
    return true;
}

std::vector<statistic> sqlite_storage::statistics_of(int64_t player_id) {
    auto c = reader();
    auto q = c->prepare("SELECT name, value, seq FROM statistics WHERE player_id = ?1 ORDER BY name");
    q.bind(1, player_id);
    std::vector<statistic> out;
    while (q.step()) out.push_back({q.text(0), static_cast<int32_t>(q.int64(1)), q.int64(2)});
    return out;
}

// Queues one write and returns once it is committed and its after has run, or throws that write's
// error. Must not be called with write_mutex_ held, because the commit takes it, nor from inside a
// body.
void sqlite_storage::batched_write(const std::function<void()>& body, const std::function<void()>& after) {
    // Lives on this stack with the queue pointing at it, so the function may not leave before done
    // is set. Each waiter has its own condition variable, which lets one be woken without stirring
    // the others.
    pending_write mine{&body, &after};
    std::unique_lock<std::mutex> lock(batch_mutex_);
    batch_.push_back(&mine);
    while (!mine.done) {
        if (batch_leader_) {
            mine.wake.wait(lock);
            continue;
        }
        // Nobody is committing: this caller commits everything that waits, its own write included,
        // and then for a few rounds what arrived meanwhile. A thread that is running starts the next
        // commit sooner than one woken for it, and on a busy machine that wake-up is what costs.
        batch_leader_ = true;
        // Without a leader, a write that is not done is still in batch_, so the first round
        // includes this caller's own. The limit of four keeps a steady stream of other writes from
        // holding this caller for good.
        for (int round = 0; round < 4 && !batch_.empty(); ++round) {
            std::vector<pending_write*> work;
            work.swap(batch_);
            commit_and_answer(work, lock, &mine);
        }
        batch_leader_ = false;
        // Tells drain that the queue is empty and nobody is committing.
        if (batch_.empty()) writes_done_.notify_all();
        // What came in during the last round: one of its callers leads the next commit, or the
        // committer when nobody waits for the first of them.
        if (!batch_.empty()) {
            if (batch_.front()->finished)
                committer_wake_.notify_one();
            else
                batch_.front()->wake.notify_one();
        }
    }
    // The error was caught on whichever thread led the commit and is thrown here, on the thread of
    // the caller it belongs to.
    if (mine.error) std::rethrow_exception(mine.error);
}

// Entered and left with the lock held, but released while the batch is written, so that new writes
// can queue up meanwhile. mine is the leader's own write, or null when the committer leads.
void sqlite_storage::commit_and_answer(std::vector<pending_write*>& work, std::unique_lock<std::mutex>& lock,
                                       const pending_write* mine) {
    lock.unlock();
    commit_batch(work);
    // Writes nobody waits for are answered outside the lock: their answers resume connections.
    for (auto*& p : work) {
        // A write with a finished callback has no waiting caller and was allocated on the heap; it
        // is answered and deleted here. The null left behind makes the second loop skip it.
        if (!p->finished) continue;
        try {
            p->finished(p->error);
        } catch (...) {
            // An answer that cannot be given is its caller's loss; the committer goes on.
        }
        delete p;
        p = nullptr;
    }
    lock.lock();
    // Under the lock: once it sees `done` a caller returns and its pending_write is gone.
    for (auto* p : work) {
        if (!p) continue;
        p->done = true;
        if (p != mine) p->wake.notify_one();
    }
}

void sqlite_storage::commit_loop() {
    std::unique_lock<std::mutex> lock(batch_mutex_);
    for (;;) {
        // Sleeps while somebody else leads, so there is one leader at a time. A stop request wakes
        // it too, but it returns only with an empty queue, so what was queued before is still
        // committed.
        committer_wake_.wait(lock, [this] { return (committer_stop_ || !batch_.empty()) && !batch_leader_; });
        if (batch_.empty()) return;  // stopping, and nothing left
        batch_leader_ = true;
        // No limit on rounds here, unlike in batched_write, because this thread has no caller
        // waiting for it.
        while (!batch_.empty()) {
            std::vector<pending_write*> work;
            work.swap(batch_);
            commit_and_answer(work, lock, nullptr);
        }
        batch_leader_ = false;
        writes_done_.notify_all();
    }
}

// Both conditions are needed: during a commit the queue may already be empty while the writes
// taken from it are not yet stored.
void sqlite_storage::drain() {
    std::unique_lock<std::mutex> lock(batch_mutex_);
    writes_done_.wait(lock, [this] { return batch_.empty() && !batch_leader_; });
}

void sqlite_storage::commit_batch(const std::vector<pending_write*>& batch) {
    // Taken with batch_mutex_ released, so queueing goes on during a commit. It also keeps batches
    // apart from the methods that write directly.
    std::lock_guard<std::mutex> lock(write_mutex_);
    // Writes rarely fail, so a batch first runs without a savepoint per write (each costs two more
    // statements and a copy of every page the write touches). When one does fail, the batch is
    // rolled back and run again with each write in a savepoint of its own, so that only the failing
    // write fails.
    if (!run_batch(batch, false)) run_batch(batch, true);
}

// Returns false when a body threw in the run without savepoints, which asks for the second, slower
// run. In the other cases the outcome is settled and the errors are in the writes themselves.
bool sqlite_storage::run_batch(const std::vector<pending_write*>& batch, bool each_in_savepoint) {
    // Remembered because the bodies advance the counter as they go. If the transaction is rolled
    // back, the numbers they used were not stored and are handed out again.
    int64_t seq_before = last_seq_;
    bool write_failed = false;
    try {
        writer_->prepare("BEGIN IMMEDIATE").run();
        for (auto* w : batch) {
            if (!each_in_savepoint) {
                try {
                    (*w->body)();
                } catch (...) {
                    // Separates a failing body from a failing BEGIN or COMMIT. Repeating the batch
                    // helps in the first case alone, by isolating the write at fault.
                    write_failed = true;
                    throw;
                }
                continue;
            }
            writer_->prepare("SAVEPOINT one_write").run();
            try {
                (*w->body)();
                writer_->prepare("RELEASE one_write").run();
            } catch (...) {
                w->error = std::current_exception();
                // ROLLBACK TO undoes the write but leaves the savepoint open, so RELEASE has to
                // follow. The rest of the batch goes on in the same transaction.
                writer_->prepare("ROLLBACK TO one_write").run();
                writer_->prepare("RELEASE one_write").run();
            }
        }
        writer_->prepare("COMMIT").run();
    } catch (...) {
        if (!sqlite3_get_autocommit(writer_->handle())) writer_->exec("ROLLBACK");
        last_seq_ = seq_before;
        if (write_failed) return false;
        // The transaction as a whole failed, so no write in it was stored and all of them report
        // an error. A write that had already failed by itself keeps its own.
        for (auto* w : batch)
            if (!w->error) w->error = std::current_exception();
        return true;
    }
    // The after callbacks run once the commit stands, in batch order and still under write_mutex_,
    // so listeners hear of changes in the order of their seq. They must not call a method that
    // takes that mutex.
    for (auto* w : batch)
        if (!w->error) (*w->after)();
    return true;
}

namespace {

// What one save runs on the writing connection, and the changes it made for `after`.
struct statistics_write {
    int64_t player_id;
    std::vector<statistic_update> updates;
    size_t max_names;
    // Refilled by each run of the body, so that after a repeated batch it holds the changes of the
    // run that counted.
    std::vector<statistic> changed;
};

}  // namespace

// Blocks until the save is committed. on_changed is called once per value that really changed,
// possibly on another caller's thread, since whoever leads the commit runs it.
void sqlite_storage::update_statistics(int64_t player_id, const std::vector<statistic_update>& updates,
                                       const std::function<void(const statistic&)>& on_changed, size_t max_names) {
    statistics_write w{player_id, updates, max_names, {}};
    std::function<void()> body = [this, &w] { write_statistics(w.player_id, w.updates, w.max_names, w.changed); };
    std::function<void()> after = [&] {
        for (const auto& st : w.changed) on_changed(st);
    };
    batched_write(body, after);
}

// Returns at once; done is called later on the committing thread, with a null pointer on success
// or the error of the write. The updates are moved into the queued write, because the caller's
// variables may be gone by then.
void sqlite_storage::update_statistics_later(int64_t player_id, std::vector<statistic_update> updates,
                                             std::function<void(const statistic&)> on_changed, size_t max_names,
                                             std::function<void(std::exception_ptr)> done) {
    // Shared by the body and the after callback, which live as members of the queued write and are
    // destroyed with it.
    auto w = std::make_shared<statistics_write>(statistics_write{player_id, std::move(updates), max_names, {}});
    auto* p = new pending_write{nullptr, nullptr};
    p->own_body = [this, w] { write_statistics(w->player_id, w->updates, w->max_names, w->changed); };
    p->own_after = [w, on_changed = std::move(on_changed)] {
        for (const auto& st : w->changed) on_changed(st);
    };
    // Points into the object itself, which is fine because it stays at its heap address until
    // commit_and_answer deletes it.
    p->body = &p->own_body;
    p->after = &p->own_after;
    p->finished = std::move(done);
    std::lock_guard<std::mutex> lock(batch_mutex_);
    batch_.push_back(p);
    // A leader at work looks at the queue under this same lock before it steps down, and then
    // either takes this write or wakes the committer. A signal is needed only when nobody leads.
    if (!batch_leader_) committer_wake_.notify_one();
}

void sqlite_storage::write_statistics(int64_t player_id, const std::vector<statistic_update>& updates,
                                      size_t max_names, std::vector<statistic>& changed) {
    changed.clear();
    // Counted in a local and stored back at the very end, so a write that throws leaves last_seq_
    // untouched and its numbers free.
    int64_t seq = last_seq_;
    for (const auto& u : updates) {
        // Sending a value again keeps its place: ties go to whoever reached the value first.
        auto q = writer_->prepare(
            "INSERT INTO statistics(player_id, name, value, seq) VALUES(?1, ?2, ?3, ?4) "
            "ON CONFLICT(player_id, name) DO UPDATE SET value = excluded.value, seq = excluded.seq "
            "WHERE value <> excluded.value");
        q.bind(1, player_id).bind(2, u.name).bind(3, int64_t{u.value}).bind(4, seq + 1).run();
        // An equal value changes no row and uses up no number. With last_seq_ at 10, a new A, an
        // unchanged B and a new C give A 11 and C 12, and B is not reported.
        if (writer_->changes() > 0) changed.push_back({u.name, u.value, ++seq});
    }
    // Zero means no limit. If nothing changed, no name can have been added, so the count is
    // spared.
    if (max_names > 0 && !changed.empty()) {
        // Counted after the writes; a refusal throws, which rolls back this write alone.
        auto q = writer_->prepare("SELECT COUNT(*) FROM statistics WHERE player_id = ?1");
        q.bind(1, player_id);
        if (q.step() && static_cast<size_t>(q.int64(0)) > max_names)
            throw statistic_limit_reached("a player holds at most " + std::to_string(max_names) + " statistics");
    }
    last_seq_ = seq;
}

std::vector<std::string> sqlite_storage::statistic_names(size_t limit) {
    // Steps from name to name through the index instead of reading every row.
    auto c = reader();
    std::vector<std::string> out;
    auto first = c->prepare("SELECT MIN(name) FROM statistics");
    // MIN over an empty table still returns one row, holding NULL, so both tests are needed.
    if (!first.step() || first.is_null(0)) return out;
    out.push_back(first.text(0));
    while (out.size() < limit) {
        // Asks for the smallest name above the last one found: with rows for a, a, b and c it goes
        // a, b, c and then meets NULL. The cost follows the number of names, not of rows.
        auto next = c->prepare("SELECT MIN(name) FROM statistics WHERE name > ?1");
        next.bind(1, out.back());
        if (!next.step() || next.is_null(0)) break;
        out.push_back(next.text(0));
    }
    return out;
}

// Rows come in no promised order. The reader stays leased and its snapshot open until the last
// call of fn returns, so a slow fn keeps the log from being fully checkpointed.
void sqlite_storage::for_each_statistic(const std::string& name,
                                        const std::function<void(int64_t, const statistic&)>& fn) {
    auto c = reader();
    auto q = c->prepare("SELECT player_id, value, seq FROM statistics WHERE name = ?1");
    q.bind(1, name);
    // One object is reused for all rows, so fn has to copy what it wants to keep.
    statistic s;
    s.name = name;
    while (q.step()) {
        s.value = static_cast<int32_t>(q.int64(1));
        s.seq = q.int64(2);
        fn(q.int64(0), s);
    }
}

// Adds a session without applying a cap; retiring old ones happens in login. The number it gets
// still places it after the player's others.
void sqlite_storage::add_session(const digest& ticket_hash, int64_t player_id, int64_t expires_at_ms) {
    std::function<void()> body = [&] {
        auto q = writer_->prepare(SESSION_INSERT);
        q.bind(1, ticket_hash).bind(2, player_id).bind(3, expires_at_ms).run();
    };
    batched_write(body, [] {});
}

// Expired sessions are returned as well until they are purged, so the caller has to compare the
// expiry itself.
std::optional<session> sqlite_storage::find_session(const digest& ticket_hash) {
    auto c = reader();
    auto q = c->prepare("SELECT player_id, expires_at FROM sessions WHERE ticket_hash = ?1");
    q.bind(1, ticket_hash);
    if (!q.step()) return std::nullopt;
    return session{q.int64(0), q.int64(1)};
}

size_t sqlite_storage::session_count(int64_t player_id) {
    auto c = reader();
    auto q = c->prepare("SELECT COUNT(*) FROM sessions WHERE player_id = ?1");
    q.bind(1, player_id);
    return q.step() ? static_cast<size_t>(q.int64(0)) : 0;
}

// A row that expires exactly at now_ms is removed. Both tables are cleared in one transaction,
// which costs a single commit.
void sqlite_storage::purge_expired(int64_t now_ms) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    writer_->transaction([&] {
        writer_->prepare("DELETE FROM sessions WHERE expires_at <= ?1").bind(1, now_ms).run();
        writer_->prepare("DELETE FROM social_tokens WHERE expires_at <= ?1").bind(1, now_ms).run();
    });
}

std::map<std::string, std::string> sqlite_storage::title_data() {
    auto c = reader();
    auto q = c->prepare("SELECT key, value FROM title_data");
    std::map<std::string, std::string> out;
    while (q.step()) out[q.text(0)] = q.text(1);
    return out;
}

void sqlite_storage::set_title_data(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    auto q = writer_->prepare(
        "INSERT INTO title_data(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    q.bind(1, key).bind(2, value).run();
}

// The folded key is unique, so a name taken since the caller's check gives an empty result. Other
// failures are thrown.
std::optional<int64_t> sqlite_storage::create_social_user(const std::string& name, const std::string& key,
                                                          const std::string& password_hash) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    try {
        auto q = writer_->prepare("INSERT INTO social_users(name, name_key, password_hash) VALUES(?1, ?2, ?3)");
        q.bind(1, name).bind(2, key).bind(3, password_hash).run();
    } catch (const constraint_violation&) {
        return std::nullopt;
    }
    // Still under write_mutex_, so no other insert can have come between and changed the last row
    // id.
    return writer_->last_rowid();
}

std::optional<social_user> sqlite_storage::social_user_by_name(const std::string& key) {
    auto c = reader();
    auto q = c->prepare("SELECT id, name, password_hash FROM social_users WHERE name_key = ?1");
    q.bind(1, key);
    if (!q.step()) return std::nullopt;
    return social_user{q.int64(0), q.text(1), q.text(2)};
}

std::optional<social_user> sqlite_storage::social_user_by_id(int64_t id) {
    auto c = reader();
    auto q = c->prepare("SELECT id, name, password_hash FROM social_users WHERE id = ?1");
    q.bind(1, id);
    if (!q.step()) return std::nullopt;
    return social_user{q.int64(0), q.text(1), q.text(2)};
}

// Numbers the token after its user's others and then deletes the oldest beyond max_tokens, in one
// transaction. With a cap of 2 and tokens 3, 2 and 1, token 1 goes.
void sqlite_storage::add_social_token(const digest& token_hash, const social_token& token, size_t max_tokens) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    writer_->transaction([&] {
        auto q = writer_->prepare(
            "INSERT INTO social_tokens(token_hash, user_id, app_id, scopes, expires_at, issued) "
            "VALUES(?1, ?2, ?3, ?4, ?5, "
            "(SELECT COALESCE(MAX(issued), 0) + 1 FROM social_tokens WHERE user_id = ?2))");
        q.bind(1, token_hash).bind(2, token.user_id).bind(3, token.app_id).bind(4, join_scopes(token.scopes));
        q.bind(5, token.expires_at_ms).run();
        // Zero means no cap. Returning from the lambda still commits the insert.
        if (max_tokens == 0) return;
        std::vector<digest> retired;
        auto old = writer_->prepare(
            "SELECT token_hash FROM social_tokens WHERE user_id = ?1 ORDER BY issued DESC LIMIT -1 OFFSET ?2");
        old.bind(1, token.user_id).bind(2, static_cast<int64_t>(max_tokens));
        while (old.step()) retired.push_back(old.digest_at(0));
        for (const auto& h : retired)
            writer_->prepare("DELETE FROM social_tokens WHERE token_hash = ?1").bind(1, h).run();
    });
}

// Gives back what is stored, expired or not; verify_social_token judges the expiry and the app.
std::optional<social_token> sqlite_storage::find_social_token(const digest& token_hash) {
    auto c = reader();
    auto q = c->prepare("SELECT user_id, app_id, scopes, expires_at FROM social_tokens WHERE token_hash = ?1");
    q.bind(1, token_hash);
    if (!q.step()) return std::nullopt;
    return social_token{q.int64(0), q.text(1), split_scopes(q.text(2)), q.int64(3)};
}

bool sqlite_storage::befriend(int64_t a, int64_t b) {
    // Nobody is their own friend. The pair of rows below would also be one and the same.
    if (a == b) return false;
    std::lock_guard<std::mutex> lock(write_mutex_);
    return writer_->transaction([&] {
        bool added = false;
        // A friendship is stored in both directions, so the friends of a user are found by column
        // a alone. Existing rows are ignored, and the result is true if at least one row was new.
        for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
            auto q = writer_->prepare("INSERT OR IGNORE INTO social_friends(a, b) VALUES(?1, ?2)");
            q.bind(1, x).bind(2, y).run();
            added = added || writer_->changes() > 0;
        }
        return added;
    });
}

std::vector<social_user> sqlite_storage::social_friends(int64_t user_id) {
    auto c = reader();
    auto q = c->prepare(
        "SELECT u.id, u.name FROM social_friends f JOIN social_users u ON u.id = f.b WHERE f.a = ?1 ORDER BY u.id");
    q.bind(1, user_id);
    std::vector<social_user> out;
    while (q.step()) out.push_back({q.int64(0), q.text(1), {}});
    return out;
}

// Friends who have no linked player drop out of the join. The friends_granted flag of those found
// is returned as it is and does not filter them.
std::vector<player> sqlite_storage::friend_players(int64_t user_id) {
    auto c = reader();
    auto q = c->prepare(
        "SELECT p.id, p.playfab_id, p.display_name, p.social_user_id, p.friends_granted, p.created_at "
        "FROM social_friends f JOIN players p ON p.social_user_id = f.b WHERE f.a = ?1 ORDER BY p.id");
    q.bind(1, user_id);
    std::vector<player> out;
    while (q.step()) out.push_back(read_player(q));
    return out;
}

std::vector<player_listing> sqlite_storage::list_players(int64_t limit) {
    std::vector<player_listing> out;
    {
        auto c = reader();
        auto q = c->prepare(
            "SELECT p.id, p.playfab_id, p.display_name, p.social_user_id, p.friends_granted, p.created_at, "
            "COALESCE(u.name, '') FROM players p LEFT JOIN social_users u ON u.id = p.social_user_id "
            "ORDER BY p.id LIMIT ?1");
        q.bind(1, limit);
        while (q.step()) out.push_back({read_player(q), q.text(6), {}});
    }
    // The lease above has already ended, so these reads can reuse its connection. Each is a read
    // of its own and may see a later save than the list did.
    for (auto& l : out) l.statistics = statistics_of(l.who.id);
    return out;
}

// All players go in with one transaction: a duplicate id or name throws and leaves none of them
// stored.
void sqlite_storage::seed(const std::vector<seed_player>& players, int64_t now) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    writer_->transaction([&] {
        for (const auto& sp : players) {
            auto q = writer_->prepare(
                "INSERT INTO players(playfab_id, custom_id, display_name, name_key, created_at) "
                "VALUES(?1, ?2, ?3, ?4, ?5)");
            q.bind(1, sp.playfab_id).bind(2, sp.custom_id).bind(5, now);
            if (sp.display_name.empty()) {
                // NULL and not an empty text, because a UNIQUE column accepts many NULLs but just
                // one empty text, and several players may have no name.
                q.bind_null(3).bind_null(4);
            } else {
                q.bind(3, sp.display_name).bind(4, fold_name(sp.display_name));
            }
            q.run();
            int64_t id = writer_->last_rowid();
            for (const auto& s : sp.statistics) {
                auto i = writer_->prepare("INSERT INTO statistics(player_id, name, value, seq) VALUES(?1, ?2, ?3, ?4)");
                i.bind(1, id).bind(2, s.name).bind(3, int64_t{s.value}).bind(4, ++last_seq_).run();
            }
        }
    });
}

}  // namespace titlebackend
