// Frames per second of a dressed duel scene as the local duellist sees it (its arms and knife,
// the other duellist, the map with its scenery, sun and shadows, fog, sky, dust and torches, the
// HUD) at 1280x720 under Mesa's software renderer, on one game without a room service.
//
//   LP_NUM_THREADS=2 taskset -c 0,1 build/release/bin/duel_render_bench [map 1|2] [frames] [shot.png|-] [parts off]
//
// Parts switched off by name, to see what each costs: nohud noshadow nofog noland noscenery
// noground noprops noduellists noparticles.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/register_.h"
#include "duel/manager.h"
#include "engine/game.h"
#include "render/components.h"
#include "render/renderer.h"
#include "scenes/mapscenes.h"
#include "window/window.h"
#include "xvfb_display.h"

int main(int argc, char** argv) {
    int level = argc > 1 ? std::atoi(argv[1]) : 1;
    if (level != 1 && level != 2) level = 1;
    int frames = argc > 2 ? std::max(10, std::atoi(argv[2])) : 600;
    std::string shot = argc > 3 && std::string(argv[3]) != "-" ? argv[3] : "";
    setenv("LP_NUM_THREADS", "2", 0);
    if (!test_display::xvfb::get().available()) {
        std::fprintf(stderr, "duel_render_bench: no X server\n");
        return 1;
    }
    engine::manual_clock clock{1000.0};
    engine::game g(engine::game_config{.seed = 1, .clock = &clock});
    engine::window_settings s;
    s.hidden = true;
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
    auto step = [&] {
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

    auto cpu_now = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    double cpu0 = cpu_now();
    uint64_t redraws0 = r.stats().shadow_redraws;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) step();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpu_now() - cpu0;
    const auto& st = r.stats();
    std::printf("duel_render_bench: map %d, %d frames at %dx%d in %.2f s\n", level, frames, r.screen_width(),
                r.screen_height(), secs);
    std::printf("  frames per second          %.1f\n", frames / secs);
    std::printf("  CPU ms per frame, all threads %.2f (at most %.1f frames per second on 2 idle cores)\n",
                1000 * cpu / frames, 2.0 * frames / cpu);
    std::printf("  draw calls %d, triangles %d, shadow map drawn in %d of the frames\n", st.draw_calls, st.triangles,
                int(st.shadow_redraws - redraws0));
    if (!shot.empty()) {
        auto px = r.capture();
        if (!engine::write_png(shot, r.screen_width(), r.screen_height(), px.data())) return 1;
        std::printf("  screenshot %s\n", shot.c_str());
    }
    return 0;
}
