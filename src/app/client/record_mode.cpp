/*
 * Opens a hidden window, installs a recorder on the game and drives the frames itself until the
 * scene's length, the match's end or a stop request. The scene and match branches differ in how
 * time passes and in who starts the recorder; both then wait for the file and judge success by it.
 */
#include "record_mode.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "leak_check.h"
#include "data/keys.h"
#include "engine/game.h"
#include "recording/video_recorder.h"
#include "render/renderer.h"
#include "window/window.h"

int run_record(engine::game& g, const record_options& o) {
    engine::window_settings s;
    s.width = o.width;
    s.height = o.height;
    s.hidden = true;
    s.vsync = false;
    s.limit_frame_rate = false;
    std::string error;
    auto w = engine::window::open(g, s, &error);
    if (!w) {
        std::fprintf(stderr, "torvane: %s\n", error.c_str());
        return 1;
    }
    // Declared after w, so it is destroyed before the window.
    app::leak_check_before_window_closes leak_check;
    engine::video_settings vs;
    vs.file = o.path;
    auto* recorder = engine::video_recorder::install(g, vs);
    auto stopped = [&] { return g.device().quit_requested || (o.stop && o.stop->load()); };

    if (o.scene >= 0) {
        g.load_scene_now(o.scene);
        g.frame();
        if (!recorder->start()) {
            std::fprintf(stderr, "torvane: cannot record: %s\n", recorder->stats().error.c_str());
            return 1;
        }
        // Sixty steps make one game second, rounded to the nearest: 5.0 gives 300 frames.
        const int frames = int(o.after * 60 + 0.5);
        for (int i = 0; i < frames && !stopped(); ++i) {
            if (auto* m = g.manual()) m->advance(1.0 / 60);
            w->pump();
            g.frame();
        }
        recorder->stop();
    } else {
        // The game records its matches itself once the switch is on.
        torvane::keys::recording.set(g.store(), 1);
        using steady = std::chrono::steady_clock;
        const auto begin = steady::now();
        bool started = false;
        while (!stopped() && std::chrono::duration<double>(steady::now() - begin).count() < o.limit) {
            w->pump();
            g.frame();
            // Not recording is the state both before and after the match; started tells them
            // apart, so the break waits for a recording that has begun.
            started = started || recorder->is_recording();
            if (started && !recorder->is_recording()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A stop request or the time limit can end the loop in mid-match.
        if (recorder->is_recording()) recorder->stop();
        if (!started) {
            std::fprintf(stderr, "torvane: no match was recorded within %.0f s\n", o.limit);
            return 1;
        }
    }
    // The result is read only after this wait; an empty name means failure even if recording
    // started.
    recorder->wait_finished();
    if (recorder->last_recording().empty()) {
        std::fprintf(stderr, "torvane: the recording failed: %s\n", recorder->stats().error.c_str());
        return 1;
    }
    const auto st = recorder->stats();
    std::fprintf(stderr, "torvane: recorded %s (%llu frames, %llu dropped, %s)\n", o.path.c_str(),
                 static_cast<unsigned long long>(st.frames_encoded),
                 static_cast<unsigned long long>(st.frames_dropped), st.codec.c_str());
    return 0;
}
