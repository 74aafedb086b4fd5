// The PostgreSQL storage itself: schema steps, several nodes on one database, and the real program's
// --database option.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <thread>

#include "backend_fixture.h"
#include "postgres_server.h"
#include "titlebackend/postgres_storage.h"
#include "titlebackend/validation.h"

namespace testing_backend {
namespace {

// Opens its own connection and runs outside a transaction block, so the change is committed by the
// time this returns and the storage objects under test see it.
void exec(const std::string& url, const std::string& sql) {
    pqxx::connection c(url);
    pqxx::nontransaction n(c);
    n.exec(sql);
}

// Reads the first column of the first row straight from the database, past the storage class. The
// query must return a row with a non-null number there, which COUNT(*) does even on an empty
// table.
int64_t number(const std::string& url, const std::string& sql) {
    pqxx::connection c(url);
    pqxx::nontransaction n(c);
    return n.exec(sql)[0][0].as<int64_t>();
}

TEST(postgres_schema, a_new_database_gets_every_step_and_a_second_node_runs_none_again) {
    std::string url = postgres_server::shared().fresh_database();
    titlebackend::postgres_storage first(url);
    // Zero is the version found on opening, before the steps ran; the table read next holds the
    // version they led to.
    EXPECT_EQ(first.opened_schema_version(), 0);
    EXPECT_EQ(number(url, "SELECT version FROM schema_version"),
              titlebackend::postgres_storage::schema_version);
    first.set_title_data("motd", "hello");

    titlebackend::postgres_storage second(url);
    EXPECT_EQ(second.opened_schema_version(), titlebackend::postgres_storage::schema_version);
    EXPECT_EQ(second.title_data(), (std::map<std::string, std::string>{{"motd", "hello"}}));
    // Had the second opening run the steps again and added its own row, the count would be 2.
    EXPECT_EQ(number(url, "SELECT COUNT(*) FROM schema_version"), 1);
}

TEST(postgres_schema, a_database_newer_than_the_program_is_refused_untouched) {
    std::string url = postgres_server::shared().fresh_database();
    { titlebackend::postgres_storage store(url); }
    // 99 stands for a version above the program's own. The store of the block above is closed by
    // now, so the next constructor meets the number as a newer program would have left it.
    exec(url, "UPDATE schema_version SET version = 99");
    EXPECT_THROW(titlebackend::postgres_storage store(url), std::runtime_error);
    EXPECT_EQ(number(url, "SELECT version FROM schema_version"), 99);
}

TEST(postgres_schema, nodes_starting_together_take_turns_at_the_steps) {
    std::string url = postgres_server::shared().fresh_database();
    std::vector<std::thread> nodes;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        nodes.emplace_back([&] {
            // An exception leaving a thread's function would end the whole test program, so a node
            // that fails to open is counted here and judged after the join.
            try {
                titlebackend::postgres_storage store(url);
            } catch (const std::exception&) {
                ++failures;
            }
        });
    for (auto& t : nodes) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(number(url, "SELECT COUNT(*) FROM schema_version"), 1);
}

TEST(postgres_storage, no_server_is_an_error_of_the_constructor) {
    std::string url = postgres_server::shared().url("postgres");
    // Puts a missing folder in front of the socket path: "host=/tmp/x" becomes
    // "host=/nonexistent-/tmp/x". The test relies on the URL containing "host=", as replace throws
    // at a position that was not found.
    url.replace(url.find("host="), 5, "host=/nonexistent-");
    EXPECT_THROW(titlebackend::postgres_storage store(url), std::runtime_error);
}

TEST(postgres_storage, logins_racing_on_two_nodes_for_one_new_identity_get_one_account) {
    std::string url = postgres_server::shared().fresh_database();
    titlebackend::postgres_storage a(url), b(url);
    std::atomic<int> draws{0};
    // Both nodes draw from one atomic counter, so two threads never get the same id and a clash
    // can't be mistaken for the race under test. The buffer holds 16 hex digits and the closing
    // NUL.
    auto new_id = [&] {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016X", draws++);
        return std::string(buf);
    };
    constexpr int threads = 8;
    std::vector<std::thread> pool;
    std::vector<int64_t> ids(threads);
    std::atomic<int> created{0};
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            titlebackend::digest ticket{};
            // A different first byte gives the eight logins eight different tickets, which is why
            // eight sessions are expected beside the single player.
            ticket[0] = static_cast<unsigned char>(t);
            // Odd threads log in through a and even ones through b, four on each, so the race is
            // between connections of two storage objects and not just inside one.
            auto o = (t % 2 ? a : b).login("racer", 0, false, true, new_id, 1, ticket, 1000);
            ASSERT_TRUE(o);
            // No lock is needed, as a thread writes only its own slot. A login that failed would
            // leave its slot at 0 and make the set of ids below larger than one.
            ids[static_cast<size_t>(t)] = o->who.id;
            if (o->created) ++created;
        });
    for (auto& t : pool) t.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), 1u);
    EXPECT_EQ(number(url, "SELECT COUNT(*) FROM players"), 1);
    EXPECT_EQ(number(url, "SELECT COUNT(*) FROM sessions"), threads);
}

TEST(postgres_storage, a_drawn_id_that_clashes_is_drawn_again) {
    std::string url = postgres_server::shared().fresh_database();
    titlebackend::postgres_storage store(url);
    bool created = false;
    store.find_or_create_by_custom_id(
        "first", [] { return std::string("00000000000000AA"); }, 1, created);
    int calls = 0;
    // Draws one and two return the id that "first" already holds and draw three returns a free
    // one, hence exactly three calls.
    auto p = store.find_or_create_by_custom_id(
        "second", [&] { return std::string(calls++ < 2 ? "00000000000000AA" : "00000000000000BB"); }, 1,
        created);
    EXPECT_TRUE(created);
    EXPECT_EQ(p.playfab_id, "00000000000000BB");
    EXPECT_EQ(calls, 3);
}

TEST(postgres_storage, text_with_a_nul_is_refused_instead_of_cut_short) {
    std::string url = postgres_server::shared().fresh_database();
    titlebackend::postgres_storage store(url);
    bool created = false;
    store.find_or_create_by_custom_id(
        "abc", [] { return std::string("00000000000000AA"); }, 1, created);
    // The length of 8 (3 letters, the NUL, 4 letters) keeps what follows the NUL. Cut at the NUL,
    // the text would be "abc", the player made above, and the lookup would find somebody else's
    // account.
    std::string cut("abc\0evil", 8);
    EXPECT_THROW(store.player_by_custom_id(cut), std::invalid_argument);
    EXPECT_THROW(store.find_or_create_by_custom_id(
                     cut, [] { return std::string("00000000000000BB"); }, 1, created),
                 std::invalid_argument);
    EXPECT_EQ(number(url, "SELECT COUNT(*) FROM players"), 1);
}

TEST(postgres_storage, a_board_larger_than_one_page_is_read_whole) {
    std::string url = postgres_server::shared().fresh_database();
    titlebackend::postgres_storage store(url);
    // 10,050 rows make one full page and a second one of 50, so the reader has to carry on from
    // where the first page ended.
    constexpr int players = 10050;  // a page is 10,000 rows
    exec(url, "INSERT INTO players(playfab_id, created_at) SELECT 'P' || g, 1 FROM generate_series(1, " +
                  std::to_string(players) + ") g");
    exec(url,
         "INSERT INTO statistics(player_id, name, value, seq) SELECT id, 'Score', id % 7, id FROM players");
    int seen = 0;
    int64_t last = 0;
    bool ordered = true;
    store.for_each_statistic("Score", [&](int64_t id, const titlebackend::statistic& s) {
        // Ids must rise strictly, which a row delivered twice at the page border would break; a
        // row left out there shows in the count. The value is derived from the id, so a row paired
        // with the wrong player is noticed too.
        ordered = ordered && id > last && s.value == id % 7;
        last = id;
        ++seen;
    });
    EXPECT_EQ(seen, players);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(store.statistic_names(10), std::vector<std::string>{"Score"});
}

struct run_result {
    int code;
    std::string out;
};

// Runs the server program through the shell, so callers must quote arguments holding special
// characters. Error output is joined to the normal output, and with input from /dev/null a command
// cannot hang waiting for someone to type.
run_result run(const std::string& args) {
    std::string cmd = std::string(TORVANE_SERVER_PROGRAM) + " " + args + " 2>&1 </dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The output was read to its end before this, so the program cannot be stuck on a full pipe. A
    // program ended by a signal has no exit status and gives -1.
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(postgres_program, the_database_option_keeps_the_operator_commands_on_the_server) {
    std::string url = postgres_server::shared().fresh_database();
    std::string dir = make_temp_dir();
    std::string at = " --data-dir '" + dir + "' --database '" + url + "'";
    {
        // Opened in a block of its own, so this connection is closed before the program works on
        // the same database.
        titlebackend::postgres_storage store(url);
        store.create_social_user("Ada", titlebackend::fold_name("Ada"), "x");
        store.create_social_user("Bob", titlebackend::fold_name("Bob"), "x");
        bool created = false;
        auto p = store.find_or_create_by_custom_id(
            "device", [] { return std::string("00000000000000AB"); }, 1, created);
        store.set_display_name(p.id, "Listed", "listed");
        store.update_statistics(
            p.id, {{"Score", 31}}, [](const titlebackend::statistic&) {}, 0);
    }
    EXPECT_EQ(run("titledata set version 1.4" + at).code, 0);
    // The spelling differs from the stored "Ada" and "Bob" on purpose: the command has to fold the
    // names as fold_name did when the users were made.
    EXPECT_EQ(run("social befriend ada BOB" + at).code, 0);
    run_result listing = run("players" + at);
    EXPECT_EQ(listing.code, 0);
    EXPECT_NE(listing.out.find("00000000000000AB\tListed\t\tScore=31"), std::string::npos) << listing.out;

    titlebackend::postgres_storage store(url);
    EXPECT_EQ(store.title_data(), (std::map<std::string, std::string>{{"version", "1.4"}}));
    EXPECT_EQ(store.social_friends(store.social_user_by_name("ada")->id).size(), 1u);
    // Nothing went to the SQLite file of the data folder.
    EXPECT_FALSE(std::filesystem::exists(titlebackend::database_path(dir)));

    // The first is PostgreSQL's keyword form and not a URL, the second a URL of another scheme.
    // Both must fail with a message that names the expected form.
    for (const char* wrong : {"host=/tmp dbname=x", "mysql://somewhere/db"}) {
        run_result r = run(std::string("players --data-dir '") + dir + "' --database '" + wrong + "'");
        EXPECT_NE(r.code, 0) << wrong;
        EXPECT_NE(r.out.find("postgresql://"), std::string::npos) << r.out;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace testing_backend
