#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "backend_fixture.h"
#include "titlebackend/sqlite_storage.h"

namespace testing_backend {
namespace {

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
        titlebackend::sqlite_storage store(path);
        bool created = false;
        auto p = store.find_or_create_by_custom_id("d", [] { return std::string("AAAA000000000001"); }, 1, created);
        store.update_statistics(p.id, {{"Score", 5}}, [](const titlebackend::statistic&) {}, 0);
    }
    // What the first schema looked like: the statistics ordered by value in SQL.
    exec(path, "DROP INDEX statistics_by_name; CREATE INDEX statistics_rank ON statistics(name, value DESC, seq);"
               "PRAGMA user_version=1;");
    {
        titlebackend::sqlite_storage store(path);
        EXPECT_EQ(store.opened_schema_version(), 1);
        auto p = store.player_by_custom_id("d");
        ASSERT_TRUE(p);
        ASSERT_EQ(store.statistics_of(p->id).size(), 1u);
        EXPECT_EQ(store.statistics_of(p->id)[0].value, 5);
    }
    EXPECT_EQ(count_rows(path, "PRAGMA user_version"), titlebackend::sqlite_storage::schema_version);
    EXPECT_EQ(count_rows(path, "SELECT count(*) FROM sqlite_master WHERE name = 'statistics_rank'"), 0);
    EXPECT_EQ(count_rows(path, "SELECT count(*) FROM sqlite_master WHERE name = 'statistics_by_name'"), 1);
    std::filesystem::remove_all(dir);
}

TEST(sqlite_schema, a_database_newer_than_the_program_is_refused_untouched) {
    std::string dir = make_temp_dir(), path = dir + "/backend.sqlite";
    { titlebackend::sqlite_storage store(path); }
    exec(path, "PRAGMA user_version=99;");
    EXPECT_THROW(titlebackend::sqlite_storage store(path), std::runtime_error);
    EXPECT_EQ(count_rows(path, "PRAGMA user_version"), 99);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace testing_backend
