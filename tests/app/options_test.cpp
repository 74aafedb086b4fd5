// The client's command line: what it accepts, what it refuses with exit code 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"

namespace {

using app::parse_client_options;

TEST(options, accepted_lines_set_what_they_say) {
    auto r = parse_client_options({"--server", "10.0.0.5", "--rooms-port", "6000", "--http-port", "9000",
                                   "--platform", "android", "--touch", "--size", "800x600", "--seed", "42",
                                   "--data-dir", "/tmp/x"});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.options.server, "10.0.0.5");
    EXPECT_EQ(r.options.rooms_port, 6000);
    EXPECT_EQ(r.options.http_port, 9000);
    EXPECT_EQ(r.options.platform, engine::platform::android);
    EXPECT_TRUE(r.options.touch);
    EXPECT_EQ(r.options.width, 800);
    EXPECT_EQ(r.options.height, 600);
    EXPECT_EQ(r.options.seed, 42u);
    EXPECT_EQ(r.options.data_dir, "/tmp/x");

    auto bot = parse_client_options({"--bot", "--server", "[::1]", "--seconds", "2.5"});
    ASSERT_TRUE(bot.ok()) << bot.error;
    EXPECT_TRUE(bot.options.headless);  // a bot has no window
    EXPECT_DOUBLE_EQ(bot.options.seconds, 2.5);

    auto shot = parse_client_options({"--screenshot", "a.png", "--scene", "1", "--after", "0.5"});
    ASSERT_TRUE(shot.ok()) << shot.error;
    EXPECT_EQ(shot.options.scene, 1);
    EXPECT_DOUBLE_EQ(shot.options.after, 0.5);
    EXPECT_FALSE(parse_client_options({}).options.data_dir.empty());
}

TEST(options, refused_lines_say_why) {
    const std::vector<std::vector<std::string>> bad = {
        {"--frobnicate"},
        {"--server"},                      // no value
        {"--server", "evil.host/path?x"},  // would reach into the URL
        {"--server", "a b"},
        {"--rooms-port", "0"},
        {"--http-port", "70000"},
        {"--http-port", "80x"},
        {"--platform", "amiga"},
        {"--size", "0x100"},
        {"--size", "big"},
        {"--seed", "-1"},
        {"--frames", "ten", "--headless"},
        {"--seconds", "nan", "--headless"},
        {"--frames", "10"},  // bounds are for headless runs
        {"--after", "2"},    // without --screenshot
        {"--scene", "1"},
        {"--headless", "--screenshot", "a.png"},
        {"--headless", "--fullscreen"},
        {"--bot", "--no-bot"},
        {"--bot", "--screenshot", "a.png"},
    };
    for (const auto& line : bad) {
        std::string joined;
        for (auto& w : line) joined += w + " ";
        auto r = parse_client_options(line);
        EXPECT_FALSE(r.ok()) << joined;
        EXPECT_FALSE(r.error.empty()) << joined;
    }
}

int run(const std::string& args) {
    std::string cmd = std::string("\"") + TORVANE_CLIENT_BINARY + "\" " + args + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(options, the_program_exits_2_on_a_bad_line_and_0_on_help) {
    EXPECT_EQ(run("--frobnicate"), 2);
    EXPECT_EQ(run("--size 12"), 2);
    EXPECT_EQ(run("--bot --no-bot"), 2);
    EXPECT_EQ(run("--help"), 0);
}

}  // namespace
