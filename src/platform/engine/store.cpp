/*
 * Keeps typed values in a map for the caller and copies each change to an SQLite table from a
 * second thread. The constructor opens the file, loads its rows into the map and then starts the
 * writer. A setter changes the map first and then queues an op, whose ticket is the running count
 * of ops. The writer commits the whole queue as one transaction and raises durable_ to the last
 * ticket it took, which written and flush compare against. The mutex guards the queue, counters
 * and flags but not the map, so getters and setters belong on one thread.
 */
#include "engine/store.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace engine {

namespace {
// How long the writer waits for more writes before it commits a batch.
constexpr auto batch_window = std::chrono::milliseconds(15);

bool exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "store: %s: %s\n", sql, err ? err : "?");
        // err is still null when SQLite gave no message; sqlite3_free accepts that.
        sqlite3_free(err);
        return false;
    }
    return true;
}

// Whether SQLite's answer says the file is not (or no longer) a sound database, as opposed to one
// that is busy, locked or out of reach: only a damaged file is set aside.
bool damaged(int code) {
    // Extended result codes carry the primary code in their low byte: 267 & 0xff gives 11, which
    // is SQLITE_CORRUPT.
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// The file's own check of its pages; "ok" when sound.
bool sound(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK) return false;
    bool ok = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) &&
              std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
    sqlite3_finalize(st);
    return ok;
}

}  // namespace

store::open_outcome store::open() {
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) {
        // sqlite3_open normally hands back a handle even when it fails, so the message and the
        // code are read from it before it is closed.
        std::fprintf(stderr, "store: cannot open %s: %s\n", path_.c_str(), sqlite3_errmsg(db_));
        int code = sqlite3_errcode(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        return damaged(code) ? open_outcome::damaged : open_outcome::failed;
    }
    // Lets a statement wait up to two seconds for another connection's lock before it fails as
    // busy.
    sqlite3_busy_timeout(db_, 2000);
    // WAL with synchronous=NORMAL keeps every committed batch across a killed process.
    bool ok = exec(db_, "PRAGMA journal_mode=WAL") && exec(db_, "PRAGMA synchronous=NORMAL") &&
              exec(db_,
                   "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, "
                   "ival INTEGER, fval REAL, sval TEXT)");
    open_outcome outcome = open_outcome::open;
    // The chain above stops at its first failing statement, so the error code still belongs to
    // that one. Garbage usually gets past sqlite3_open, which hardly reads the file, and shows up
    // here.
    if (!ok)
        outcome = damaged(sqlite3_errcode(db_)) ? open_outcome::damaged : open_outcome::failed;
    else if (!sound(db_))
        outcome = open_outcome::damaged;
    // db_ stays non-null only on success; enqueue and the destructor tell by it whether there is a
    // file.
    if (outcome != open_outcome::open) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    return outcome;
}

// Expects db_ to be closed already, as open leaves it after any outcome but success. On false the
// file is still in place and the constructor gives up on it for this run.
bool store::set_aside() {
    namespace fs = std::filesystem;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t);
    std::string aside = path_ + ".damaged-" + stamp;
    std::error_code ec;
    // Two files set aside within the same second would share a name, so the second one ends in
    // "-2" and the next in "-3".
    for (int n = 2; fs::exists(aside, ec); ++n) aside = path_ + ".damaged-" + stamp + "-" + std::to_string(n);
    fs::rename(path_, aside, ec);
    if (ec) {
        std::fprintf(stderr, "store: cannot set the damaged %s aside: %s\n", path_.c_str(), ec.message().c_str());
        return false;
    }
    // The journal files go with it: they belong to that file, not to the new one.
    for (const char* part : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (fs::exists(path_ + part, ignored)) fs::rename(path_ + part, aside + part, ignored);
    }
    std::fprintf(stderr, "store: %s was damaged; kept as %s, a new store begins\n", path_.c_str(), aside.c_str());
    set_aside_ = aside;
    return true;
}

// With an empty data_dir, db_ stays null and healthy_ stays true, so writes count as durable at
// once. When the file cannot be used db_ is null too, but healthy_ is false and both written and
// flush return false.
store::store(const std::string& data_dir) {
    if (data_dir.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    path_ = (std::filesystem::path(data_dir) / "store.sqlite").string();
    open_outcome outcome = open();
    // A damaged file is kept for whoever wants to look into it, and the store starts again beside it,
    // rather than running from memory at every start while the file stays unreadable.
    if (outcome == open_outcome::damaged && set_aside()) outcome = open();
    if (outcome != open_outcome::open) {
        healthy_ = false;
        return;
    }
    // Loading needs no lock because the writer does not exist yet. The thread starts last, as it
    // uses db_ from its first lines.
    load();
    thread_ = std::thread([this] { writer(); });
}

// The writer leaves its loop only once the queue is empty, so the join also waits for writes still
// pending. db_ is closed after that, when the writer has finalized its statements; sqlite3_close
// refuses a connection that still has some.
store::~store() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> l(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    if (db_) sqlite3_close(db_);
}

void store::load() {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT key, kind, ival, fval, sval FROM kv", -1, &st, nullptr) != SQLITE_OK) return;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string k = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // kind is the index of the alternative in the value variant, as the writer stores it: 0
        // for int, 1 for float, 2 for string. Reordering the variant would make existing files
        // load with the wrong types.
        switch (sqlite3_column_int(st, 1)) {
            case 0: values_[k] = static_cast<int>(sqlite3_column_int64(st, 2)); break;
            case 1: values_[k] = static_cast<float>(sqlite3_column_double(st, 3)); break;
            default: {
                auto* t = sqlite3_column_text(st, 4);
                values_[k] = std::string(t ? reinterpret_cast<const char*>(t) : "");
            }
        }
    }
    sqlite3_finalize(st);
}

// Nothing is converted between types: after set_int("a", 3), get_float("a", 1.5f) returns the
// fallback 1.5.
int store::get_int(const std::string& key, int fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto* v = std::get_if<int>(&it->second)) return *v;
    return fallback;
}

float store::get_float(const std::string& key, float fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto* v = std::get_if<float>(&it->second)) return *v;
    return fallback;
}

std::string store::get_string(const std::string& key, const std::string& fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto* v = std::get_if<std::string>(&it->second)) return *v;
    return fallback;
}

// Ignores the type, so a getter of another type can still return its fallback for a key found
// here.
bool store::has_key(const std::string& key) const { return values_.count(key) != 0; }

// The map changes before the op is queued, so a read right after sees the new value whether or not
// the file has it.
uint64_t store::set_int(const std::string& key, int v) {
    values_[key] = v;
    return enqueue({op::set, key, v});
}
uint64_t store::set_float(const std::string& key, float v) {
    values_[key] = v;
    return enqueue({op::set, key, v});
}
uint64_t store::set_string(const std::string& key, const std::string& v) {
    values_[key] = v;
    return enqueue({op::set, key, v});
}
// The op is queued even when the key is not in the map. Its 0 only fills the field; the writer
// does not read the value of an erase or a clear.
uint64_t store::delete_key(const std::string& key) {
    values_.erase(key);
    return enqueue({op::erase, key, 0});
}
uint64_t store::delete_all() {
    values_.clear();
    return enqueue({op::clear, "", 0});
}

// The ticket is queued_ after the increment, so the first write gets 1. Without a file durable_ is
// kept level with queued_, which leaves flush nothing to wait for.
uint64_t store::enqueue(op o) {
    std::lock_guard<std::mutex> l(m_);
    ++queued_;
    if (!db_) {
        durable_ = queued_;
        return queued_;
    }
    pending_.push_back(std::move(o));
    cv_.notify_one();
    return queued_;
}

// healthy_ is never set back to true, so after one failed batch this returns false for each
// ticket.
bool store::written(uint64_t ticket) const {
    std::lock_guard<std::mutex> l(m_);
    return healthy_ && durable_ >= ticket;
}

bool store::healthy() const {
    std::lock_guard<std::mutex> l(m_);
    return healthy_;
}

// Waits for the tickets handed out before the call; later writes do not prolong it.
// flush_requested_ cuts the writer's batch window short.
bool store::flush() {
    std::unique_lock<std::mutex> l(m_);
    uint64_t target = queued_;
    flush_requested_ = true;
    cv_.notify_one();
    done_cv_.wait(l, [&] { return durable_ >= target || !thread_.joinable(); });
    return healthy_;
}

void store::writer() {
    sqlite3_stmt *put = nullptr, *del = nullptr;
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv (key, kind, ival, fval, sval) VALUES (?, ?, ?, ?, ?)", -1,
                       &put, nullptr);
    sqlite3_prepare_v2(db_, "DELETE FROM kv WHERE key = ?", -1, &del, nullptr);
    std::vector<op> batch;
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        // The window below starts when the writer wakes and is not extended by further writes:
        // with 15 ms, writes at 0 and 10 ms share a batch and one at 20 ms goes into the next.
        cv_.wait(l, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty() && stopping_) break;
        // Let a burst of writes gather into one transaction.
        if (!stopping_ && !flush_requested_)
            cv_.wait_for(l, batch_window, [&] { return stopping_ || flush_requested_; });
        flush_requested_ = false;
        // batch is empty here, so the swap also empties the queue. upto is read under the same
        // lock: if tickets 5 to 7 are taken it is 7, and ticket 8, queued during the commit, stays
        // for the next round.
        batch.swap(pending_);
        uint64_t upto = queued_;
        // The disk work runs unlocked, so setters can go on queueing meanwhile.
        l.unlock();

        bool ok = exec(db_, "BEGIN");
        // Ops run in the order they were queued, so the last write to a key wins. The first
        // failure skips the rest, and the whole batch is rolled back.
        for (auto& o : batch) {
            if (!ok) break;
            if (o.k == op::clear) {
                ok = exec(db_, "DELETE FROM kv");
            } else if (o.k == op::erase) {
                sqlite3_bind_text(del, 1, o.key.c_str(), -1, SQLITE_TRANSIENT);
                ok = sqlite3_step(del) == SQLITE_DONE;
                sqlite3_reset(del);
            } else {
                sqlite3_bind_text(put, 1, o.key.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(put, 2, static_cast<int>(o.v.index()));
                // Bindings outlive sqlite3_reset; without these nulls a number or text from the
                // previous op would end up in this row.
                sqlite3_bind_null(put, 3);
                sqlite3_bind_null(put, 4);
                sqlite3_bind_null(put, 5);
                if (auto* i = std::get_if<int>(&o.v)) sqlite3_bind_int64(put, 3, *i);
                if (auto* f = std::get_if<float>(&o.v)) sqlite3_bind_double(put, 4, *f);
                if (auto* s = std::get_if<std::string>(&o.v)) sqlite3_bind_text(put, 5, s->c_str(), -1, SQLITE_TRANSIENT);
                ok = sqlite3_step(put) == SQLITE_DONE;
                sqlite3_reset(put);
            }
        }
        ok = ok && exec(db_, "COMMIT");
        if (!ok) {
            exec(db_, "ROLLBACK");
            std::fprintf(stderr, "store: a batch of %zu writes failed: %s\n", batch.size(), sqlite3_errmsg(db_));
        }
        batch.clear();
        l.lock();
        if (!ok) healthy_ = false;
        // A failed batch releases the waiters too, but `written` and `flush` then report the failure;
        // the values stay in memory for this run.
        durable_ = upto;
        done_cv_.notify_all();
    }
    l.unlock();
    sqlite3_finalize(put);
    sqlite3_finalize(del);
}

}  // namespace engine
