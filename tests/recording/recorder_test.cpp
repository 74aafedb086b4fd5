// The gameplay recorder on a real match: two clients against a real room server on loopback, the
// winner's client drawing in a hidden window under Xvfb (skipped where no X server starts) and
// recording from the duel's start to its result screen. The MP4 is checked with FFmpeg's own
// tools: its streams, length, frame count and size, that its sound is not silent, and a frame
// from its middle (written to "recorder_frames/" next to the test binary for people to look at).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "data/keys.h"
#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "duel_harness.h"
#include "presentation/winui.h"
#include "recording/video_recorder.h"
#include "render/renderer.h"
#include "support/everyplaymanager.h"
#include "support/log.h"
#include "support/soundmanager.h"
#include "window/window.h"
#include "xvfb_display.h"

namespace {
bool gl_loaded = false;
}
// Mesa keeps allocations for the life of the process (see the other window suites).
extern "C" int __lsan_is_turned_off() {
    return gl_loaded ? 1 : 0;
}

namespace {

namespace fs = std::filesystem;
using duel_test::duel_harness;
using engine::vec3;

constexpr int width = 640, height = 360;

std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

bool logged(engine::game& g, const std::string& line) {
    engine::game::scope s(g);
    auto* l = torvane::log::ins();
    return l && l->message().find(line) != std::string::npos;
}

struct recorded : ::testing::Test {
    duel_harness h;
    std::unique_ptr<engine::window> win;
    // One folder per test: ctest runs them side by side.
    fs::path videos =
        fs::current_path() / ("videos_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    engine::video_recorder* recorder = nullptr;
    torvane::everyplaymanager* everyplay = nullptr;
    int sharingshown = 0;
    bool startlogged = false;
    double startedat = 0, stoppedat = 0;

    void SetUp() override {
        REQUIRE_DISPLAY();
        engine::window_settings s;
        s.width = width;
        s.height = height;
        s.hidden = true;
        s.vsync = false;
        s.limit_frame_rate = false;
        std::string err;
        gl_loaded = true;
        win = engine::window::open(h.a, s, &err);
        if (!win) GTEST_SKIP() << err;
        fs::remove_all(videos);
        engine::game::scope sc(h.a);
        recorder = engine::video_recorder::install(h.a, {.folder = videos.string()});
        recorder->sharing_view = [this] { ++sharingshown; };
        h.a.create("log")->add<torvane::log>();
        h.a.create("soundmanager")->add<torvane::soundmanager>();
        everyplay = h.a.create("everyplaymanager")->add<torvane::everyplaymanager>();
    }
    void TearDown() override {
        if (recorder) recorder->wait_finished();
        win.reset();
    }

    // A duel in which A's three knives kill B, with the recording started as the duel starts.
    void playmatch() {
        ASSERT_TRUE(h.pair());
        for (engine::game* g : {&h.a, &h.b}) duel_harness::profile(*g);
        h.load_duel(1, 0);
        h.in(h.a, [&] { everyplay->startrecording(); });
        startlogged = logged(h.a, "Everyplay; Record Started");
        startedat = h.clock.now();
        for (engine::game* g : {&h.a, &h.b}) h.in(*g, [] { torvane::manager::ins()->startmatch(); });
        h.tick(2);
        for (engine::game* g : {&h.a, &h.b}) h.in(*g, [] { torvane::manager::ins()->startshowwind(); });
        h.run(1);
        torvane::player* victim = duel_harness::man(h.a).otherplayer();
        engine::object* t = victim->obj().find_descendant(victim->obj().name() + "torso");
        vec3 at = t->position();
        vec3 from = at + vec3{0.5f, 0.3f, 5 * (victim->obj().forward().z >= 0 ? 1.f : -1.f)};
        for (int i = 0; i < 3; ++i) {
            torvane::knife* k = h.in(h.a, [&] {
                engine::object* o =
                    h.net(h.a).instantiate("Bayonet 1", from, engine::look_rotation(at - from), 0);
                return o ? o->get<torvane::knife>() : nullptr;
            });
            ASSERT_NE(k, nullptr);
            ASSERT_TRUE(h.run_until([&] { return k->targethit; }, 2));
            h.run(0.4);
        }
        auto& u = *h.in(h.a, [] { return torvane::uimanager::ins(); });
        ASSERT_TRUE(h.run_until([&] { return u.winscreen->finished; }, 15));
        stoppedat = h.clock.now();
    }
};

TEST_F(recorded, a_won_match_is_an_mp4_that_plays_with_its_sound) {
    h.a.store().set_int("recording", 1);
    playmatch();
    if (HasFatalFailure()) return;
    const double length = stoppedat - startedat;
    EXPECT_TRUE(startlogged);
    EXPECT_FALSE(recorder->is_recording()) << "the win screen stops it";
    recorder->wait_finished();
    const std::string file = recorder->last_recording();
    ASSERT_FALSE(file.empty()) << recorder->stats().error;
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::path(file).extension(), ".mp4");
    EXPECT_EQ(fs::path(file).parent_path(), videos);
    for (auto& e : fs::directory_iterator(videos)) EXPECT_NE(e.path().extension(), ".part");
    const auto st = recorder->stats();
    EXPECT_EQ(st.codec, "libx264");

    auto probe = nlohmann::json::parse(
        run("ffprobe -v error -count_frames -show_entries "
            "stream=codec_type,codec_name,width,height,nb_read_frames:format=duration -of json '" +
            file + "'"),
        nullptr, false);
    ASSERT_FALSE(probe.is_discarded());
    const nlohmann::json* video = nullptr;
    const nlohmann::json* sound = nullptr;
    for (auto& s : probe["streams"]) (s["codec_type"] == "video" ? video : sound) = &s;
    ASSERT_NE(video, nullptr);
    ASSERT_NE(sound, nullptr) << "an audio stream";
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*sound)["codec_name"], "aac");
    EXPECT_EQ((*video)["width"], width);
    EXPECT_EQ((*video)["height"], height);
    const double duration = std::stod(probe["format"]["duration"].get<std::string>());
    EXPECT_NEAR(duration, length, 0.3);
    const int frames = std::stoi((*video)["nb_read_frames"].get<std::string>());
    // Every frame handed over went into the file (the MP4's edit list may hide its first).
    EXPECT_NEAR(double(frames), double(st.frames_encoded), 1);
    EXPECT_EQ(st.frames_encoded, st.frames_captured);
    // 30 pictures a second of the match, less what the encoder had to drop.
    EXPECT_NEAR(frames + double(st.frames_dropped), length * 30, 3);

    // The sound of the throws and hits is in it.
    std::string volume =
        run("ffmpeg -hide_banner -nostats -i '" + file + "' -map 0:a -af volumedetect -f null - 2>&1");
    auto at = volume.find("max_volume: ");
    ASSERT_NE(at, std::string::npos) << volume;
    EXPECT_GT(std::stod(volume.substr(at + 12)), -40.0) << "the sound track is silent";

    // A frame from the middle: the match, not a blank picture.
    fs::path frames_dir = fs::current_path() / "recorder_frames";
    fs::create_directories(frames_dir);
    const std::string mid = std::to_string(duration / 2);
    run("ffmpeg -v error -y -ss " + mid + " -i '" + file + "' -frames:v 1 '" +
        (frames_dir / "middle.png").string() + "'");
    std::string raw =
        run("ffmpeg -v error -ss " + mid + " -i '" + file + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(raw.size(), size_t(width) * height * 3);
    std::set<int> colours;
    for (size_t i = 0; i + 2 < raw.size(); i += 15)
        colours.insert(uint8_t(raw[i]) << 16 | uint8_t(raw[i + 1]) << 8 | uint8_t(raw[i + 2]));
    EXPECT_GT(colours.size(), 300u);

    // The list of recordings has it with its length; the sharing view is offered once.
    auto list = recorder->recordings();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, file);
    EXPECT_NEAR(list[0].seconds, duration, 0.1);
    h.in(h.a, [&] {
        everyplay->showsharing();
        everyplay->showsharing();
    });
    h.tick(2);
    EXPECT_EQ(sharingshown, 1);
}

// With the switch off a match records nothing: no file and no sharing view.
TEST_F(recorded, recording_off_leaves_no_file_and_no_sharing_view) {
    h.a.store().set_int("recording", 0);
    playmatch();
    if (HasFatalFailure()) return;
    EXPECT_FALSE(startlogged);
    h.in(h.a, [&] { everyplay->showsharing(); });
    h.tick(2);
    EXPECT_EQ(sharingshown, 0);
    EXPECT_TRUE(recorder->last_recording().empty());
    EXPECT_FALSE(fs::exists(videos) && !fs::is_empty(videos));
}

// Without a window there is nothing to record from: the start fails and says so instead of
// claiming a recording that never runs.
TEST(recorder, without_a_window_a_start_is_refused) {
    engine::manual_clock clock;
    engine::game g(engine::game_config{.clock = &clock});
    engine::game::scope s(g);
    g.create("log")->add<torvane::log>();
    auto* e = g.create("everyplaymanager")->add<torvane::everyplaymanager>();
    auto* r = engine::video_recorder::install(g, {.folder = (fs::current_path() / "novideos").string()});
    g.store().set_int("recording", 1);
    e->startrecording();
    EXPECT_FALSE(r->is_recording());
    EXPECT_FALSE(e->recording);
    EXPECT_FALSE(logged(g, "Everyplay; Record Started"));
    EXPECT_TRUE(logged(g, "Everyplay; Record could not start"));
}

}  // namespace
