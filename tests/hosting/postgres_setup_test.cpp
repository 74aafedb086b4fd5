// The PostgreSQL set-up of docs/hosting run as written on a real server: the nodes' role reads and
// writes rows and nothing else, schema steps need the owner's role, and the password reaches the
// node through a pass file rather than its command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backend_process.h"
#include "hosting_test_paths.h"
#include "postgres_server.h"
#include "titlebackend/postgres_storage.h"

namespace testing_hosting {
namespace {

using testing_backend::postgres_server;
using testing_support::run_command;

// Swaps the login inside the connection string and leaves the rest alone, so the text
// "user=postgres" must appear in it as spelled here; "user=postgres" with role torvane_app becomes
// "user=torvane_app".
std::string as_role(const std::string& url, const std::string& role) {
    return replace_all(url, "user=postgres", "user=" + role);
}

// psql connects to the postgres database and gets the target's name as the variable db. Without
// ON_ERROR_STOP it would carry on after a failed statement and still exit 0, and the callers'
// checks of the exit code would prove nothing. -X keeps a personal psqlrc from changing the run.
int run_setup(const std::string& database, std::string* out) {
    return run_command(
        {"psql", postgres_server::shared().url("postgres"), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v",
         "db=" + database, "-f", (hosting_dir() / "postgresql-setup.sql").string()},
        out);
}

TEST(postgres_setup, the_nodes_role_serves_players_and_cannot_touch_the_schema) {
    auto& pg = postgres_server::shared();
    std::string out;
    ASSERT_EQ(run_setup("hosting_roles", &out), 0) << out;
    // This run meets the roles and the database the first one left; a statement that fails because
    // they exist would end psql with a nonzero code.
    ASSERT_EQ(run_setup("hosting_roles", &out), 0) << "a second run must change nothing: " << out;
    std::string base = pg.url("hosting_roles");
    std::string app = as_role(base, "torvane_app"), owner = as_role(base, "torvane_owner");

    // A fresh database: the nodes' role may not run the first schema step; the owner's may.
    EXPECT_EQ(run_command({TORVANE_SERVER_PROGRAM, "schema", "upgrade", "--database", app}, &out), 1) << out;
    // Exit code 1 alone could come from a failed connection; the text ties it to missing rights.
    EXPECT_NE(out.find("permission denied"), std::string::npos) << out;
    ASSERT_EQ(run_command({TORVANE_SERVER_PROGRAM, "schema", "upgrade", "--database", owner}, &out), 0)
        << out;
    // "was 0" also shows that the refused attempt above left no schema version behind.
    EXPECT_NE(out.find("schema version " + std::to_string(titlebackend::postgres_storage::schema_version) +
                       " (was 0)"),
              std::string::npos)
        << out;
    // The role that was refused before now gets 0, because no step is left to run.
    ASSERT_EQ(run_command({TORVANE_SERVER_PROGRAM, "schema", "upgrade", "--database", app}, &out), 0) << out;
    EXPECT_NE(out.find("(up to date)"), std::string::npos) << out;

    temp_dir dir;
    backend_process node({"--database", app, "--rate-limit", "0"}, dir / "node.log");
    ASSERT_TRUE(node.wait_ready()) << read_text(dir / "node.log");
    httplib::Client c("127.0.0.1", node.port());
    std::string ticket = login(c, "roles-player");
    ASSERT_FALSE(ticket.empty());
    EXPECT_TRUE(update_score(c, ticket, 42));

    // A direct connection under the node's role, so the refusals below come from PostgreSQL and
    // not from the server program.
    pqxx::connection as_app(app);
    {
        // The inner block ends this transaction before the loop opens its own; a pqxx connection
        // carries one at a time.
        pqxx::work w(as_app);
        EXPECT_EQ(w.exec1("SELECT count(*) FROM players")[0].as<int>(), 1);
    }
    for (const char* sql :
         {"DROP TABLE players", "CREATE TABLE intruder(a INTEGER)",
          "ALTER TABLE players ADD COLUMN x INTEGER", "TRUNCATE statistics", "CREATE SCHEMA elsewhere"}) {
        // Each statement needs a fresh transaction. After one error PostgreSQL rejects whatever
        // follows in the same transaction, so a shared one would make the later statements throw
        // even if the role were allowed to run them.
        pqxx::work w(as_app);
        EXPECT_THROW(w.exec(sql), pqxx::sql_error) << sql;
    }
    // A role the set-up did not name cannot even connect.
    {
        pqxx::connection admin(pg.url("postgres"));
        // Roles belong to the whole cluster and may outlive a run, hence the existence test. A
        // nontransaction commits at once, so the role is there for the connection attempt below.
        pqxx::nontransaction n(admin);
        n.exec(
            "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'stranger') THEN "
            "CREATE ROLE stranger LOGIN; END IF; END $$");
    }
    EXPECT_THROW(pqxx::connection(as_role(base, "stranger")), pqxx::broken_connection);
}

// First shows that the password is demanded, then that the pass file alone supplies it, and last
// that neither the command line nor the log reveals it.
TEST(postgres_setup, the_password_comes_from_a_pass_file_not_the_command_line) {
    auto& pg = postgres_server::shared();
    std::string out;
    ASSERT_EQ(run_setup("hosting_secret", &out), 0) << out;
    std::string base = pg.url("hosting_secret");
    ASSERT_EQ(run_command(
                  {TORVANE_SERVER_PROGRAM, "schema", "upgrade", "--database", as_role(base, "torvane_owner")},
                  &out),
              0)
        << out;
    const std::string secret = "s3cret-Only-In-The-File";
    {
        // The test's cluster trusts every local login; the nodes' role is made to give its password.
        pqxx::connection admin(pg.url("postgres"));
        pqxx::nontransaction n(admin);
        n.exec("ALTER ROLE torvane_app PASSWORD " + n.quote(secret));
        std::string hba = n.exec1("SHOW hba_file")[0].as<std::string>();
        std::string rules = read_text(hba);
        // The first matching line of the file decides, so the rule must stand before the general
        // ones. It names one database and one role, which leaves the other tests' logins as they
        // were; the search avoids adding it twice.
        if (rules.find("hosting_secret torvane_app scram-sha-256") == std::string::npos)
            write_text(hba, "local hosting_secret torvane_app scram-sha-256\n" + rules);
        n.exec("SELECT pg_reload_conf()");
    }
    // pg_reload_conf only signals the server and returns before the new rules are in force.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string app = as_role(base, "torvane_app");

    temp_dir dir;
    // Without this refusal, the later success would not show that the pass file was used.
    EXPECT_EQ(run_command({TORVANE_SERVER_PROGRAM, "schema", "upgrade", "--database", app}, &out), 1)
        << "the node got in without its password: " << out;

    std::string passfile = dir / "pgpass";
    // The fields are host, port, database, user and password, with the first two matching
    // anything. A colon or backslash in the password would need escaping.
    write_text(passfile, "*:*:hosting_secret:torvane_app:" + secret + "\n");
    // libpq ignores a pass file that group or others can access.
    chmod(passfile.c_str(), 0600);
    testing_support::child_options o;
    o.output = dir / "node.log";
    o.env = {"PGPASSFILE=" + passfile};
    int port = free_port();
    std::vector<std::string> argv = {TORVANE_SERVER_PROGRAM, "--rooms-port", "0", "--http-port",
                                     std::to_string(port),   "--database",   app};
    testing_support::child_process node(argv, o);
    ASSERT_TRUE(wait_until_answering(port, std::chrono::seconds(30))) << read_text(dir / "node.log");
    httplib::Client c("127.0.0.1", port);
    EXPECT_FALSE(login(c, "secret-player").empty());
    // What `ps` shows of the node: its command line, which holds no password.
    std::string cmdline = read_text("/proc/" + std::to_string(node.pid()) + "/cmdline");
    // Checked before the stop, since the /proc entry goes away with the process.
    EXPECT_EQ(cmdline.find(secret), std::string::npos);
    node.stop();
    EXPECT_EQ(read_text(dir / "node.log").find(secret), std::string::npos) << "the password was logged";
}

// The score tells the states apart: 7 is dumped, 8 is written afterwards, the restored database
// must answer 7, and 9 then proves it accepts writes.
TEST(postgres_setup, a_dump_restored_as_the_guide_says_serves_the_dumped_state) {
    auto& pg = postgres_server::shared();
    std::string out;
    ASSERT_EQ(run_setup("hosting_dump", &out), 0) << out;
    std::string base = pg.url("hosting_dump");
    std::string app = as_role(base, "torvane_app");
    ASSERT_EQ(run_command(
                  {TORVANE_SERVER_PROGRAM, "schema", "upgrade", "--database", as_role(base, "torvane_owner")},
                  &out),
              0)
        << out;
    temp_dir dir;
    std::string dump = dir / "torvane.dump";
    {
        backend_process node({"--database", app, "--rate-limit", "0"}, dir / "node.log");
        ASSERT_TRUE(node.wait_ready());
        httplib::Client c("127.0.0.1", node.port());
        std::string ticket = login(c, "dumped");
        ASSERT_TRUE(update_score(c, ticket, 7));
        // Taken while the node serves.
        ASSERT_EQ(run_command({"sh", "-c", "pg_dump -Fc -d \"$0\" > \"$1\"", base, dump}, &out), 0) << out;
        ASSERT_TRUE(update_score(c, ticket, 8));
        // PostgreSQL will not rename a database that has sessions open, so the node must be gone
        // first.
        node.process().stop();
    }
    pqxx::connection admin(pg.url("postgres"));
    {
        pqxx::nontransaction n(admin);
        // Frees the name: --create makes the database under the name stored in the dump, and -d
        // only says where to connect first.
        n.exec("ALTER DATABASE hosting_dump RENAME TO hosting_dump_before_restore");
    }
    ASSERT_EQ(
        run_command({"sh", "-c", "pg_restore --create -d \"$0\" < \"$1\"", pg.url("postgres"), dump}, &out),
        0)
        << out;

    // The nodes' role comes back with its rights and its search path, and the dumped score with it.
    backend_process node({"--database", app, "--rate-limit", "0"}, dir / "node2.log");
    ASSERT_TRUE(node.wait_ready()) << read_text(dir / "node2.log");
    httplib::Client c("127.0.0.1", node.port());
    json body{{"TitleId", "torvane"},
              {"CustomId", "dumped"},
              {"InfoRequestParameters", {{"GetPlayerStatistics", true}}}};
    auto r = c.Post("/Client/LoginWithCustomID", body.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    EXPECT_EQ(json::parse(r->body)["data"]["InfoResultPayload"]["PlayerStatistics"][0]["Value"], 7);
    std::string ticket = json::parse(r->body)["data"]["SessionTicket"];
    EXPECT_TRUE(update_score(c, ticket, 9));
    pqxx::connection as_app(app);
    pqxx::work w(as_app);
    // The restored rights must still stop at rows, as they did before the dump.
    EXPECT_THROW(w.exec("DROP TABLE players"), pqxx::sql_error);
}

}  // namespace
}  // namespace testing_hosting
