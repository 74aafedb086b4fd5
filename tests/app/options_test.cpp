// The client's command line: what it accepts, what it refuses with exit code 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <unistd.h>
#include <string>

#include "engine/store.h"
#include <vector>

#include "options.h"

namespace {

using app::parse_client_options;

// Calls the parser directly with ready-split words, so no process starts and no shell quoting is
// involved. Each result carries ok(), an error text and the filled options. The words come without
// a program name in front.
TEST(options, accepted_lines_set_what_they_say) {
    auto r = parse_client_options({"--server", "10.0.0.5", "--rooms-port", "6000", "--http-port", "9000",
                                   "--platform", "android", "--touch", "--size", "800x600", "--seed", "42",
                                   "--data-dir", "/tmp/x"});
    // Fatal on purpose: the field checks below mean nothing if the line was refused, and the
    // streamed error tells why it was.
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

    // The IPv6 address goes in with its brackets, so the host check has to let brackets and colons
    // through while it still refuses a slash, a question mark or a space.
    auto bot = parse_client_options({"--bot", "--server", "[::1]", "--seconds", "2.5"});
    ASSERT_TRUE(bot.ok()) << bot.error;
    EXPECT_TRUE(bot.options.headless);  // a bot has no window
    EXPECT_DOUBLE_EQ(bot.options.seconds, 2.5);

    // --scene and --after pass here because --screenshot stands beside them; each of them alone is
    // in the refused list below.
    auto shot = parse_client_options({"--screenshot", "a.png", "--scene", "1", "--after", "0.5"});
    ASSERT_TRUE(shot.ok()) << shot.error;
    EXPECT_EQ(shot.options.scene, 1);
    EXPECT_DOUBLE_EQ(shot.options.after, 0.5);
    // An empty command line still yields a data directory, so the default must never be an empty
    // string.
    EXPECT_FALSE(parse_client_options({}).options.data_dir.empty());
    auto wav = parse_client_options({"--headless", "--audio-out", "run.wav"});
    ASSERT_TRUE(wav.ok()) << wav.error;
    EXPECT_EQ(wav.options.audio_out, "run.wav");
    auto level = parse_client_options({"--bot-level", "hard"});
    ASSERT_TRUE(level.ok()) << level.error;
    EXPECT_EQ(level.options.bot_level, "hard");

    auto practice = parse_client_options({"--practice", "--screenshot", "range.png", "--after", "2"});
    ASSERT_TRUE(practice.ok()) << practice.error;
    EXPECT_TRUE(practice.options.practice);
    EXPECT_FALSE(parse_client_options({}).options.practice);

    // The developer option stands apart from the log echo.
    auto debug = parse_client_options({"--debug"});
    ASSERT_TRUE(debug.ok()) << debug.error;
    EXPECT_TRUE(debug.options.debug);
    EXPECT_FALSE(debug.options.log);
    EXPECT_FALSE(parse_client_options({"--log"}).options.debug);
}

TEST(options, refused_lines_say_why) {
    // Each row is one whole command line. Rows that test a bad number for --frames or --seconds
    // also carry --headless, so the number is the only thing left to refuse; without it the row
    // would pass for the wrong reason.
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
        {"--screenshot", "--headless"},  // a missing value is not taken from the next option
        {"--data-dir", "--log"},
        {"--seed", "--frames", "3", "--headless"},
        {"--audio-out"},
        {"--bot-level", "medium"},
        {"--bot-level"},
        {"--no-bot", "--bot-level", "easy"},
        {"--bot", "--audio-out", "run.wav"},  // a bot plays silent
        {"--bot", "--practice"},
        {"--practice", "--screenshot", "a.png", "--scene", "1"},  // the range is its own scene
    };
    for (const auto& line : bad) {
        // The words are joined only to name the failing row in the message.
        std::string joined;
        for (auto& w : line) joined += w + " ";
        auto r = parse_client_options(line);
        EXPECT_FALSE(r.ok()) << joined;
        // A refusal without a text fails too, so every new refusal in the parser needs its own
        // message.
        EXPECT_FALSE(r.error.empty()) << joined;
    }
}

// Runs the real client through the shell. The binary path is quoted here, but args goes in as it
// is, so callers must quote any path they pass. Output is thrown away; only the exit code comes
// back.
int run(const std::string& args) {
    std::string cmd = std::string("\"") + TORVANE_CLIENT_BINARY + "\" " + args + " >/dev/null 2>&1";
    // std::system returns a wait status, not the exit code, so it has to be unpacked. If the shell
    // did not end normally or could not be started, the result is -1, which no expected code can
    // match.
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(options, the_program_exits_2_on_a_bad_line_and_0_on_help) {
    EXPECT_EQ(run("--frobnicate"), 2);
    EXPECT_EQ(run("--size 12"), 2);
    EXPECT_EQ(run("--bot --no-bot"), 2);
    EXPECT_EQ(run("--help"), 0);
}

TEST(options, a_screenshot_of_a_scene_the_game_lacks_exits_2_before_any_window) {
    // Refused before a window is opened, so this holds with or without a display.
    auto dir = std::filesystem::temp_directory_path() / ("torvane-noscene-" + std::to_string(::getpid()));
    auto shot = dir / "shot.png";
    EXPECT_EQ(run("--no-bot --data-dir \"" + dir.string() + "\" --screenshot \"" + shot.string() + "\" --scene 9"), 2);
    EXPECT_FALSE(std::filesystem::exists(shot)) << "no picture of nothing";
    std::filesystem::remove_all(dir);
}

// The mix of a whole run reaches the file: a returning player's menu (a first run waits on the
// sign-in choice in silence), its music on once the login has named the player.
TEST(options, audio_out_writes_what_the_run_sounds_like) {
    auto dir = std::filesystem::temp_directory_path() / ("torvane-audioout-" + std::to_string(::getpid()));
    auto wav = dir / "run.wav";
    {
        // The inner scope ends the store's life before the client opens the same directory, and
        // the checked flush makes sure the value is there to be read.
        std::filesystem::create_directories(dir);
        engine::store earlier(dir.string());
        earlier.set_int("loggedinfirsttime", 1);
        ASSERT_TRUE(earlier.flush());
    }
    ASSERT_EQ(run("--headless --seconds 4 --data-dir \"" + dir.string() + "\" --audio-out \"" + wav.string() + "\""),
              0);
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> d((std::istreambuf_iterator<char>(in)), {});
    // A plain WAV header takes 44 bytes, so this demands some sound after it and also keeps the
    // fixed-offset reads below inside the buffer.
    ASSERT_GT(d.size(), 44u);
    ASSERT_EQ(std::string(d.data(), 4), "RIFF");
    uint32_t rate = 0, bytes = 0;
    // Offset 24 holds the sample rate and offset 40 the length of the sound data. Copying the
    // bytes avoids an unaligned read and takes a little-endian host for granted, as WAV stores
    // numbers that way.
    std::memcpy(&rate, d.data() + 24, 4);
    std::memcpy(&bytes, d.data() + 40, 4);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(size_t(bytes) + 44, d.size()) << "the header is finished at the exit";
    // Four bytes make one frame: two channels of 16 bits. At 44100 Hz that is 176400 bytes a
    // second, so a 4 second run gives about 705600. The limits below leave room for a run that is
    // not exact.
    double seconds = double(bytes) / (rate * 4);
    EXPECT_GT(seconds, 3.0);
    EXPECT_LT(seconds, 8.0);
    // The last second: the menu music.
    double e = 0;
    size_t n = 0;
    // Starts one second of bytes before the end and steps by single samples, with both channels
    // pooled, so n ends at 88200.
    for (size_t p = d.size() - rate * 4; p + 2 <= d.size(); p += 2, ++n) {
        int16_t v;
        std::memcpy(&v, d.data() + p, 2);
        // Widened to double first, since a sum of this many squares would overflow an int.
        e += double(v) * v;
    }
    // Root mean square as a share of full scale: silence gives 0, and 0.01 is about 328 of 32768
    // steps.
    EXPECT_GT(std::sqrt(e / double(n)) / 32768, 0.01);
    std::filesystem::remove_all(dir);
}

// --record draws its own hidden window: a scene for --after seconds, or a match bounded by --seconds.
TEST(options, record_takes_a_scene_or_a_match) {
    struct row {
        std::vector<std::string> line;
        bool ok;
    };
    // The first and last rows differ by --scene: --after is accepted only with a scene to time.
    // --seconds needs no --headless here, as --record accepts it for a match.
    const row rows[] = {
        {{"--record", "a.mp4", "--scene", "1", "--after", "3"}, true},
        {{"--record", "a.mp4", "--seconds", "90"}, true},
        {{"--record", "a.mp4"}, true},
        {{"--record"}, false},
        {{"--record", "a.mp4", "--headless"}, false},
        {{"--record", "a.mp4", "--bot"}, false},
        {{"--record", "a.mp4", "--screenshot", "a.png"}, false},
        {{"--record", "a.mp4", "--after", "3"}, false},
    };
    for (const auto& r : rows) {
        auto p = parse_client_options(r.line);
        EXPECT_EQ(p.ok(), r.ok) << ::testing::PrintToString(r.line) << ": " << p.error;
    }
    // Reads the first row by index, so that row must stay an accepted one that records to a.mp4.
    EXPECT_EQ(parse_client_options(rows[0].line).options.record, "a.mp4");
}

}  // namespace
