// Every command line the README shows, as a table of cases, each run as a player or an operator
// runs it and ending as the README says: the window ones on the private display with real input,
// the recordings and pictures checked as files (ffprobe for the MP4's streams, ffmpeg's
// volumedetect for its sound), the server ones against a real torvane-server on loopback ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "walks.h"

namespace {

using namespace road;

struct server_program {
    int http = free_port(SOCK_STREAM), rooms = free_port(SOCK_DGRAM);
    std::unique_ptr<program> p;
    server_program(const fs::path& dir) {
        program::options o;
        o.binary = TORVANE_SERVER_PROGRAM;
        o.window = false;
        o.args = {"--http-port", std::to_string(http), "--rooms-port", std::to_string(rooms), "--data-dir",
                  (dir / "server").string()};
        p = std::make_unique<program>(dir, "server", o);
    }
    bool up() { return p->until([&] { return tcp_answers(http); }, 60); }
    std::vector<std::string> at() const {
        return {"--server", "127.0.0.1", "--rooms-port", std::to_string(rooms), "--http-port", std::to_string(http)};
    }
};

// A headless bot on the server: it plays whoever it meets, again and again.
std::unique_ptr<program> bot(const fs::path& dir, const std::string& name, const server_program& s) {
    program::options o;
    o.window = false;
    o.args = {"--bot", "--bot-level", "hard", "--log", "--data-dir", (dir / name).string()};
    for (auto& a : s.at()) o.args.push_back(a);
    return std::make_unique<program>(dir, name, o);
}

std::string probe(const fs::path& file) {
    return shell("ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate:format=duration -of "
                 "default=noprint_wrappers=1 '" + file.string() + "' 2>&1");
}

// The number after `key` in a tool's output; `otherwise` when there is none.
double number_after(const std::string& text, const std::string& key, double otherwise) {
    auto at = text.find(key);
    if (at == std::string::npos) return otherwise;
    const char* from = text.c_str() + at + key.size();
    char* end = nullptr;
    double v = std::strtod(from, &end);
    return end == from ? otherwise : v;
}

double duration_of(const std::string& probed) { return number_after(probed, "duration=", -1); }

// The loudest moment of the sound track, in dB (-91 and below: silence).
double loudest(const fs::path& file) {
    std::string out = shell("ffmpeg -hide_banner -nostats -i '" + file.string() +
                            "' -map 0:a -af volumedetect -f null - 2>&1");
    return number_after(out, "max_volume: ", -1000);
}

// The width and height a PNG's header gives; zero for anything else.
std::pair<int, int> png_size(const fs::path& file) {
    std::string s = slurp(file);
    if (s.size() < 24 || s.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be = [&](size_t at) {
        return int((uint8_t(s[at]) << 24) | (uint8_t(s[at + 1]) << 16) | (uint8_t(s[at + 2]) << 8) | uint8_t(s[at + 3]));
    };
    return {be(16), be(20)};
}

void expect_clean(program& p) { EXPECT_EQ(p.fault(), "") << "a sanitizer or a crash reported"; }

struct command_case {
    const char* name;
    std::vector<std::string> args;  // after --data-dir DIR --log; "OUT" stands for a file in the road's folder
    const char* out;                // that file's name
    std::function<void(program* p, const fs::path& out, const fs::path& dir)> walk;
    bool own_program = false;       // the walk starts what it needs itself (servers, bots)
};

void record_match(program* pp, const fs::path& out, const fs::path&) {
    program& p = *pp;
    // The bot plays the whole match for the client; the recording ends with the result.
    EXPECT_EQ(p.wait(420), 0) << p.tail();
    expect_clean(p);
    EXPECT_TRUE(p.wait_log("Game; Match over: ", 0)) << "a whole match was played";
    EXPECT_FALSE(fs::exists(out.string() + ".part")) << "no unfinished file is left";
    ASSERT_TRUE(fs::exists(out)) << p.tail();
    const std::string probed = probe(out);
    EXPECT_NE(probed.find("codec_name=h264"), std::string::npos) << probed;
    EXPECT_NE(probed.find("codec_name=aac"), std::string::npos) << probed;
    EXPECT_GT(duration_of(probed), 10) << probed;
    EXPECT_GT(loudest(out), -50) << "the match's sound is on the recording";
}

void record_scene(program* pp, const fs::path& out, const fs::path&) {
    program& p = *pp;
    EXPECT_EQ(p.wait(300), 0) << p.tail();
    expect_clean(p);
    ASSERT_TRUE(fs::exists(out)) << p.tail();
    const std::string probed = probe(out);
    EXPECT_NE(probed.find("codec_name=h264"), std::string::npos) << probed;
    EXPECT_NE(probed.find("codec_type=audio"), std::string::npos) << probed;
    EXPECT_NEAR(duration_of(probed), 3, 0.5) << probed;
}

void screenshot(program* pp, const fs::path& out, const fs::path&) {
    program& p = *pp;
    EXPECT_EQ(p.wait(300), 0) << p.tail();
    expect_clean(p);
    EXPECT_EQ(png_size(out), std::make_pair(1280, 720)) << p.tail();
}

void audio_out(program* pp, const fs::path& out, const fs::path&) {
    program& p = *pp;
    ASSERT_TRUE(p.wait_window(60)) << p.tail();
    ASSERT_TRUE(p.press("guestbutton", 90)) << p.tail();
    leave_the_tutorial(p);
    ASSERT_TRUE(p.wait_button("playbutton", 60));
    const auto begin = steady::now();
    pause(4);
    quit_from_menu(p);
    const double least = std::chrono::duration<double>(steady::now() - begin).count();
    std::string wav = slurp(out);
    ASSERT_GT(wav.size(), 44u) << "a WAV file";
    ASSERT_EQ(wav.compare(0, 4, "RIFF"), 0);
    auto le16 = [&](size_t at) { return int(uint8_t(wav[at]) | (uint8_t(wav[at + 1]) << 8)); };
    auto le32 = [&](size_t at) { return long(le16(at)) | (long(le16(at + 2)) << 16); };
    EXPECT_EQ(le16(22), 2) << "stereo";
    EXPECT_EQ(le32(24), 44100) << "44.1 kHz";
    EXPECT_EQ(le16(34), 16);
    // One second of file per second of game time: at least the seconds spent in the menu.
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    const double seconds = double(wav.size() - data - 8) / (44100.0 * 4);
    EXPECT_GT(seconds, least) << "the whole run is in the file";
    int peak = 0;
    for (size_t i = data + 8; i + 1 < wav.size(); i += 2) peak = std::max(peak, std::abs(int(int16_t(le16(i)))));
    EXPECT_GT(peak, 300) << "the menu's music is in the mix";
}

// A player who has played before opens the range from the command line, throws, and leaves it for
// the menu.
void practice(program*, const fs::path&, const fs::path& dir) {
    const fs::path data = dir / "data";
    {
        program first(dir, "first", player(data));
        ASSERT_TRUE(first.press("guestbutton", 90)) << first.tail();
        leave_the_tutorial(first);
        quit_from_menu(first);
        if (testing::Test::HasFatalFailure()) return;
    }
    program::options o = player(data);
    o.args.push_back("--practice");
    program p(dir, "practice", o);
    ASSERT_TRUE(p.wait_log("Game; Practice range open", 90)) << p.tail();
    ASSERT_TRUE(p.wait_window(30));
    // A knife thrown at the targets, then the way back: Escape asks, TO THE MENU leaves.
    pause(1.5);
    p.key(XK_space);
    pause(1.5);
    bool asked = false;
    for (int i = 0; i < 5 && !asked; ++i) {
        p.key(XK_Escape);
        asked = p.wait_button("practiceleave", 4);
    }
    ASSERT_TRUE(asked) << "Escape in the range asks whether to leave\n" << p.tail();
    ASSERT_TRUE(p.press("practiceleave"));
    ASSERT_TRUE(p.wait_scene(0, 60)) << "the range leads to the menu\n" << p.tail();
    EXPECT_EQ(p.count_log("bot: "), 0u) << "the range has no opponent";
    quit_from_menu(p);
}

// A first start straight into the range: back in the menu the first run's choice is waiting.
void practice_first_start(program* pp, const fs::path&, const fs::path&) {
    program& p = *pp;
    ASSERT_TRUE(p.wait_log("Game; Practice range open", 90)) << p.tail();
    ASSERT_TRUE(p.wait_window(30));
    bool asked = false;
    for (int i = 0; i < 5 && !asked; ++i) {
        p.key(XK_Escape);
        asked = p.wait_button("practiceleave", 4);
    }
    ASSERT_TRUE(asked) << "Escape in the range asks whether to leave\n" << p.tail();
    ASSERT_TRUE(p.press("practiceleave"));
    ASSERT_TRUE(p.wait_scene(0, 60)) << "the range leads to the menu\n" << p.tail();
    ASSERT_TRUE(p.press("guestbutton", 60)) << "the menu asks how to play\n" << p.tail();
    leave_the_tutorial(p);
    quit_from_menu(p);
}

// The counter in the lower left corner shows the frames the program draws a second, in the menu
// and in the tutorial.
void fps(program* pp, const fs::path&, const fs::path&) {
    program& p = *pp;
    ASSERT_TRUE(p.wait_window(60)) << p.tail();
    auto shows = [](const screen& sc) {
        auto t = sc.texts.find("fpscounter");
        return t != sc.texts.end() && t->second.rfind("FPS : ", 0) == 0 && number_after(t->second, "FPS : ", 0) >= 1;
    };
    auto first = p.wait_screen(shows, 60);
    ASSERT_TRUE(first) << "the frame rate shows\n" << p.tail();
    const rect r = first->rects.at("fpscounter");
    EXPECT_LT(r.x, first->width / 4) << "on the left";
    EXPECT_GT(r.y, first->height * 3 / 4) << "at the bottom";
    // The rate drawn, against the frames counted over a few seconds of the same run. The counter
    // follows the last few dozen frames, so on a busy machine one reading may catch a slow patch:
    // the middle of the readings taken over the same seconds is what it shows.
    pause(1);
    auto a = p.wait_screen(shows, 5);
    const auto ta = steady::now();
    std::vector<double> readings;
    for (const auto until = ta + std::chrono::seconds(4); steady::now() < until; pause(0.1)) {
        const screen s = p.look();
        if (shows(s)) readings.push_back(number_after(s.texts.at("fpscounter"), "FPS : ", 0));
    }
    auto b = p.wait_screen(shows, 5);
    const auto tb = steady::now();
    ASSERT_TRUE(a && b);
    ASSERT_FALSE(readings.empty());
    const double real = double(b->frame - a->frame) / std::chrono::duration<double>(tb - ta).count();
    std::nth_element(readings.begin(), readings.begin() + readings.size() / 2, readings.end());
    const double shown = readings[readings.size() / 2];
    EXPECT_NEAR(shown, real, 0.3 * real + 2) << "the counter shows the frames drawn a second";
    ASSERT_TRUE(p.press("guestbutton", 90)) << p.tail();
    leave_the_tutorial(p);
    EXPECT_TRUE(p.look().texts.count("fpscounter")) << "in every scene";
    quit_from_menu(p);
}

// The mouse as one finger: the lessons by drags on the view and taps on the arrow and THROW
// buttons, then a duel aimed by a drag on the view.
void touch(program* pp, const fs::path&, const fs::path&) {
    program& p = *pp;
    ASSERT_TRUE(p.wait_window(60)) << p.tail();
    ASSERT_TRUE(p.press("guestbutton", 90)) << p.tail();
    take_the_lessons(p, hands{true});
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(p.press("playbutton", 60));
    ASSERT_TRUE(p.press("map1button", 20));
    ASSERT_TRUE(p.wait_scene(1, 120)) << p.tail();
    ASSERT_TRUE(p.wait_button("shootbutton", 60)) << "the duel shows THROW\n" << p.tail();
    auto before = p.wait_screen([](const screen& s) { return !s.points.empty(); }, 10);
    ASSERT_TRUE(before) << "the opponent is in sight";
    hands{true}.turn(p, 12, 0);
    pause(0.5);
    screen after = p.look();
    bool turned = false;
    for (auto& [name, at] : before->points)
        if (after.points.count(name) && std::fabs(after.points[name].x - at.x) > 40) turned = true;
    EXPECT_TRUE(turned) << "a drag on the view turns the aim";
    EXPECT_TRUE(hands{true}.throw_knife(p, "shootbutton"));
    pause(1);
    // Closed in the middle of the match, as a player closes the window.
    p.close_window();
    EXPECT_EQ(p.wait(60), 0) << p.tail();
    expect_clean(p);
}

// A phone's paths: the lessons by drags and on-screen buttons, as on a phone.
void platform_android(program* pp, const fs::path&, const fs::path&) {
    program& p = *pp;
    ASSERT_TRUE(p.wait_window(60)) << p.tail();
    ASSERT_TRUE(p.press("guestbutton", 90)) << p.tail();
    take_the_lessons(p, hands{true});
    if (testing::Test::HasFatalFailure()) return;
    quit_from_menu(p);
}

// Two headless bots meet on a real server and play whole matches; TERM ends them cleanly.
void bots(program*, const fs::path&, const fs::path& dir) {
    server_program server(dir);
    ASSERT_TRUE(server.up()) << server.p->tail();
    auto a = bot(dir, "bot1", server), b = bot(dir, "bot2", server);
    EXPECT_TRUE(a->wait_log("Bot; Match over: ", 300)) << a->tail();
    EXPECT_TRUE(b->wait_log("Bot; Match over: ", 60)) << b->tail();
    a->signal(SIGTERM);
    b->signal(SIGTERM);
    EXPECT_EQ(a->wait(60), 0) << a->tail();
    EXPECT_EQ(b->wait(60), 0) << b->tail();
    expect_clean(*a);
    expect_clean(*b);
    server.p->signal(SIGTERM);
    EXPECT_EQ(server.p->wait(60), 0) << server.p->tail();
}

// The window on a real server, against a bot there: a whole match to its result and back.
void on_server(program*, const fs::path&, const fs::path& dir) {
    server_program server(dir);
    ASSERT_TRUE(server.up()) << server.p->tail();
    auto opponent = bot(dir, "bot", server);
    program::options o;
    o.args = {"--data-dir", (dir / "data").string(), "--log"};
    o.watch = {"player0", "player1"};
    for (auto& a : server.at()) o.args.push_back(a);
    program p(dir, "client", o);
    ASSERT_TRUE(p.wait_window(60)) << p.tail();
    ASSERT_TRUE(p.press("guestbutton", 90)) << p.tail();
    leave_the_tutorial(p);
    if (testing::Test::HasFatalFailure()) return;
    std::string outcome = play_a_match(p, "map1button", 1);
    EXPECT_TRUE(outcome == "won" || outcome == "lost" || outcome == "draw") << outcome;
    ASSERT_TRUE(p.press("okbutton", 60)) << p.tail();
    quit_from_menu(p);
    expect_clean(*opponent);
}

void help(program* pp, const fs::path&, const fs::path&) {
    program& p = *pp;
    EXPECT_EQ(p.wait(60), 0) << p.tail();
    for (const char* option : {"--practice", "--record", "--screenshot", "--audio-out", "--server", "--touch"})
        EXPECT_NE(p.output().find(option), std::string::npos) << option << " is listed";
}

void bad_option(program* pp, const fs::path&, const fs::path&) {
    program& p = *pp;
    EXPECT_EQ(p.wait(60), 2) << "a bad option is refused\n" << p.tail();
}

// The window takes the size asked; closing it ends the program cleanly.
void size(program* pp, const fs::path&, const fs::path&) {
    program& p = *pp;
    ASSERT_TRUE(p.wait_window(60)) << p.tail();
    EXPECT_TRUE(p.wait_screen([](const screen& s) { return s.width == 960 && s.height == 540; }, 30)) << p.tail();
    ASSERT_TRUE(p.wait_button("guestbutton", 90)) << p.tail();
    p.close_window();
    EXPECT_EQ(p.wait(60), 0) << p.tail();
}

// No opponent joins: the search waits alone until the player cancels it.
void no_bot(program* pp, const fs::path&, const fs::path&) {
    program& p = *pp;
    ASSERT_TRUE(p.press("guestbutton", 90)) << p.tail();
    leave_the_tutorial(p);
    ASSERT_TRUE(p.press("playbutton", 60));
    ASSERT_TRUE(p.press("map1button", 20));
    ASSERT_TRUE(p.press("cancelbutton", 30)) << "the search offers CANCEL\n" << p.tail();
    pause(8);
    EXPECT_EQ(p.look().scene, 0) << "no map loads without an opponent";
    EXPECT_EQ(p.count_log("bot: "), 0u) << "no bot runs";
    quit_from_menu(p);
}

const command_case cases[] = {
    {"practice", {"--practice"}, "", practice, true},
    {"practice_first_start", {"--practice"}, "", practice_first_start},
    {"record_match", {"--record", "OUT"}, "match.mp4", record_match},
    {"record_scene", {"--record", "OUT", "--scene", "1", "--after", "3"}, "scene.mp4", record_scene},
    {"screenshot", {"--screenshot", "OUT"}, "menu.png", screenshot},
    {"screenshot_scene", {"--screenshot", "OUT", "--scene", "2", "--after", "2"}, "quarry.png", screenshot},
    {"audio_out", {"--audio-out", "OUT"}, "mix.wav", audio_out},
    {"bot", {}, "", bots, true},
    {"server", {}, "", on_server, true},
    {"touch", {"--touch"}, "", touch},
    {"platform_android", {"--platform", "android"}, "", platform_android},
    {"fps", {"--fps"}, "", fps},
    {"size", {"--size", "960x540"}, "", size},
    {"no_bot", {"--no-bot"}, "", no_bot},
    {"help", {"--help"}, "", help},
    {"bad_option", {"--no-such-option"}, "", bad_option},
};

void PrintTo(const command_case& c, std::ostream* os) { *os << c.name; }

class command_line : public testing::TestWithParam<command_case> {};

TEST_P(command_line, ends_as_the_readme_says) {
    REQUIRE_ROAD_DISPLAY();
    const command_case& c = GetParam();
    scratch dir;
    const fs::path out = dir.path / (*c.out ? c.out : "none");
    if (c.own_program) {
        c.walk(nullptr, out, dir.path);
        return;
    }
    program::options o;
    o.args = {"--data-dir", (dir.path / "data").string(), "--log"};
    o.watch = signs;
    for (const char* w : {"fpscounter", "player0", "player1"}) o.watch.push_back(w);
    for (const auto& a : c.args) o.args.push_back(a == "OUT" ? out.string() : a);
    program p(dir.path, c.name, o);
    c.walk(&p, out, dir.path);
    if (p.running()) p.wait(5);
    expect_clean(p);
}

INSTANTIATE_TEST_SUITE_P(readme, command_line, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<command_case>& i) { return std::string(i.param.name); });

}  // namespace
