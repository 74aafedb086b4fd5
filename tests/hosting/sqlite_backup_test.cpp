// The SQLite backup and restore scripts of docs/hosting, run as an operator runs them against the
// real server program: a backup taken while players write is a consistent snapshot holding every
// update acknowledged before it began, and a restore over a database whose log still holds newer
// commits brings back exactly the backup.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>

#include "backend_process.h"
#include "hosting_test_paths.h"
#include "titlebackend/server.h"

namespace testing_hosting {
namespace {

using testing_support::run_command;

// Score of the player with `custom_id` in the database file at `path`, read the way any SQLite
// reader would (its -wal included); nullopt when the player or the statistic is not there.
std::optional<int> stored_score(const std::string& path, const std::string& custom_id) {
    sqlite3* db = nullptr;
    std::optional<int> found;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        const char* sql =
            "SELECT s.value FROM statistics s JOIN players p ON p.id = s.player_id "
            "WHERE p.custom_id = ? AND s.name = 'Score'";
        if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(q, 1, custom_id.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(q) == SQLITE_ROW) found = sqlite3_column_int(q, 0);
        }
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return found;
}

std::string integrity(const std::string& path) {
    std::string out;
    run_command({"sqlite3", path, "PRAGMA integrity_check"}, &out);
    return out;
}

// A player who keeps saving a rising score on its own thread, remembering the last acknowledged.
class writer {
  public:
    writer(int port, const std::string& custom_id) : client_("127.0.0.1", port) {
        client_.set_keep_alive(true);
        ticket_ = login(client_, custom_id);
    }
    ~writer() { stop(); }
    bool logged_in() const { return !ticket_.empty(); }
    void start() {
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_) {
                int next = acknowledged_ + 1;
                if (!update_score(client_, ticket_, next)) return;
                acknowledged_ = next;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int acknowledged() const { return acknowledged_; }
    // Blocks until `more` further updates have been acknowledged.
    bool wait_for_more(int more) {
        int target = acknowledged_ + more;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (acknowledged_ < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return acknowledged_ >= target;
    }

  private:
    httplib::Client client_;
    std::string ticket_;
    std::atomic<int> acknowledged_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const std::string backup_script = (hosting_dir() / "torvane-backup-sqlite").string();
const std::string restore_script = (hosting_dir() / "torvane-restore-sqlite").string();

TEST(sqlite_backup, taken_while_players_write_it_holds_every_update_acknowledged_before_it) {
    temp_dir dir;
    std::string data = dir / "data";
    backend_process node({"--data-dir", data, "--rate-limit", "0"}, dir / "server.log");
    ASSERT_TRUE(node.wait_ready());
    writer w(node.port(), "saver");
    ASSERT_TRUE(w.logged_in());
    w.start();
    ASSERT_TRUE(w.wait_for_more(50));

    std::string db = titlebackend::database_path(data);
    // The server keeps recent commits in the log until a checkpoint: the main file alone is no backup.
    std::filesystem::copy_file(db, dir / "plain-copy.sqlite");
    int before = w.acknowledged();
    EXPECT_NE(stored_score(dir / "plain-copy.sqlite", "saver"), std::optional<int>(before))
        << "the main file alone already held the latest update; the WAL case is not being shown";

    std::string out;
    ASSERT_EQ(run_command({backup_script, db, dir / "backups", "14"}, &out), 0) << out;
    int after = w.acknowledged();
    ASSERT_TRUE(w.wait_for_more(20)) << "the server stopped answering during the backup";
    w.stop();

    std::string made = out.substr(0, out.find('\n'));
    ASSERT_TRUE(std::filesystem::exists(made)) << out;
    EXPECT_EQ(integrity(made), "ok\n");
    auto kept = stored_score(made, "saver");
    ASSERT_TRUE(kept);
    EXPECT_GE(*kept, before);
    EXPECT_LE(*kept, after + 1);  // one more may have been committed before its answer arrived
    // Nothing half-written is left beside it, and only the owner may read it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "backups")) {
        ++files;
        EXPECT_EQ(e.status().permissions() & std::filesystem::perms::others_read,
                  std::filesystem::perms::none);
    }
    EXPECT_EQ(files, 1);
}

TEST(sqlite_backup, a_restore_over_a_killed_servers_log_brings_back_exactly_the_backup) {
    temp_dir dir;
    std::string data = dir / "data";
    std::string db = titlebackend::database_path(data);
    int backed_up = 0, latest = 0;
    std::string made;
    {
        backend_process node({"--data-dir", data, "--rate-limit", "0"}, dir / "server.log");
        ASSERT_TRUE(node.wait_ready());
        writer w(node.port(), "saver");
        ASSERT_TRUE(w.logged_in());
        w.start();
        ASSERT_TRUE(w.wait_for_more(30));
        w.stop();
        backed_up = w.acknowledged();
        std::string out;
        ASSERT_EQ(run_command({backup_script, db, dir / "backups"}, &out), 0) << out;
        made = out.substr(0, out.find('\n'));
        // Newer commits that only the log holds, then the server dies without a checkpoint.
        w.start();
        ASSERT_TRUE(w.wait_for_more(30));
        w.stop();
        latest = w.acknowledged();
        node.process().signal(SIGKILL);
        ASSERT_TRUE(node.process().wait_for(std::chrono::seconds(10)));
    }
    ASSERT_TRUE(std::filesystem::exists(db + "-wal"));
    ASSERT_GT(std::filesystem::file_size(db + "-wal"), 0u);

    std::string out;
    ASSERT_EQ(run_command({restore_script, made, db}, &out), 0) << out;
    EXPECT_FALSE(std::filesystem::exists(db + "-wal"));
    EXPECT_EQ(integrity(db), "ok\n");
    EXPECT_EQ(stored_score(db, "saver"), std::optional<int>(backed_up));
    // The replaced database is kept whole, with its log: nothing is lost by restoring.
    EXPECT_EQ(stored_score(db + ".before-restore", "saver"), std::optional<int>(latest));

    // The server starts on the restored file and serves the backup's state.
    backend_process node({"--data-dir", data, "--rate-limit", "0"}, dir / "server2.log");
    ASSERT_TRUE(node.wait_ready());
    httplib::Client c("127.0.0.1", node.port());
    json body{{"TitleId", "torvane"},
              {"CustomId", "saver"},
              {"InfoRequestParameters", {{"GetPlayerStatistics", true}}}};
    auto r = c.Post("/Client/LoginWithCustomID", body.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    auto stats = json::parse(r->body)["data"]["InfoResultPayload"]["PlayerStatistics"];
    ASSERT_EQ(stats.size(), 1u) << stats;
    EXPECT_EQ(stats[0]["Value"], backed_up);
    node.process().stop();
    EXPECT_EQ(integrity(db), "ok\n");
}

TEST(sqlite_backup, the_restore_refuses_a_damaged_backup_and_leaves_the_database_alone) {
    temp_dir dir;
    std::string data = dir / "data";
    std::string db = titlebackend::database_path(data);
    {
        backend_process node({"--data-dir", data}, dir / "server.log");
        ASSERT_TRUE(node.wait_ready());
        httplib::Client c("127.0.0.1", node.port());
        ASSERT_FALSE(login(c, "someone").empty());
        node.process().stop();
    }
    std::string damaged = dir / "damaged.sqlite";
    std::filesystem::copy_file(db, damaged);
    {
        // Every page after the first (the schema) is scribbled over.
        auto size = std::filesystem::file_size(damaged);
        ASSERT_GT(size, 8192u);
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);
        std::string junk(size - 4096, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    auto before = read_text(db);
    std::string out;
    EXPECT_NE(run_command({restore_script, damaged, db}, &out), 0) << out;
    EXPECT_EQ(read_text(db), before);
    EXPECT_FALSE(std::filesystem::exists(db + ".before-restore"));
}

}  // namespace
}  // namespace testing_hosting
