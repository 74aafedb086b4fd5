// The files an operator installs from docs/hosting are checked by the tools that will read them:
// systemd's verifier for the units, HAProxy's own check for its configuration, and the server's
// --help for every option a unit passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "child_process.h"
#include "hosting_test_paths.h"

namespace testing_hosting {
namespace {

using testing_support::run_command;

std::vector<std::filesystem::path> hosting_files(const std::string& extension) {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(hosting_dir()))
        if (e.path().extension() == extension) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

bool have(const char* program) {
    std::string out;
    return run_command({"sh", "-c", std::string("command -v ") + program}, &out) == 0;
}

TEST(hosting_files, every_unit_passes_the_systemd_verifier) {
    if (!have("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed here";
    temp_dir dir;
    std::vector<std::string> args = {"systemd-analyze", "verify"};
    auto units = hosting_files(".service"), timers = hosting_files(".timer");
    units.insert(units.end(), timers.begin(), timers.end());
    ASSERT_GE(units.size(), 3u);
    for (const auto& u : units) {
        // The verifier wants the programs where the units say; here they are in the build.
        std::string text = replace_all(read_text(u), "/usr/local/bin/torvane-server", TORVANE_SERVER_PROGRAM);
        text = replace_all(text, "/usr/local/bin/torvane-backup-sqlite",
                           (hosting_dir() / "torvane-backup-sqlite").string());
        std::string name = u.filename().string();
        // A template is verified as one of its instances.
        if (auto at = name.find("@."); at != std::string::npos) name.insert(at + 1, "8081");
        write_text(dir.path() / name, text);
        args.push_back((dir.path() / name).string());
    }
    std::string out;
    EXPECT_EQ(run_command(args, &out), 0) << out;
    // It reports unknown keys and bad values as warnings and still exits 0.
    EXPECT_EQ(out, "") << out;
}

TEST(hosting_files, units_pass_only_options_the_server_knows) {
    std::string help;
    ASSERT_EQ(run_command({TORVANE_SERVER_PROGRAM, "--help"}, &help), 0);
    int checked = 0;
    for (const auto& u : hosting_files(".service")) {
        std::istringstream lines(read_text(u));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("ExecStart=", 0) != 0 || line.find("torvane-server") == std::string::npos)
                continue;
            std::istringstream words(line);
            for (std::string w; words >> w;) {
                if (w.rfind("--", 0) != 0) continue;
                EXPECT_NE(help.find("  " + w + " "), std::string::npos) << u.filename() << " passes " << w;
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 6);
}

TEST(hosting_files, the_haproxy_configuration_passes_haproxys_check) {
    std::string out;
    EXPECT_EQ(run_command({"haproxy", "-c", "-f", (hosting_dir() / "haproxy.cfg").string()}, &out), 0) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    EXPECT_EQ(out.find("ALERT"), std::string::npos) << out;
}

}  // namespace
}  // namespace testing_hosting
