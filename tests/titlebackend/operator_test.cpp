// The operator commands of torvane-server, run as the real program against a database on disk.
#include <cstdio>

#include "backend_fixture.h"
#include "titlebackend/sqlite_storage.h"
#include "titlebackend/validation.h"

namespace testing_backend {
namespace {

// The exit code, or -1 if the command did not exit normally, with standard output and standard
// error joined in out.
struct run_result {
    int code;
    std::string out;
};

// The shell parses args, so callers must quote what needs it. The output is read to its end before
// pclose waits for the exit; otherwise a command with much output could block on a full pipe.
run_result run(const std::string& args) {
    std::string cmd = std::string(TORVANE_SERVER_PROGRAM) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(operator_commands, title_data_friendships_and_the_player_listing) {
    std::string dir = make_temp_dir();
    std::string at = " --data-dir '" + dir + "'";
    {
        // The inner block closes this store before the program opens the same database.
        titlebackend::sqlite_storage store(titlebackend::database_path(dir));
        store.create_social_user("Ada", titlebackend::fold_name("Ada"), "x");
        store.create_social_user("Bob", titlebackend::fold_name("Bob"), "x");
        bool created = false;
        // The callback supplies a fixed player id, so the listing can be searched for an exact
        // line.
        auto p = store.find_or_create_by_custom_id("device", [] { return std::string("00000000000000AB"); }, 1, created);
        store.set_display_name(p.id, "Listed", "listed");
        store.update_statistics(p.id, {{"Score", 31}}, [](const titlebackend::statistic&) {}, 0);
    }
    EXPECT_EQ(run("titledata set version 1.3" + at).code, 0);
    EXPECT_EQ(run("titledata set version 1.4" + at).code, 0);  // set again: replaced
    // Typed in another case than the stored Ada and Bob, so the lookup has to ignore case.
    EXPECT_EQ(run("social befriend ada BOB" + at).code, 0);
    run_result missing = run("social befriend ada nobody" + at);
    EXPECT_NE(missing.code, 0);
    EXPECT_NE(missing.out.find("nobody"), std::string::npos);
    run_result listing = run("players" + at);
    EXPECT_EQ(listing.code, 0);
    // Fields are separated by tabs; the two in a row enclose a field that is empty for this
    // player.
    EXPECT_NE(listing.out.find("00000000000000AB\tListed\t\tScore=31"), std::string::npos) << listing.out;
    EXPECT_NE(run("titledata set version" + at).code, 0);  // not a command: usage, failure

    // Opened afresh to read what the separate runs left on disk. Comparing the whole map also
    // shows that the incomplete titledata command stored nothing.
    titlebackend::sqlite_storage store(titlebackend::database_path(dir));
    EXPECT_EQ(store.title_data(), (std::map<std::string, std::string>{{"version", "1.4"}}));
    auto ada = store.social_user_by_name("ada");
    ASSERT_EQ(store.social_friends(ada->id).size(), 1u);
    EXPECT_EQ(store.social_friends(ada->id)[0].name, "Bob");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace testing_backend
