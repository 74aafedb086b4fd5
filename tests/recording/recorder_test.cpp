// The gameplay recorder on a real match: two clients against a real room server on loopback, the
// winner's client drawing in a hidden window under Xvfb (skipped where no X server starts) and
// recording from the duel's start to its result screen. The MP4 is checked with FFmpeg's own
// tools: its streams, length, frame count and size, that its sound is not silent, and a frame
// from its middle (written to "recorder_frames/" next to the test binary for people to look at).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "data/keys.h"
#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "duel_harness.h"
#include "presentation/winui.h"
#include "recording/video_recorder.h"
#include "render/renderer.h"
#include "scenes/menuscene.h"
#include "support/everyplaymanager.h"
#include "support/log.h"
#include "support/soundmanager.h"
#include "support/videosui.h"
#include "ui/elements.h"
#include "ui/ui_system.h"
#include "window/window.h"
#include "picture_window.h"
#include "xvfb_display.h"

TEST_WINDOWS_SKIP_LEAK_CHECK()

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
        fs::current_path() /
        ("videos_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    engine::video_recorder* recorder = nullptr;
    torvane::everyplaymanager* everyplay = nullptr;
    int sharingshown = 0;
    bool startlogged = false;
    double startedat = 0, stoppedat = 0;

    void SetUp() override {
        REQUIRE_DISPLAY();
        std::string err;
        win = test_display::open_picture_window(h.a, width, height, err, true);
        if (!win) GTEST_SKIP() << err;
        fs::remove_all(videos);
        engine::game::scope sc(h.a);
        recorder = engine::video_recorder::install(h.a, {.folder = videos.string(), .max_files = 3});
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
    // Three older recordings: the folder keeps three, so the oldest goes when this one is done.
    fs::create_directories(videos);
    for (int i = 1; i <= 3; ++i) {
        fs::path old = videos / ("torvane-old" + std::to_string(i) + ".mp4");
        std::ofstream(old) << "old";
        fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(i));
    }
    playmatch();
    if (HasFatalFailure()) return;
    const double length = stoppedat - startedat;
    EXPECT_TRUE(startlogged);
    EXPECT_FALSE(recorder->is_recording()) << "the win screen stops it";
    // The game never joins the encoder: the file's end must show by itself (the menu waits on it
    // before the offer after the duel).
    const auto giveup = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (recorder->finishing() && std::chrono::steady_clock::now() < giveup) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        h.tick();
    }
    EXPECT_FALSE(recorder->finishing()) << "the file was finished but still reads as finishing";
    recorder->wait_finished();
    const std::string file = recorder->last_recording();
    ASSERT_FALSE(file.empty()) << recorder->stats().error;
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::path(file).extension(), ".mp4");
    EXPECT_EQ(fs::path(file).parent_path(), videos);
    for (auto& e : fs::directory_iterator(videos)) EXPECT_NE(e.path().extension(), ".part");
    EXPECT_TRUE(fs::exists(videos / "torvane-old1.mp4"));
    EXPECT_TRUE(fs::exists(videos / "torvane-old2.mp4"));
    EXPECT_FALSE(fs::exists(videos / "torvane-old3.mp4")) << "the folder is bounded";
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
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].path, file);
    EXPECT_NEAR(list[0].seconds, duration, 0.1);
    h.in(h.a, [&] {
        everyplay->showsharing();
        everyplay->showsharing();
    });
    h.tick(2);
    EXPECT_EQ(sharingshown, 1);

    // The next recorded duel is offered once again, as soon as its file is complete.
    h.in(h.a, [&] { everyplay->startrecording(); });
    h.run(0.5);
    h.in(h.a, [&] {
        everyplay->stoprecording(true);
        everyplay->showsharing();
    });
    ASSERT_TRUE(h.run_until([&] { return sharingshown == 2; }, 10)) << "offered after the second";
    EXPECT_NE(recorder->last_recording(), file);
    h.in(h.a, [&] { everyplay->showsharing(); });
    h.tick(2);
    EXPECT_EQ(sharingshown, 2);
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

namespace {

// The real command line: a scene recorded in a hidden window on the manual clock.
TEST(recordline, record_writes_an_mp4_of_the_scene) {
    REQUIRE_DISPLAY();
    auto dir = fs::temp_directory_path() / ("torvane-record-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto file = dir / "clip.mp4";
    // Mesa's allocations outlive the leak check (as in the window suites).
    std::string cmd = std::string("ASAN_OPTIONS=detect_leaks=0 \"") + TORVANE_CLIENT_BINARY +
                      "\" --no-bot --data-dir \"" + (dir / "data").string() + "\" --record \"" +
                      file.string() + "\" --scene 1 --after 2 --size 640x360 >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + ".part"));
    auto probe = nlohmann::json::parse(
        run("ffprobe -v error -show_entries stream=codec_type,width,height:format=duration "
            "-of json '" +
            file.string() + "'"),
        nullptr, false);
    ASSERT_FALSE(probe.is_discarded());
    ASSERT_EQ(probe["streams"].size(), 2u);
    int videos = 0, sounds = 0;
    for (auto& s : probe["streams"]) {
        if (s["codec_type"] == "video") {
            ++videos;
            EXPECT_EQ(s["width"], 640);
            EXPECT_EQ(s["height"], 360);
        } else if (s["codec_type"] == "audio") {
            ++sounds;
        }
    }
    EXPECT_EQ(videos, 1);
    EXPECT_EQ(sounds, 1);
    EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 2.0, 0.2);
    fs::remove_all(dir);
}

}  // namespace

namespace {

bool pressui(engine::game& g, const std::string& name) {
    auto* o = g.find(name);
    if (!o || !o->get<engine::ui::rect_transform>()) return false;
    auto c = o->get<engine::ui::rect_transform>()->screen_corners();
    engine::vec2 mid = (c[0] + c[2]) * 0.5f;
    auto& ui = engine::ui::ui_system::of(g);
    ui.pointer_down(0, mid);
    ui.pointer_up(0, mid);
    return true;
}

// The menu's VIDEOS control lists the recordings of the videos folder with their dates and lengths;
// each plays in the desktop's player, the folder opens, and the sharing view shows the last one.
TEST(videospanels, videos_lists_the_recordings_and_plays_them) {
    auto dir = fs::temp_directory_path() / ("torvane-videos-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "videos");
    const std::string clip = (dir / "videos" / "torvane-20261224-010203.mp4").string();
    run("ffmpeg -v error -y -f lavfi -i testsrc=duration=2:size=160x90:rate=30 -f lavfi -i sine=duration=2 "
        "-c:v mpeg4 -c:a aac -shortest '" +
        clip + "'");
    ASSERT_TRUE(fs::exists(clip));

    engine::manual_clock clock{100};
    engine::game g{engine::game_config{.seed = 3, .clock = &clock}};
    engine::game::scope sc{g};
    engine::video_recorder::install(g, {.folder = (dir / "videos").string()});
    torvane::register_menu_scene(g);
    g.load_scene_now(0);
    g.frame();

    auto* v = g.find_of_type<torvane::videosui>(true);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->mainpanel->active_self());
    // No login here: the connecting screen would cover the menu until one.
    if (auto* c = g.find("connectingscreen")) c->set_active(false);
    ASSERT_TRUE(pressui(g, "everyplaybutton"));
    ASSERT_TRUE(v->mainpanel->active_self());
    ASSERT_TRUE(v->rows[0].root->active_self());
    EXPECT_FALSE(v->rows[1].root->active_self());
    EXPECT_EQ(v->rows[0].lengthtext->value, "0:02");
    EXPECT_EQ(v->counttext->value, "1 RECORDING");
    ASSERT_TRUE(pressui(g, "videoplaybutton0"));
    EXPECT_EQ(g.device().last_opened_url, "file://" + clip);
    ASSERT_TRUE(pressui(g, "videosfolderbutton"));
    EXPECT_EQ(g.device().last_opened_url, "file://" + (dir / "videos").string());
    ASSERT_TRUE(pressui(g, "videosclosebutton"));
    EXPECT_FALSE(v->mainpanel->active_self());

    engine::recording_service::of(g).show_sharing();
    ASSERT_TRUE(v->sharingpanel->active_self());
    EXPECT_NE(v->sharingtext->value.find("0:02"), std::string::npos) << v->sharingtext->value;
    ASSERT_TRUE(pressui(g, "sharingplaybutton"));
    EXPECT_EQ(g.device().last_opened_url, "file://" + clip);

    // A second request for the same recording opens it again, as does the folder's.
    const uint64_t requests = g.device().open_requests;
    ASSERT_TRUE(pressui(g, "sharingplaybutton"));
    ASSERT_TRUE(pressui(g, "sharingfolderbutton"));
    ASSERT_TRUE(pressui(g, "sharingfolderbutton"));
    EXPECT_EQ(g.device().open_requests, requests + 3);

    // Leaving the menu unhooks the panels from the service.
    engine::destroy(&v->obj());
    g.frame();
    engine::recording_service::of(g).show_main_view();
    fs::remove_all(dir);
}

// As the program starts: the menu is built on the game's first recording service, and the
// window's recorder takes its place afterwards (before the first frame, or later). VIDEOS and the
// offer after a duel reach the panels through the recorder now in place.
TEST(videospanels, the_panels_follow_a_recorder_installed_after_the_menu) {
    auto dir = fs::temp_directory_path() / ("torvane-videoslate-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "videos");
    run("ffmpeg -v error -y -f lavfi -i testsrc=duration=1:size=160x90:rate=30 -c:v mpeg4 '" +
        (dir / "videos" / "torvane-20261224-010203.mp4").string() + "'");
    for (bool afterfirstframe : {false, true}) {
        SCOPED_TRACE(afterfirstframe ? "installed after the first frame" : "installed before it");
        engine::manual_clock clock{100};
        engine::game g{engine::game_config{.seed = 3, .clock = &clock}};
        engine::game::scope sc{g};
        torvane::register_menu_scene(g);
        g.load_scene_now(0);
        if (afterfirstframe) g.frame();
        engine::video_recorder::install(g, {.folder = (dir / "videos").string()});
        g.frame();
        if (auto* c = g.find("connectingscreen")) c->set_active(false);
        auto* v = g.find_of_type<torvane::videosui>(true);
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(pressui(g, "everyplaybutton"));
        EXPECT_TRUE(v->mainpanel->active_self()) << "VIDEOS opens its list";
        EXPECT_EQ(v->counttext->value, "1 RECORDING");
        ASSERT_TRUE(pressui(g, "videosclosebutton"));
        engine::recording_service::of(g).show_sharing();
        EXPECT_TRUE(v->sharingpanel->active_self()) << "the offer reaches the panel";
    }
    fs::remove_all(dir);
}

// The window opens every address the game asks for, the same one again included; only a repeat
// of the same address within a double click's time is taken as one.
TEST(window, every_request_to_open_an_address_opens_it) {
    REQUIRE_DISPLAY();
    engine::manual_clock clock{100};
    engine::game g{engine::game_config{.seed = 3, .clock = &clock}};
    engine::game::scope sc{g};
    g.device().open_url("file:///before-the-window");  // not opened late
    std::string err;
    auto win = test_display::open_picture_window(g, 320, 180, err);
    if (!win) GTEST_SKIP() << err;
    std::vector<std::string> opened;
    win->open_address = [&opened](const std::string& url) { opened.push_back(url); };
    win->pump();
    EXPECT_TRUE(opened.empty());
    auto ask = [&](const std::string& url) {
        g.device().open_url(url);
        win->pump();
    };
    ask("file:///videos/a.mp4");
    ask("file:///videos/a.mp4");  // a double click
    EXPECT_EQ(opened.size(), 1u);
    ask("file:///videos");  // another address at once
    EXPECT_EQ(opened.size(), 2u);
    std::this_thread::sleep_for(std::chrono::duration<double>(engine::window::url_repeat_seconds + 0.1));
    ask("file:///videos");
    ask("file:///videos/a.mp4");
    EXPECT_EQ(opened, (std::vector<std::string>{"file:///videos/a.mp4", "file:///videos", "file:///videos",
                                                "file:///videos/a.mp4"}));
    win.reset();
}

}  // namespace

namespace {

// The list as drawn, for people to look at ("recorder_frames/videos_panel.png").
TEST(videospanels, the_list_is_drawn_over_the_menu) {
    REQUIRE_DISPLAY();
    auto dir = fs::temp_directory_path() / ("torvane-videosdrawn-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "videos");
    for (const char* name : {"torvane-20261224-010203.mp4", "torvane-20261224-011510.mp4"})
        run("ffmpeg -v error -y -f lavfi -i testsrc=duration=3:size=160x90:rate=30 -c:v mpeg4 '" +
            (dir / "videos" / name).string() + "'");
    engine::manual_clock clock{100};
    engine::game g{engine::game_config{.seed = 3, .clock = &clock}};
    engine::game::scope sc{g};
    std::string err;
    auto win = test_display::open_picture_window(g, 1280, 720, err, true);
    if (!win) GTEST_SKIP() << err;
    engine::video_recorder::install(g, {.folder = (dir / "videos").string()});
    torvane::register_menu_scene(g);
    g.load_scene_now(0);
    g.frame();
    if (auto* c = g.find("connectingscreen")) c->set_active(false);
    engine::recording_service::of(g).show_main_view();
    g.run_for(0.2, 60);
    auto rgb = win->gfx().capture();
    fs::create_directories(fs::current_path() / "recorder_frames");
    EXPECT_TRUE(engine::write_png((fs::current_path() / "recorder_frames" / "videos_panel.png").string(),
                                  1280, 720, rgb.data()));
    auto* v = g.find_of_type<torvane::videosui>(true);
    EXPECT_TRUE(v->rows[1].root->active_in_hierarchy());
    EXPECT_FALSE(v->rows[2].root->active_in_hierarchy());
    win.reset();
    fs::remove_all(dir);
}

}  // namespace

namespace {

// A recording never runs on: it stops when asked even with the switch gone off meanwhile, and one
// still running when the menu loads (a match that never reached its result) ends there, unshared.
TEST(recorder, a_running_recording_always_stops) {
    engine::manual_clock clock;
    engine::game g(engine::game_config{.clock = &clock});
    engine::game::scope s(g);
    g.create("log")->add<torvane::log>();
    auto* e = g.create("everyplaymanager")->add<torvane::everyplaymanager>();
    auto& calls = dynamic_cast<engine::headless_recording&>(engine::recording_service::of(g)).calls;

    g.store().set_int("recording", 1);
    e->startrecording();
    g.store().set_int("recording", 0);
    e->stoprecording(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop"}));

    g.store().set_int("recording", 1);
    e->startrecording();
    e->on_scene_loaded(0);
    EXPECT_FALSE(e->recording);
    EXPECT_FALSE(e->validrecord);
    EXPECT_EQ(calls.back(), "stop");
    e->showsharing();
    EXPECT_NE(calls.back(), "show_sharing");
}

}  // namespace
