// What recording costs a drawn duel at 1280x720 under Mesa's software renderer, on one game
// without a room service: the frame time with everything off, with the kill-cam's per-step
// recorders, with the picture replay's captures, and with the gameplay video recorder on top; and
// the recorder's own time on the game's thread per frame (its goal: at most 2 ms).
//
//   LP_NUM_THREADS=2 build/release/bin/recording_bench [frames per run] [map 1|2]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/register_.h"
#include "duel/manager.h"
#include "engine/game.h"
#include "presentation/knifereplayregisterer.h"
#include "presentation/playerreplayregisterer.h"
#include "presentation/playerreplaysave.h"
#include "presentation/replaymanager.h"
#include "recording/video_recorder.h"
#include "render/renderer.h"
#include "scenes/mapscenes.h"
#include "window/window.h"
#include "xvfb_display.h"

// Runs the same scene four times, with one more recorder switched on each time, so the cost of a
// recorder is the difference between two neighbouring runs. Fewer than 30 frames are raised to 30,
// and a map other than 1 or 2 becomes 1.
int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(30, std::atoi(argv[1])) : 300;
    int level = argc > 2 ? std::atoi(argv[2]) : 1;
    if (level != 1 && level != 2) level = 1;
    // The last argument 0 keeps a value already set in the environment; it has to be set before
    // the window brings up the renderer.
    setenv("LP_NUM_THREADS", "2", 0);
    if (!test_display::xvfb::get().available()) {
        std::fprintf(stderr, "recording_bench: no X server\n");
        return 1;
    }
    // Game time moves only when step() advances it, so a slow machine simulates the same 1/60 s
    // steps as a fast one.
    engine::manual_clock clock{1000.0};
    engine::game g(engine::game_config{.seed = 1, .clock = &clock});
    engine::window_settings s;
    s.hidden = true;
    s.vsync = false;
    // With vsync and the frame limit off, the measured time is work, not waiting for the next
    // refresh.
    s.limit_frame_rate = false;
    std::string err;
    auto w = engine::window::open(g, s, &err);
    if (!w) {
        std::fprintf(stderr, "recording_bench: %s\n", err.c_str());
        return 1;
    }
    const auto folder = std::filesystem::temp_directory_path() / "torvane-recording-bench";
    std::filesystem::remove_all(folder);
    // Installed but not yet started: its stats can be read in all four runs, while capturing
    // begins with start() before the last one.
    auto* recorder = engine::video_recorder::install(g, {.folder = folder.string()});
    engine::game::scope sc(g);
    g.create("register")->add<torvane::register_>()->currentknife = 4;
    torvane::register_duel_scenes(g);
    torvane::sidelot::set(g, 0);
    g.load_scene_now(level);
    auto& r = w->gfx();
    auto step = [&] {
        clock.advance(1.0 / 60);
        w->pump();
        g.frame();
        w->present();
        r.finish();
    };
    for (int i = 0; i < 10; ++i) step();
    if (auto* m = torvane::manager::ins()) {
        m->startmatch();
        // The bench's game has no room service: this game plays side 0.
        if (m->playerid < 0) m->playerid = 0;
    }
    if (auto* o = g.find("startcam")) o->set_active(false);
    for (int i = 0; i < 10; ++i) step();
    auto* replays = torvane::replaymanager::ins();

    // A player that is not found, or one without the component, is passed over, so the switch then
    // changes nothing for it.
    auto setkillcam = [&](bool on) {
        for (auto* p : {g.find("player0"), g.find("player1")})
            if (auto* k = p ? p->get<torvane::playerreplayregisterer>() : nullptr) k->set_enabled(on);
    };
    auto setpictures = [&](bool on) {
        for (auto* p : {g.find("player0"), g.find("player1")})
            if (auto* k = p ? p->get<torvane::playerreplaysave>() : nullptr) k->set_enabled(on);
    };
    // Twenty untimed steps let a changed switch settle, then the mean wall time of `frames` steps
    // is returned: 300 frames in 3 s give 10 ms. Recorder figures are differences between two
    // readings, which leaves out the untimed steps.
    auto measure = [&](const char* what) {
        for (int i = 0; i < 20; ++i) step();
        const auto before = recorder->stats();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) step();
        double ms =
            1000 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / frames;
        const auto after = recorder->stats();
        std::printf("  %-44s %7.2f ms per frame", what, ms);
        // The recorder's part is printed only when this run took or dropped a frame. Its time is
        // spread over the drawn frames, not the captured ones: 0.3 s over 300 frames is 1 ms.
        if (after.frames_captured + after.frames_dropped > before.frames_captured + before.frames_dropped)
            std::printf("   recorder on the game thread %.3f ms per frame, %llu frames taken, %llu dropped",
                        1000 * (after.capture_seconds - before.capture_seconds) / frames,
                        static_cast<unsigned long long>(after.frames_captured - before.frames_captured),
                        static_cast<unsigned long long>(after.frames_dropped - before.frames_dropped));
        if (replays && !replays->screenshots.empty())
            std::printf("   (%zu picture lists)", replays->screenshots.size());
        std::printf("\n");
        return ms;
    };

    std::printf("recording_bench: map %d, %d frames per run at %dx%d\n", level, frames, r.screen_width(),
                r.screen_height());
    // Both are switched off explicitly, so the base does not depend on how loading left them.
    setkillcam(false);
    setpictures(false);
    double base = measure("nothing recorded");
    setkillcam(true);
    double killcam = measure("kill-cam recorders");
    setpictures(true);
    double pictures = measure("kill-cam recorders and picture captures");
    if (!recorder->start()) {
        std::fprintf(stderr, "recording_bench: the recorder did not start: %s\n",
                     recorder->stats().error.c_str());
        return 1;
    }
    double video = measure("all of them and the video recorder");
    // The final stats are read after wait_finished(), so the count of encoded frames no longer
    // changes, and the folder is deleted only after that.
    recorder->stop();
    recorder->wait_finished();
    const auto st = recorder->stats();
    // The differences hold only in this order of runs; with a very small cost, noise can make one
    // negative.
    std::printf(
        "  kill-cam %+.2f ms, pictures %+.2f ms, video %+.2f ms per frame (%s, %llu frames encoded)\n",
        killcam - base, pictures - killcam, video - pictures, st.codec.c_str(),
        static_cast<unsigned long long>(st.frames_encoded));
    std::filesystem::remove_all(folder);
    return 0;
}
