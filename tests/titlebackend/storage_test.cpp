/*
 * Exercises the SQLite storage directly, without the HTTP server: upgrading an old file, refusing
 * one that is too new, and many threads writing at once. Each test works in its own temporary
 * directory and removes it at the end. The schema tests close the store, alter or inspect the file
 * through a separate connection, and open it again, since the version is dealt with on opening.
 * The write test keeps one store open and compares what its callback reported with what it holds.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "backend_fixture.h"
#include "titlebackend/sqlite_storage.h"

namespace testing_backend {
namespace {

// Runs one or more statements on a connection of its own. A failed ASSERT returns from this helper
// only, so the calling test carries on with the failure recorded.
void exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

int count_rows(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

TEST(sqlite_schema, an_older_database_is_brought_up_to_date_and_keeps_its_data) {
    std::string dir = make_temp_dir(), path = dir + "/backend.sqlite";
    {
        // The inner block closes the store before the file is altered behind its back.
        titlebackend::sqlite_storage store(path);
        bool created = false;
        auto p = store.find_or_create_by_custom_id("d", [] { return std::string("AAAA000000000001"); }, 1, created);
        store.update_statistics(p.id, {{"Score", 5}}, [](const titlebackend::statistic&) {}, 0);
    }
    // What the first schema looked like: the statistics ordered by value in SQL.
    exec(path, "DROP INDEX statistics_by_name; CREATE INDEX statistics_rank ON statistics(name, value DESC, seq);"
               "DROP INDEX sessions_by_player; ALTER TABLE sessions DROP COLUMN issued;"
               "DROP INDEX social_tokens_by_user; ALTER TABLE social_tokens DROP COLUMN issued; PRAGMA user_version=1;");
    {
        titlebackend::sqlite_storage store(path);
        // This is the version found on opening, not the one the file has now; the count_rows check
        // after the block reads the upgraded number.
        EXPECT_EQ(store.opened_schema_version(), 1);
        auto p = store.player_by_custom_id("d");
        ASSERT_TRUE(p);
        ASSERT_EQ(store.statistics_of(p->id).size(), 1u);
        EXPECT_EQ(store.statistics_of(p->id)[0].value, 5);
    }
    EXPECT_EQ(count_rows(path, "PRAGMA user_version"), titlebackend::sqlite_storage::schema_version);
    // The upgrade has to drop the old index as well as build the new ones.
    EXPECT_EQ(count_rows(path, "SELECT count(*) FROM sqlite_master WHERE name = 'statistics_rank'"), 0);
    EXPECT_EQ(count_rows(path, "SELECT count(*) FROM sqlite_master WHERE name = 'statistics_by_name'"), 1);
    EXPECT_EQ(count_rows(path, "SELECT count(*) FROM sqlite_master WHERE name = 'sessions_by_player'"), 1);
    std::filesystem::remove_all(dir);
}

TEST(sqlite_schema, a_database_newer_than_the_program_is_refused_untouched) {
    std::string dir = make_temp_dir(), path = dir + "/backend.sqlite";
    { titlebackend::sqlite_storage store(path); }
    // The file is complete and closed by now, so the version number is the only thing wrong with
    // it. 99 must stay above schema_version for this test to mean anything.
    exec(path, "PRAGMA user_version=99;");
    EXPECT_THROW(titlebackend::sqlite_storage store(path), std::runtime_error);
    EXPECT_EQ(count_rows(path, "PRAGMA user_version"), 99);
    std::filesystem::remove_all(dir);
}

// Writes that arrive together commit together; one refused among them must leave only its own
// changes out, and every accepted change must be reported once, in the order of its sequence.
TEST(sqlite_writes, a_refused_write_among_concurrent_ones_changes_nothing_and_spares_the_others) {
    std::string dir = make_temp_dir(), path = dir + "/backend.sqlite";
    titlebackend::sqlite_storage store(path);
    constexpr int players = 6, threads = 8, writes = 60;
    std::vector<titlebackend::seed_player> seeds;
    for (int i = 0; i < players; ++i)
        seeds.push_back({"P" + std::to_string(1000 + i), "w" + std::to_string(i), {}, {}});
    store.seed(seeds, 1);
    auto ids = store.list_players(players);

    struct report {
        int64_t player;
        titlebackend::statistic st;
    };
    std::mutex reports_mutex;
    std::vector<report> reports;  // in the order the changes were reported
    // Atomic because all the threads count here. wrong counts writes whose outcome, accepted or
    // refused, was not the expected one.
    std::atomic<int> refused{0}, wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Seeds 1 to 8 make each thread's choices the same on every run; how the threads
            // interleave still varies.
            std::mt19937 rng(static_cast<unsigned>(t) + 1);
            for (int i = 0; i < writes; ++i) {
                int64_t player = ids[rng() % players].who.id;
                // A refused write brings four new names to a player allowed three; an accepted one
                // changes two known names.
                bool over = rng() % 3 == 0;
                std::vector<titlebackend::statistic_update> u;
                // Thread 2 would send x2_0 to x2_3. Four names break the limit of 3 even for a
                // player with none, while "a" and "b" fit as long as refused writes leave nothing
                // behind, so each outcome is known beforehand.
                if (over) {
                    for (int k = 0; k < 4; ++k)
                        u.push_back({"x" + std::to_string(t) + "_" + std::to_string(k), 1});
                } else {
                    u = {{"a", static_cast<int32_t>(rng() % 5)}, {"b", static_cast<int32_t>(rng() % 5)}};
                }
                try {
                    store.update_statistics(
                        player, u,
                        [&](const titlebackend::statistic& st) {
                            // The lock protects the vector but does not order the callers; rising
                            // sequences in it depend on the store making its callbacks in order.
                            std::lock_guard<std::mutex> lock(reports_mutex);
                            reports.push_back({player, st});
                        },
                        3);
                    if (over) ++wrong;
                } catch (const titlebackend::statistic_limit_reached&) {
                    ++refused;
                    if (!over) ++wrong;
                }
            }
        });
    for (auto& t : pool) t.join();
    EXPECT_EQ(wrong, 0);
    // Without at least one refusal the run would prove nothing about refused writes.
    EXPECT_GT(refused, 0);

    // Reported once each, in rising sequence, and the last report of a name is what storage holds.
    std::set<int64_t> seqs;
    std::map<std::pair<int64_t, std::string>, titlebackend::statistic> last;
    for (size_t i = 0; i < reports.size(); ++i) {
        // insert gives false in second when the number is already in the set, which catches a
        // change reported twice.
        EXPECT_TRUE(seqs.insert(reports[i].st.seq).second) << "sequence " << reports[i].st.seq << " twice";
        if (i > 0) {
            EXPECT_GT(reports[i].st.seq, reports[i - 1].st.seq);
        }
        EXPECT_TRUE(reports[i].st.name == "a" || reports[i].st.name == "b") << reports[i].st.name;
        // Later reports overwrite earlier ones, leaving the newest for each player and name.
        last[{reports[i].player, reports[i].st.name}] = reports[i].st;
    }
    size_t stored = 0;
    for (const auto& l : ids) {
        for (const auto& st : store.statistics_of(l.who.id)) {
            ++stored;
            ASSERT_TRUE(st.name == "a" || st.name == "b") << "a refused write left " << st.name;
            auto it = last.find({l.who.id, st.name});
            ASSERT_NE(it, last.end());
            EXPECT_EQ(st.value, it->second.value);
            EXPECT_EQ(st.seq, it->second.seq);
        }
    }
    // The loop showed that each stored row was reported; equal counts show the reverse, that no
    // reported name is missing from storage.
    EXPECT_EQ(stored, last.size());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace testing_backend
