/*
 * Keeps players, statistics, sessions, title data and social accounts in PostgreSQL through
 * libpqxx. The constructor brings the schema up to date and prepares the statements; after that a
 * method borrows a connection with take(), runs prepared statements by name and turns the rows
 * into plain structs. Single reads run without a transaction, while writes run in one that rolls
 * back unless commit() is reached. The lease is declared before the transaction, so the
 * transaction ends before its connection returns to the pool. Callers may run at once: they share
 * the list of idle connections under one mutex, and statistic changes can be put in order by
 * another.
 */
#include "titlebackend/postgres_storage.h"

#include <pqxx/pqxx>

#include <stdexcept>
#include <utility>

namespace titlebackend {

namespace {

// Each schema step brings the database from version i to i + 1. Steps are only ever appended.
const char* const migrations[] = {
    R"sql(
    CREATE TABLE players(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        playfab_id TEXT NOT NULL UNIQUE,
        custom_id TEXT UNIQUE,
        social_user_id BIGINT UNIQUE,
        friends_granted BOOLEAN NOT NULL DEFAULT false,
        display_name TEXT,
        name_key TEXT UNIQUE,
        created_at BIGINT NOT NULL);
    CREATE TABLE statistics(
        player_id BIGINT NOT NULL,
        name TEXT NOT NULL,
        value INTEGER NOT NULL,
        seq BIGINT NOT NULL,
        PRIMARY KEY(player_id, name));
    -- Boards are loaded name by name in pages of player ids; ranks are answered from memory.
    CREATE INDEX statistics_by_name ON statistics(name, player_id);
    -- One order of value changes for every node: a lower number reached its value first.
    CREATE SEQUENCE statistic_seq;
    CREATE TABLE sessions(
        ticket_hash BYTEA PRIMARY KEY,
        player_id BIGINT NOT NULL,
        expires_at BIGINT NOT NULL);
    CREATE INDEX sessions_expiry ON sessions(expires_at);
    CREATE TABLE title_data(key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE social_users(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        name TEXT NOT NULL,
        name_key TEXT NOT NULL UNIQUE,
        password_hash TEXT NOT NULL);
    CREATE TABLE social_tokens(
        token_hash BYTEA PRIMARY KEY,
        user_id BIGINT NOT NULL,
        app_id TEXT NOT NULL,
        scopes TEXT NOT NULL,
        expires_at BIGINT NOT NULL);
    CREATE INDEX social_tokens_expiry ON social_tokens(expires_at);
    CREATE TABLE social_friends(a BIGINT NOT NULL, b BIGINT NOT NULL, PRIMARY KEY(a, b));
    )sql",
    // A login retires the player's oldest sessions beyond the cap, and a social sign-in the user's
    // oldest tokens: each is numbered in the order logins opened them.
    R"sql(
    CREATE SEQUENCE session_order;
    ALTER TABLE sessions ADD COLUMN issued BIGINT NOT NULL DEFAULT nextval('session_order');
    CREATE INDEX sessions_by_player ON sessions(player_id, issued);
    ALTER TABLE social_tokens ADD COLUMN issued BIGINT NOT NULL DEFAULT nextval('session_order');
    CREATE INDEX social_tokens_by_user ON social_tokens(user_id, issued);
    )sql",
};
// The constructor's loop indexes this array up to schema_version - 1, so a step added without
// raising the number, or the reverse, must not compile.
static_assert(std::size(migrations) == postgres_storage::schema_version);

// Any number will do as long as it stays the same: nodes starting together take turns at the steps.
constexpr int64_t schema_lock_key = 0x746f7276616e65;

// The column order is a contract with read_player, which reads by position. friend_players and
// list_players spell out the same six columns in the same order with a table prefix, so a change
// here has to be made there too. COALESCE turns a missing display name into an empty string;
// social_user_id may still be NULL.
#define PLAYER_COLUMNS \
    "id, playfab_id, COALESCE(display_name, ''), social_user_id, friends_granted, created_at"

// Every statement this storage runs, prepared on each connection when it opens.
const std::pair<const char*, const char*> statements[] = {
    {"player_by_id", "SELECT " PLAYER_COLUMNS " FROM players WHERE id = $1"},
    {"players_by_ids", "SELECT " PLAYER_COLUMNS " FROM players WHERE id = ANY($1::bigint[])"},
    {"player_by_custom_id", "SELECT " PLAYER_COLUMNS " FROM players WHERE custom_id = $1"},
    {"player_by_social_user", "SELECT " PLAYER_COLUMNS " FROM players WHERE social_user_id = $1"},
    // A racing login that inserted the same identity first makes this return nothing; the caller
    // then reads that player.
    {"insert_custom_player",
     "INSERT INTO players(playfab_id, custom_id, created_at) VALUES($1, $2, $3) "
     "ON CONFLICT (custom_id) DO NOTHING RETURNING id"},
    {"insert_social_player",
     "INSERT INTO players(playfab_id, social_user_id, friends_granted, created_at) VALUES($1, $2, $3, $4) "
     "ON CONFLICT (social_user_id) DO NOTHING RETURNING id"},
    {"set_friends_granted", "UPDATE players SET friends_granted = $2 WHERE id = $1"},
    {"player_social_user", "SELECT social_user_id FROM players WHERE id = $1"},
    {"link_social_user", "UPDATE players SET social_user_id = $2, friends_granted = $3 WHERE id = $1"},
    {"set_display_name", "UPDATE players SET display_name = $2, name_key = $3 WHERE id = $1"},
    {"statistics_of", "SELECT name, value, seq FROM statistics WHERE player_id = $1 ORDER BY name"},
    {"statistics_of_players",
     "SELECT player_id, name, value, seq FROM statistics WHERE player_id = ANY($1::bigint[]) "
     "ORDER BY player_id, name"},
    // Sending a value again keeps its place: ties go to whoever reached the value first. A change
    // always gets a seq above the one it replaces: two transactions of one player may draw theirs in
    // the opposite order to their commits, and the later commit must be the one that reads as newer.
    {"update_statistic",
     "INSERT INTO statistics(player_id, name, value, seq) VALUES($1, $2, $3, nextval('statistic_seq')) "
     "ON CONFLICT (player_id, name) DO UPDATE SET value = excluded.value, "
     "seq = GREATEST(excluded.seq, statistics.seq + 1) "
     "WHERE statistics.value <> excluded.value RETURNING seq"},
    {"count_statistics", "SELECT COUNT(*) FROM statistics WHERE player_id = $1"},
    // Steps from name to name through the index instead of reading every row.
    {"statistic_names",
     "WITH RECURSIVE names(n) AS ("
     " SELECT MIN(name) FROM statistics"
     " UNION ALL SELECT (SELECT MIN(name) FROM statistics WHERE name > names.n) FROM names WHERE names.n IS "
     "NOT NULL)"
     " SELECT n FROM names WHERE n IS NOT NULL LIMIT $1"},
    {"statistic_page",
     "SELECT player_id, value, seq FROM statistics WHERE name = $1 AND player_id > $2 ORDER BY player_id "
     "LIMIT $3"},
    {"add_session",
     "INSERT INTO sessions(ticket_hash, player_id, expires_at) VALUES(decode($1, 'hex'), $2, $3)"},
    {"find_session", "SELECT player_id, expires_at FROM sessions WHERE ticket_hash = decode($1, 'hex')"},
    {"count_sessions", "SELECT COUNT(*) FROM sessions WHERE player_id = $1"},
    // Logins of one player take turns at its sessions, so two at once cannot both keep the cap's
    // worth and leave one more.
    {"lock_player", "SELECT id FROM players WHERE id = $1 FOR UPDATE"},
    {"retire_sessions",
     "DELETE FROM sessions WHERE ticket_hash IN (SELECT ticket_hash FROM sessions WHERE player_id = $1 "
     "ORDER BY issued DESC OFFSET $2) RETURNING encode(ticket_hash, 'hex')"},
    {"purge_sessions", "DELETE FROM sessions WHERE expires_at <= $1"},
    {"purge_social_tokens", "DELETE FROM social_tokens WHERE expires_at <= $1"},
    {"title_data", "SELECT key, value FROM title_data"},
    {"set_title_data",
     "INSERT INTO title_data(key, value) VALUES($1, $2) ON CONFLICT (key) DO UPDATE SET value = "
     "excluded.value"},
    {"create_social_user",
     "INSERT INTO social_users(name, name_key, password_hash) VALUES($1, $2, $3) "
     "ON CONFLICT (name_key) DO NOTHING RETURNING id"},
    {"social_user_by_name", "SELECT id, name, password_hash FROM social_users WHERE name_key = $1"},
    {"social_user_by_id", "SELECT id, name, password_hash FROM social_users WHERE id = $1"},
    {"add_social_token",
     "INSERT INTO social_tokens(token_hash, user_id, app_id, scopes, expires_at) "
     "VALUES(decode($1, 'hex'), $2, $3, $4, $5)"},
    {"lock_social_user", "SELECT id FROM social_users WHERE id = $1 FOR UPDATE"},
    {"retire_social_tokens",
     "DELETE FROM social_tokens WHERE token_hash IN (SELECT token_hash FROM social_tokens WHERE user_id = $1 "
     "ORDER BY issued DESC OFFSET $2)"},
    {"find_social_token",
     "SELECT user_id, app_id, scopes, expires_at FROM social_tokens WHERE token_hash = decode($1, 'hex')"},
    {"befriend", "INSERT INTO social_friends(a, b) VALUES($1, $2) ON CONFLICT DO NOTHING"},
    {"social_friends",
     "SELECT u.id, u.name FROM social_friends f JOIN social_users u ON u.id = f.b WHERE f.a = $1 ORDER BY "
     "u.id"},
    {"friend_players",
     "SELECT p.id, p.playfab_id, COALESCE(p.display_name, ''), p.social_user_id, p.friends_granted, "
     "p.created_at "
     "FROM social_friends f JOIN players p ON p.social_user_id = f.b WHERE f.a = $1 ORDER BY p.id"},
    {"list_players",
     "SELECT p.id, p.playfab_id, COALESCE(p.display_name, ''), p.social_user_id, p.friends_granted, "
     "p.created_at, "
     "COALESCE(u.name, '') FROM players p LEFT JOIN social_users u ON u.id = p.social_user_id "
     "ORDER BY p.id LIMIT $1"},
};

// libpq hands text over as C strings: a NUL inside would silently cut the value short, so that two
// different values could meet as one key.
const std::string& checked(const std::string& text) {
    if (text.find('\0') != std::string::npos) throw std::invalid_argument("text holds a NUL character");
    // Hands back the same reference, so a call can wrap an argument in place. A temporary passed
    // in lives only until the end of that full expression, so the result must not be kept.
    return text;
}

// Lower-case hex, two characters per byte and high half first: the byte 0x2f becomes "2f". The
// statements turn it back into bytes with decode(..., 'hex').
std::string hex(const digest& d) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(d.size() * 2);
    for (unsigned char c : d) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The reverse of hex(), for the text that encode(..., 'hex') returns. Characters are not
// validated, a text that is too short leaves the remaining bytes zero, and anything beyond the
// digest's size is ignored.
digest unhex(const std::string& text) {
    digest d{};
    // Characters up to '9' count from '0'; the rest are lowered by setting bit 0x20 and count from
    // 'a' plus 10. So "2f" gives 2 and 15, which the loop joins as 2 << 4 | 15 = 47.
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i < d.size() && 2 * i + 1 < text.size(); ++i)
        d[i] = static_cast<unsigned char>(value(text[2 * i]) << 4 | value(text[2 * i + 1]));
    return d;
}

// Packs the scopes into one text column with commas between them. Nothing is escaped, so a scope
// must not contain a comma itself if split_scopes is to return the same list.
std::string join_scopes(const std::vector<std::string>& scopes) {
    std::string out;
    for (const auto& s : scopes) {
        if (!out.empty()) out += ',';
        out += s;
    }
    return out;
}

std::vector<std::string> split_scopes(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        // Empty pieces are dropped, so "a,,b" yields "a" and "b", and an empty text yields an
        // empty list.
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Reads by position in the order of PLAYER_COLUMNS. Columns after the sixth are left to the
// caller, as list_players does with the user's name in column 6.
player read_player(const pqxx::row& r) {
    player p;
    p.id = r[0].as<int64_t>();
    p.playfab_id = r[1].as<std::string>();
    p.display_name = r[2].as<std::string>();
    // A player with no social account has NULL here, and converting NULL to an integer would
    // throw; the field simply stays unset.
    if (!r[3].is_null()) p.social_user_id = r[3].as<int64_t>();
    p.friends_granted = r[4].as<bool>();
    p.created_at = r[5].as<int64_t>();
    return p;
}

// Expects exactly the columns name, value, seq, as statistics_of selects them.
// statistics_of_players puts player_id first and so cannot use this.
std::vector<statistic> read_statistics(const pqxx::result& r) {
    std::vector<statistic> out;
    out.reserve(r.size());
    for (const auto& row : r)
        out.push_back({row[0].as<std::string>(), row[1].as<int32_t>(), row[2].as<int64_t>()});
    return out;
}

// A bigint[] parameter in PostgreSQL's array text form.
std::string id_array(const std::vector<int64_t>& ids) {
    // The ids 3 and 7 become "{3,7}", and an empty list becomes "{}". The size test works because
    // the opening brace is already there: only a list longer than one character needs a comma.
    std::string list = "{";
    for (int64_t id : ids) {
        if (list.size() > 1) list += ',';
        list += std::to_string(id);
    }
    return list + '}';
}

// For lookups by a unique column, where there is one row or none.
std::optional<player> first_player(const pqxx::result& r) {
    if (r.empty()) return std::nullopt;
    return read_player(r[0]);
}

}  // namespace

class postgres_storage::conn : public pqxx::connection {
  public:
    using pqxx::connection::connection;
};

// A pooled connection; one that broke is dropped instead of going back to the pool.
class postgres_storage::lease {
  public:
    // Takes over the connection, whether it came from the pool or was just opened. The storage is
    // kept by reference and must outlive the lease.
    lease(postgres_storage& owner, std::unique_ptr<conn> c) : owner_(owner), c_(std::move(c)) {}
    ~lease() {
        // A connection that is no longer open is destroyed with the lease, and a later take()
        // opens a new one in its place.
        if (!c_ || !c_->is_open()) return;
        std::lock_guard<std::mutex> lock(owner_.pool_mutex_);
        owner_.idle_.push_back(std::move(c_));
    }
    lease(const lease&) = delete;
    lease& operator=(const lease&) = delete;
    conn& operator*() { return *c_; }

  private:
    postgres_storage& owner_;
    std::unique_ptr<conn> c_;
};

// Prepared statements belong to one connection, so each new one gets the whole table before use.
// The tables must exist by then, which is why the constructor connects by itself and prepares only
// after the schema steps.
std::unique_ptr<postgres_storage::conn> postgres_storage::open() {
    try {
        auto c = std::make_unique<conn>(url_);
        for (const auto& [name, sql] : statements) c->prepare(name, sql);
        return c;
    } catch (const pqxx::broken_connection& e) {
        throw std::runtime_error(std::string("cannot reach the PostgreSQL server: ") + e.what());
    }
}

// Never waits for a connection to come free: with none idle it opens another, so the pool grows to
// the largest number ever in use at once. The one returned last is reused first.
postgres_storage::lease postgres_storage::take() {
    {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return lease(*this, std::move(c));
        }
    }
    // Connecting happens after the mutex is released, so a slow connect does not hold up threads
    // that could use an idle connection or are returning theirs.
    return lease(*this, open());
}

postgres_storage::postgres_storage(const std::string& url) : url_(url) {
    std::unique_ptr<conn> c;
    try {
        c = std::make_unique<conn>(url_);
    } catch (const pqxx::broken_connection& e) {
        throw std::runtime_error(std::string("cannot reach the PostgreSQL server: ") + e.what());
    }
    {
        pqxx::work w(*c);
        // The lock lasts until this transaction ends, by commit or rollback. A second node
        // starting meanwhile waits here, then reads the version the first one left and finds no
        // steps to run.
        w.exec("SELECT pg_advisory_xact_lock(" + std::to_string(schema_lock_key) + ")");
        // Asked first, so a role that may only read and write the tables (no CREATE on the
        // schema) can open a database that is already up to date.
        if (w.exec("SELECT to_regclass('schema_version') IS NULL")[0][0].as<bool>())
            w.exec("CREATE TABLE schema_version(version INTEGER NOT NULL)");
        // The table holds a single row. No row means it was just created, so the database counts
        // as version 0 and the row is added now for the UPDATE below to change.
        auto r = w.exec("SELECT version FROM schema_version");
        int version = r.empty() ? 0 : r[0][0].as<int>();
        if (r.empty()) w.exec("INSERT INTO schema_version(version) VALUES(0)");
        // Throwing here leaves the transaction uncommitted, so a database written by a newer
        // program is not changed.
        if (version > schema_version)
            throw std::runtime_error("the database has schema version " + std::to_string(version) +
                                     ", newer than this program's " + std::to_string(schema_version));
        // The version found before the steps ran, not the one they lead to;
        // opened_schema_version() reports it.
        opened_version_ = version;
        // All steps in the one transaction: a failing step leaves the database as it was.
        for (int v = version; v < schema_version; ++v) w.exec(migrations[v]);
        if (version < schema_version)
            w.exec("UPDATE schema_version SET version = " + std::to_string(schema_version));
        w.commit();
    }
    for (const auto& [name, sql] : statements) c->prepare(name, sql);
    idle_.push_back(std::move(c));
}

// Defined here, where conn is a complete type: destroying the idle connections needs its
// destructor.
postgres_storage::~postgres_storage() = default;

int postgres_storage::opened_schema_version() const {
    return opened_version_;
}

std::optional<player> postgres_storage::player_by_id(int64_t id) {
    auto c = take();
    pqxx::nontransaction t(*c);  // a single statement needs no BEGIN/COMMIT: two round trips fewer
    return first_player(t.exec_prepared("player_by_id", id));
}

// Rows come in no set order, and an id without a player is simply missing, so callers must match
// results by id and not by position. An id listed twice still gives one player.
std::vector<player> postgres_storage::players_by_ids(const std::vector<int64_t>& ids) {
    if (ids.empty()) return {};
    auto c = take();
    pqxx::nontransaction t(*c);
    std::vector<player> out;
    for (const auto& row : t.exec_prepared("players_by_ids", id_array(ids))) out.push_back(read_player(row));
    return out;
}

std::optional<player> postgres_storage::player_by_custom_id(const std::string& custom_id) {
    auto c = take();
    pqxx::nontransaction t(*c);
    return first_player(t.exec_prepared("player_by_custom_id", checked(custom_id)));
}

std::optional<player> postgres_storage::player_by_social_user(int64_t social_user_id) {
    auto c = take();
    pqxx::nontransaction t(*c);
    return first_player(t.exec_prepared("player_by_social_user", social_user_id));
}

namespace {

// Finds the player of a custom id or social user, creating it when absent and `create` is set.
// A unique clash on the drawn id rolls the statement back in its savepoint and draws again.
std::optional<player> find_or_create(pqxx::work& w, const std::string& custom_id, int64_t social_user_id,
                                     bool friends_granted, bool create,
                                     const std::function<std::string()>& new_playfab_id, int64_t now,
                                     bool& created) {
    // An empty custom id selects the social path, and social_user_id is not looked at otherwise.
    // The insert below passes custom_id without checked(), which is enough because find() has
    // already run it through that.
    bool social = custom_id.empty();
    auto find = [&] {
        return social ? first_player(w.exec_prepared("player_by_social_user", social_user_id))
                      : first_player(w.exec_prepared("player_by_custom_id", checked(custom_id)));
    };
    created = false;
    if (auto p = find()) {
        // The flag follows what the latest social login says. It is written only when it differs,
        // which spares a row update on most repeat logins that change nothing.
        if (social && p->friends_granted != friends_granted) {
            w.exec_prepared("set_friends_granted", p->id, friends_granted);
            p->friends_granted = friends_granted;
        }
        return p;
    }
    if (!create) return std::nullopt;
    for (int attempt = 0;; ++attempt) {
        player p;
        p.playfab_id = new_playfab_id();
        p.created_at = now;
        pqxx::result r;
        // PostgreSQL refuses every further statement in a transaction after one fails. The
        // savepoint confines a failed insert, so the caller's transaction can go on with another
        // draw.
        w.exec("SAVEPOINT draw");
        try {
            r = social ? w.exec_prepared("insert_social_player", checked(p.playfab_id), social_user_id,
                                         friends_granted, now)
                       : w.exec_prepared("insert_custom_player", checked(p.playfab_id), custom_id, now);
        } catch (const pqxx::unique_violation&) {
            // Only a clash on playfab_id arrives here, since ON CONFLICT absorbs one on the
            // identity column. Attempts count from 0, so after nine clashing draws the exception
            // goes to the caller, whose transaction then rolls back.
            if (attempt >= 8) throw;
            w.exec("ROLLBACK TO SAVEPOINT draw");
            continue;  // an id clash; another draw will do
        }
        w.exec("RELEASE SAVEPOINT draw");
        if (r.empty()) {
            // Another login created the same identity meanwhile: both get that one account.
            auto other = find();
            // The insert found a conflicting row, so a second look should see it: each statement
            // here takes a fresh view of what has been committed. It can still be missing if it
            // was deleted in between.
            if (!other) throw std::runtime_error("a player vanished while it was being created");
            if (social && other->friends_granted != friends_granted) {
                w.exec_prepared("set_friends_granted", other->id, friends_granted);
                other->friends_granted = friends_granted;
            }
            return other;
        }
        p.id = r[0][0].as<int64_t>();
        if (social) {
            p.social_user_id = social_user_id;
            p.friends_granted = friends_granted;
        }
        created = true;
        return p;
    }
}

}  // namespace

// The custom id must not be empty, because find_or_create would take that as a lookup of social
// user 0. With `create` set the helper returns a player or throws, so the result can be
// dereferenced.
player postgres_storage::find_or_create_by_custom_id(const std::string& custom_id,
                                                     const std::function<std::string()>& new_playfab_id,
                                                     int64_t now, bool& created) {
    auto c = take();
    pqxx::work w(*c);
    auto p = find_or_create(w, checked(custom_id), 0, false, true, new_playfab_id, now, created);
    w.commit();
    return *p;
}

player postgres_storage::find_or_create_by_social_user(int64_t social_user_id, bool friends_granted,
                                                       const std::function<std::string()>& new_playfab_id,
                                                       int64_t now, bool& created) {
    auto c = take();
    pqxx::work w(*c);
    // The empty custom id is what makes find_or_create search by social user.
    auto p = find_or_create(w, {}, social_user_id, friends_granted, true, new_playfab_id, now, created);
    w.commit();
    return *p;
}

// Does a whole login in one transaction: finds or creates the player, opens the session, retires
// the oldest ones and reads the statistics. If any step throws, neither a new player nor the
// session remains. A non-empty custom_id takes precedence over social_user_id.
std::optional<storage::login_outcome> postgres_storage::login(
    const std::string& custom_id, int64_t social_user_id, bool friends_granted, bool create,
    const std::function<std::string()>& new_playfab_id, int64_t now, const digest& ticket_hash,
    int64_t expires_at_ms, size_t max_sessions) {
    auto c = take();
    pqxx::work w(*c);
    login_outcome o;
    auto p = find_or_create(w, checked(custom_id), social_user_id, friends_granted, create, new_playfab_id,
                            now, o.created);
    // Reached only when the player is absent and `create` is off; nothing has been written, so
    // there is nothing to commit.
    if (!p) return std::nullopt;
    o.who = std::move(*p);
    // The lock must come before the insert. A second login of the same player then waits until
    // this one commits, and its retire step sees the session added here. A max_sessions of 0 means
    // no cap, and needs no lock.
    if (max_sessions > 0) w.exec_prepared("lock_player", o.who.id);
    // Added before the retire step, so the new session counts towards the cap. With a cap of 3 and
    // three sessions held, this makes four; ordering by `issued` from the newest and skipping 3
    // leaves just the oldest to delete. Its hash goes into `retired`, so the caller learns which
    // tickets ended.
    w.exec_prepared("add_session", hex(ticket_hash), o.who.id, expires_at_ms);
    if (max_sessions > 0)
        for (const auto& row : w.exec_prepared("retire_sessions", o.who.id, static_cast<int64_t>(max_sessions)))
            o.retired.push_back(unhex(row[0].as<std::string>()));
    o.statistics = read_statistics(w.exec_prepared("statistics_of", o.who.id));
    w.commit();
    return o;
}

// Looks first at who holds the social account, then at what the player already holds. A link is
// never moved from another player, and a player seen to have a different account keeps it.
// Returning without commit is fine on those paths, since they have only read.
link_result postgres_storage::link_social_user(int64_t player_id, int64_t social_user_id,
                                               bool friends_granted) {
    auto c = take();
    pqxx::work w(*c);
    auto holder = w.exec_prepared("player_by_social_user", social_user_id);
    if (!holder.empty()) {
        if (holder[0][0].as<int64_t>() != player_id) return link_result::claimed_by_other;
        // Linking the same pair again still refreshes the friends flag, so this path has to
        // commit.
        w.exec_prepared("set_friends_granted", player_id, friends_granted);
        w.commit();
        return link_result::already_linked;
    }
    auto own = w.exec_prepared("player_social_user", player_id);
    if (own.empty()) throw std::runtime_error("link: no player " + std::to_string(player_id));
    if (!own[0][0].is_null()) return link_result::player_has_other;
    // The checks above do not reserve the social account: another transaction may link it before
    // this update. The UNIQUE constraint decides such a race, and the loser reports the same
    // result as if it had seen the holder at the start.
    try {
        w.exec_prepared("link_social_user", player_id, social_user_id, friends_granted);
        w.commit();
    } catch (const pqxx::unique_violation&) {
        return link_result::claimed_by_other;  // another player linked it meanwhile
    }
    return link_result::linked;
}

void postgres_storage::set_friends_granted(int64_t player_id, bool granted) {
    auto c = take();
    pqxx::work w(*c);
    w.exec_prepared("set_friends_granted", player_id, granted);
    w.commit();
}

// Uniqueness rests on `key`, not on the name as shown: two names with the same key clash, and
// false means another player has it. A player may change its name to one with its own current key,
// since that updates the same row.
bool postgres_storage::set_display_name(int64_t player_id, const std::string& name, const std::string& key) {
    auto c = take();
    try {
        pqxx::work w(*c);
        w.exec_prepared("set_display_name", player_id, checked(name), checked(key));
        w.commit();
    } catch (const pqxx::unique_violation&) {
        return false;
    }
    return true;
}

std::vector<statistic> postgres_storage::statistics_of(int64_t player_id) {
    auto c = take();
    pqxx::nontransaction t(*c);
    return read_statistics(t.exec_prepared("statistics_of", player_id));
}

// A player without statistics gets no entry in the map, so callers should use find() rather than
// expect every id they asked for.
std::map<int64_t, std::vector<statistic>> postgres_storage::statistics_of_players(
    const std::vector<int64_t>& ids) {
    std::map<int64_t, std::vector<statistic>> out;
    if (ids.empty()) return out;
    auto c = take();
    pqxx::nontransaction t(*c);
    for (const auto& row : t.exec_prepared("statistics_of_players", id_array(ids)))
        out[row[0].as<int64_t>()].push_back(
            {row[1].as<std::string>(), row[2].as<int32_t>(), row[3].as<int64_t>()});
    return out;
}

// Applies all the updates or none, then reports each real change through on_changed. If a
// statement, the cap or the commit throws, on_changed is not called at all.
void postgres_storage::update_statistics(int64_t player_id, const std::vector<statistic_update>& updates,
                                         const std::function<void(const statistic&)>& on_changed,
                                         size_t max_names) {
    auto c = take();
    std::vector<statistic> changed;
    std::unique_lock<std::mutex> lock(statistics_mutex_, std::defer_lock);
    // Held from before the first statement until the last callback returns, so callbacks in this
    // process run in the order of the commits. on_changed must therefore not call
    // update_statistics on the same storage: the mutex is not recursive and the thread would wait
    // for itself. With unordered_changes_ set, neither the ordering nor this wait applies.
    if (!unordered_changes_) lock.lock();
    {
        pqxx::work w(*c);
        for (const auto& u : updates) {
            auto r = w.exec_prepared("update_statistic", player_id, checked(u.name), u.value);
            // No row comes back when the stored value was already the same, so that update is not
            // reported. The seq is the one stored, which can be above the number drawn: drawing 40
            // over a stored 41 gives 42.
            if (!r.empty()) changed.push_back({u.name, u.value, r[0][0].as<int64_t>()});
        }
        // Counted after the writes, so names added by this very call are included. With a cap of
        // 10, a player holding 10 may change any of them, but an eleventh name makes 11 > 10 and
        // the exception rolls back the whole batch. A cap of 0 means no limit.
        if (max_names > 0 && !changed.empty()) {
            auto r = w.exec_prepared("count_statistics", player_id);
            if (r[0][0].as<int64_t>() > static_cast<int64_t>(max_names))
                throw statistic_limit_reached("a player holds at most " + std::to_string(max_names) +
                                              " statistics");
        }
        w.commit();
    }
    // The transaction has ended by now, so callbacks see only committed changes. An exception from
    // one of them cannot undo the update, and leaves the remaining changes unreported.
    for (const auto& st : changed) on_changed(st);
}

std::vector<std::string> postgres_storage::statistic_names(size_t limit) {
    auto c = take();
    pqxx::nontransaction t(*c);
    std::vector<std::string> out;
    for (const auto& row : t.exec_prepared("statistic_names", static_cast<int64_t>(limit)))
        out.push_back(row[0].as<std::string>());
    return out;
}

void postgres_storage::for_each_statistic(const std::string& name,
                                          const std::function<void(int64_t, const statistic&)>& fn) {
    // Pages keep memory bounded on a large board; `fn` runs with no transaction open.
    constexpr int64_t page = 10000;
    statistic s;
    s.name = name;
    // Identity ids start at 1, so 0 comes before every player. Continuing from the last id seen,
    // instead of an offset, lets the index go straight to the next page and keeps rows from being
    // skipped or repeated when others are inserted.
    int64_t after = 0;
    for (;;) {
        pqxx::result r;
        {
            // The lease ends with this block, so `fn` may use the storage itself without this loop
            // holding a second connection. Each page is a separate read, so a change made between
            // pages may or may not be seen.
            auto c = take();
            pqxx::nontransaction t(*c);
            r = t.exec_prepared("statistic_page", checked(name), after, page);
        }
        for (const auto& row : r) {
            after = row[0].as<int64_t>();
            s.value = row[1].as<int32_t>();
            s.seq = row[2].as<int64_t>();
            // The same statistic object is refilled for every row; `fn` must copy whatever it
            // wants to keep.
            fn(after, s);
        }
        // A short page is the last. 25,000 rows take pages of 10,000, 10,000 and 5,000; exactly
        // 20,000 take a third, empty page to find the end.
        if (static_cast<int64_t>(r.size()) < page) return;
    }
}

// Applies no cap and retires nothing, unlike login(). The hash is the primary key, so adding the
// same one twice throws.
void postgres_storage::add_session(const digest& ticket_hash, int64_t player_id, int64_t expires_at_ms) {
    auto c = take();
    pqxx::work w(*c);
    w.exec_prepared("add_session", hex(ticket_hash), player_id, expires_at_ms);
    w.commit();
}

// Does not compare the expiry with the clock: a session past its time is still returned until
// purge_expired removes it, so the caller has to check the second field.
std::optional<session> postgres_storage::find_session(const digest& ticket_hash) {
    auto c = take();
    pqxx::nontransaction t(*c);
    auto r = t.exec_prepared("find_session", hex(ticket_hash));
    if (r.empty()) return std::nullopt;
    return session{r[0][0].as<int64_t>(), r[0][1].as<int64_t>()};
}

size_t postgres_storage::session_count(int64_t player_id) {
    auto c = take();
    pqxx::nontransaction t(*c);
    // COUNT returns one row even for an unknown player, so the first row can be read without a
    // check. Expired sessions that have not been purged are counted too.
    return static_cast<size_t>(t.exec_prepared("count_sessions", player_id)[0][0].as<int64_t>());
}

// The bound is inclusive: a session or token that expires exactly at now_ms is deleted. Both
// tables are purged in one transaction.
void postgres_storage::purge_expired(int64_t now_ms) {
    auto c = take();
    pqxx::work w(*c);
    w.exec_prepared("purge_sessions", now_ms);
    w.exec_prepared("purge_social_tokens", now_ms);
    w.commit();
}

std::map<std::string, std::string> postgres_storage::title_data() {
    auto c = take();
    pqxx::nontransaction t(*c);
    std::map<std::string, std::string> out;
    for (const auto& row : t.exec_prepared("title_data"))
        out[row[0].as<std::string>()] = row[1].as<std::string>();
    return out;
}

void postgres_storage::set_title_data(const std::string& key, const std::string& value) {
    auto c = take();
    pqxx::work w(*c);
    w.exec_prepared("set_title_data", checked(key), checked(value));
    w.commit();
}

// Returns nothing when the name key is already taken, including by a registration racing this one:
// ON CONFLICT makes that an empty result and not an exception. The existing user is left
// unchanged.
std::optional<int64_t> postgres_storage::create_social_user(const std::string& name, const std::string& key,
                                                            const std::string& password_hash) {
    auto c = take();
    pqxx::work w(*c);
    auto r = w.exec_prepared("create_social_user", checked(name), checked(key), checked(password_hash));
    w.commit();
    if (r.empty()) return std::nullopt;
    return r[0][0].as<int64_t>();
}

std::optional<social_user> postgres_storage::social_user_by_name(const std::string& key) {
    auto c = take();
    pqxx::nontransaction t(*c);
    auto r = t.exec_prepared("social_user_by_name", checked(key));
    if (r.empty()) return std::nullopt;
    return social_user{r[0][0].as<int64_t>(), r[0][1].as<std::string>(), r[0][2].as<std::string>()};
}

std::optional<social_user> postgres_storage::social_user_by_id(int64_t id) {
    auto c = take();
    pqxx::nontransaction t(*c);
    auto r = t.exec_prepared("social_user_by_id", id);
    if (r.empty()) return std::nullopt;
    return social_user{r[0][0].as<int64_t>(), r[0][1].as<std::string>(), r[0][2].as<std::string>()};
}

// Follows the same order as login(): lock the user, add the token, then delete the oldest beyond
// the cap. The lock keeps two sign-ins from each overlooking the other's token. Here the retired
// hashes are not reported, and 0 again means no cap.
void postgres_storage::add_social_token(const digest& token_hash, const social_token& token,
                                        size_t max_tokens) {
    auto c = take();
    pqxx::work w(*c);
    if (max_tokens > 0) w.exec_prepared("lock_social_user", token.user_id);
    w.exec_prepared("add_social_token", hex(token_hash), token.user_id, checked(token.app_id),
                    checked(join_scopes(token.scopes)), token.expires_at_ms);
    if (max_tokens > 0) w.exec_prepared("retire_social_tokens", token.user_id, static_cast<int64_t>(max_tokens));
    w.commit();
}

// As with sessions, an expired token is still returned, with its expiry for the caller to check.
std::optional<social_token> postgres_storage::find_social_token(const digest& token_hash) {
    auto c = take();
    pqxx::nontransaction t(*c);
    auto r = t.exec_prepared("find_social_token", hex(token_hash));
    if (r.empty()) return std::nullopt;
    return social_token{r[0][0].as<int64_t>(), r[0][1].as<std::string>(),
                        split_scopes(r[0][2].as<std::string>()), r[0][3].as<int64_t>()};
}

// Friendship is stored as two rows, one each way, so that a lookup by `a` alone finds all of a
// user's friends. Nobody can be their own friend.
bool postgres_storage::befriend(int64_t a, int64_t b) {
    if (a == b) return false;
    auto c = take();
    pqxx::work w(*c);
    bool added = false;
    // The insert stands left of || so that it runs for both directions; with `added` first, a
    // successful first insert would skip the second. If only one direction existed, the missing
    // one is added and the result is true; if both did, it is false.
    for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}})
        added = w.exec_prepared("befriend", x, y).affected_rows() > 0 || added;
    w.commit();
    return added;
}

// The password hash is left empty in these entries, since the statement does not select it.
std::vector<social_user> postgres_storage::social_friends(int64_t user_id) {
    auto c = take();
    pqxx::nontransaction t(*c);
    std::vector<social_user> out;
    for (const auto& row : t.exec_prepared("social_friends", user_id))
        out.push_back({row[0].as<int64_t>(), row[1].as<std::string>(), {}});
    return out;
}

// Friends whose social account has no player linked to it are left out by the join.
std::vector<player> postgres_storage::friend_players(int64_t user_id) {
    auto c = take();
    pqxx::nontransaction t(*c);
    std::vector<player> out;
    for (const auto& row : t.exec_prepared("friend_players", user_id)) out.push_back(read_player(row));
    return out;
}

std::vector<player_listing> postgres_storage::list_players(int64_t limit) {
    std::vector<player_listing> out;
    {
        auto c = take();
        pqxx::nontransaction t(*c);
        for (const auto& row : t.exec_prepared("list_players", limit))
            out.push_back({read_player(row), row[6].as<std::string>(), {}});
    }
    // Runs after the block above has returned its connection, since statistics_of takes one
    // itself; otherwise each call would need a second. It costs one query per listed player, and
    // the statistics may be slightly newer than the listing.
    for (auto& l : out) l.statistics = statistics_of(l.who.id);
    return out;
}

}  // namespace titlebackend
