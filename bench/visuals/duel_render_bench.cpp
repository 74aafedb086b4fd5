// CPU cost per frame of a dressed duel scene as the local duellist sees it (its arms and knife,
// the other duellist, the map with its scenery, sun and shadows, fog, sky, dust and torches, the
// HUD) at 1280x720 under Mesa's software renderer, on one game without a room service. The X
// server is started for the run (pinned with it) and its CPU time counts: it takes every frame.
//
//   LP_NUM_THREADS=2 taskset -c 0,1 build/release/bin/duel_render_bench [map 1|2] [frames] [shot.png|-]
//   [parts off]
//
// Five blocks of `frames` frames are timed (median and fastest shown), then one more block with
// the renderer waiting after each part of the frame, which splits the cost into shadows, scene,
// sky, HUD and the rest (game logic, handing the frame to the X server, the server itself).
//
// Parts switched off by name, to see what each costs: nohud noshadow nofog nosky noland noscenery
// noground noprops noduellists noparticles; "hidden" keeps the window unmapped; "aim" sweeps the
// local duellist's view slowly from side to side, as aiming does; "paired" times the shadow lookup
// per triangle against the lookup per piece in alternate blocks of one run.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "data/register_.h"
#include "duel/manager.h"
#include "engine/game.h"
#include "render/components.h"
#include "render/renderer.h"
#include "scenes/mapscenes.h"
#include "window/window.h"
#include "xvfb_display.h"

namespace {

// CPU seconds of this process (every thread), or of the calling thread alone.
double own_cpu_seconds(clockid_t which = CLOCK_PROCESS_CPUTIME_ID) {
    timespec t{};
    clock_gettime(which, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// CPU seconds of every thread of another process (nanoseconds on the CPU from schedstat), or 0
// when it cannot be read.
double process_cpu_seconds(pid_t pid) {
    if (pid <= 0) return 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    double sum = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(dir + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (f >> ns) sum += ns * 1e-9;
    }
    closedir(d);
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    int level = argc > 1 ? std::atoi(argv[1]) : 1;
    if (level != 1 && level != 2) level = 1;
    int frames = argc > 2 ? std::max(10, std::atoi(argv[2])) : 200;
    std::string shot = argc > 3 && std::string(argv[3]) != "-" ? argv[3] : "";
    bool hidden = false, aim = false, paired = false;
    for (int i = 4; i < argc; ++i) {
        if (std::string(argv[i]) == "hidden") hidden = true;
        if (std::string(argv[i]) == "aim") aim = true;
        if (std::string(argv[i]) == "paired") paired = true;
    }
    setenv("LP_NUM_THREADS", "2", 0);
    // A server of our own, so that its work for our frames can be counted.
    setenv("TORVANE_TEST_OWN_XVFB", "1", 0);
    if (!test_display::xvfb::get().available()) {
        std::fprintf(stderr, "duel_render_bench: no X server\n");
        return 1;
    }
    engine::manual_clock clock{1000.0};
    engine::game g(engine::game_config{.seed = 1, .clock = &clock});
    engine::window_settings s;
    s.hidden = hidden;
    s.vsync = false;
    s.limit_frame_rate = false;
    std::string err;
    auto w = engine::window::open(g, s, &err);
    if (!w) {
        std::fprintf(stderr, "duel_render_bench: %s\n", err.c_str());
        return 1;
    }
    {
        engine::game::scope sc(g);
        g.create("register")->add<torvane::register_>()->currentknife = 4;
        torvane::register_duel_scenes(g);
        torvane::sidelot::set(g, 0);
        g.load_scene_now(level);
    }
    auto& r = w->gfx();
    engine::object* view = nullptr;
    int frame = 0;
    auto step = [&] {
        if (aim && view) {
            // About 20 degrees each way over four seconds, a little up and down.
            float t = float(frame) / 60.f;
            view->set_local_euler_angles({2.f * std::sin(t * 1.3f), 20.f * std::sin(t * 1.57f), 0});
        }
        ++frame;
        clock.advance(1.0 / 60);
        w->pump();
        g.frame();
        w->present();
        r.finish();
    };
    for (int i = 0; i < 10; ++i) step();
    {
        // The match as it runs once the countdown is over: the overview camera is gone.
        engine::game::scope sc(g);
        if (auto* m = torvane::manager::ins()) m->startmatch();
        if (auto* o = g.find("startcam")) o->set_active(false);
        for (auto* c : engine::render_world::of(g).cameras)
            if (c->active_and_enabled() && !c->target_texture) view = &c->obj();
        auto& world = engine::render_world::of(g);
        auto off = [&](const std::string& prefix) {
            if (auto* root = g.find("mapvisuals"))
                for (auto* o : root->children())
                    if (o->name().rfind(prefix, 0) == 0) o->set_active(false);
        };
        for (int i = 4; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "nohud") g.find("hud")->set_active(false);
            if (a == "noshadow")
                for (auto* l : world.lights) l->shadows = false;
            if (a == "nofog") world.environment.fog = false;
            if (a == "nosky")
                for (auto* c : world.cameras)
                    if (c->clear == engine::clear_mode::sky) c->clear = engine::clear_mode::solid_color;
            if (a == "noland") off("mapland");
            if (a == "noscenery") off("mapscenery");
            if (a == "noground") off("mapground");
            if (a == "noprops") off("mapprops");
            if (a == "noparticles") {
                off("dust");
                off("torchflame");
            }
            if (a == "noduellists")
                for (const char* n : {"player0model", "player1model", "player0arms", "player1arms"})
                    if (auto* o = g.find(n)) o->set_active(false);
        }
    }
    for (int i = 0; i < 30; ++i) step();

    const pid_t server = test_display::xvfb::get().pid();
    auto cpu_now = [&] { return own_cpu_seconds() + process_cpu_seconds(server); };
    auto per_frame_ms = [&](double seconds) { return 1000 * seconds / frames; };

    if (paired) {
        // The triangle-exact shadow lookup against the piece-by-disc one, in alternate blocks of
        // one process (A B B A ...), so that a busy machine's drift falls on both alike; each pair
        // of neighbouring blocks gives a ratio, whose median is steadier than either median.
        std::vector<double> on, off, ratio;
        auto main_cpu = [] { return own_cpu_seconds(CLOCK_THREAD_CPUTIME_ID); };
        double main_a = 0, main_b = 0;
        const int pairs = 12;
        for (int b = 0; b < 2 * pairs; ++b) {
            // ABBA order, so that a steady drift falls on both alike.
            const bool first = (b % 4 == 0 || b % 4 == 3);
            r.exact_shadow_reach = first;
            for (int i = 0; i < 5; ++i) step();
            double cpu0 = cpu_now(), m0 = main_cpu();
            for (int i = 0; i < frames; ++i) step();
            (first ? on : off).push_back(per_frame_ms(cpu_now() - cpu0));
            (first ? main_a : main_b) += per_frame_ms(main_cpu() - m0) / pairs;
        }
        r.exact_shadow_reach = true;
        for (size_t i = 0; i < on.size(); ++i) ratio.push_back(off[i] / on[i]);
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        std::printf(
            "duel_render_bench: map %d, %d paired blocks of %d frames, CPU ms per frame (all threads and the X "
            "server)\n",
            level, pairs, frames);
        std::printf("  shadow lookup per triangle: median %.2f, fastest %.2f (main thread %.2f)\n", median(on),
                    *std::min_element(on.begin(), on.end()), main_a);
        std::printf("  shadow lookup per piece:    median %.2f, fastest %.2f (main thread %.2f)\n", median(off),
                    *std::min_element(off.begin(), off.end()), main_b);
        std::printf("  per piece / per triangle, median of the pairs: %.3f\n", median(ratio));
        return 0;
    }
    std::vector<double> blocks;
    double server_total = 0, wall_total = 0;
    uint64_t redraws0 = r.stats().shadow_redraws;
    for (int b = 0; b < 5; ++b) {
        double cpu0 = cpu_now(), x0 = process_cpu_seconds(server);
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) step();
        wall_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        blocks.push_back(per_frame_ms(cpu_now() - cpu0));
        server_total += process_cpu_seconds(server) - x0;
    }
    int redraws = int(r.stats().shadow_redraws - redraws0);
    std::vector<double> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());

    // The split: the renderer waits after each part, so the rasteriser's threads have done its
    // work when the clock is read.
    r.measure_parts = true;
    engine::render_stats before = r.stats();
    double split0 = cpu_now();
    for (int i = 0; i < frames; ++i) step();
    double split_total = cpu_now() - split0;
    r.measure_parts = false;
    const auto& st = r.stats();
    double part[engine::render_stats::part_count], parts = 0;
    for (int p = 0; p < engine::render_stats::part_count; ++p) {
        part[p] = st.part_cpu_seconds[p] - before.part_cpu_seconds[p];
        parts += part[p];
    }

    std::printf("duel_render_bench: map %d, 5 x %d frames at %dx%d, window %s, X server %s\n", level, frames,
                r.screen_width(), r.screen_height(), hidden ? "hidden" : "shown",
                server > 0 ? "counted" : "not ours, not counted");
    std::printf("  CPU ms per frame, all threads and the X server: median %.2f, fastest %.2f (blocks",
                sorted[2], sorted[0]);
    for (double b : blocks) std::printf(" %.2f", b);
    std::printf(")\n");
    std::printf("  at most %.1f frames per second on 2 idle cores (median); %.1f frames per second seen\n",
                2000.0 / sorted[2], 5.0 * frames / wall_total);
    std::printf("  of which the X server %.2f ms per frame\n", 1000 * server_total / (5.0 * frames));
    std::printf("  split (one block, waiting after each part: %.2f ms per frame):\n",
                per_frame_ms(split_total));
    std::printf("    shadows %.2f, scene %.2f, sky %.2f, HUD %.2f, rest %.2f (game, present, X server)\n",
                per_frame_ms(part[engine::render_stats::shadows]),
                per_frame_ms(part[engine::render_stats::scene]),
                per_frame_ms(part[engine::render_stats::sky]),
                per_frame_ms(part[engine::render_stats::overlays]), per_frame_ms(split_total - parts));
    std::printf(
        "  draw calls %d (%d with the shadow lookup), triangles %d (%d with the lookup), shadow map drawn in "
        "%d of "
        "%d frames\n",
        st.draw_calls, st.shadow_fetch_draws, st.triangles, st.shadow_fetch_triangles, redraws, 5 * frames);
    std::printf("  sky left out (hidden by the map's backdrop) in %d camera draws over %d frames\n",
                int(st.skies_hidden - before.skies_hidden), frames);
    if (!shot.empty()) {
        auto px = r.capture();
        if (!engine::write_png(shot, r.screen_width(), r.screen_height(), px.data())) return 1;
        std::printf("  screenshot %s\n", shot.c_str());
    }
    return 0;
}
