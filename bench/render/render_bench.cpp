// Frames per second of a duel-like scene (the demo valley: two duellists on platforms, crates,
// trees, a torch with particles and a point light, a knife with its per-frame trail, the knife
// camera into a render texture shown on the HUD, shadows, fog, sky, texts and fills) at 1280x720
// under Mesa's software renderer, and the CPU time per frame of our own code outside the driver.
//
//   LP_NUM_THREADS=2 taskset -c 0,1 build/release/bin/render_bench [frames] [screenshot.png]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/game.h"
#include "render/renderer.h"
#include "window/demo_scene.h"
#include "window/window.h"
#include "xvfb_display.h"

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    std::string shot = argc > 2 ? argv[2] : "";
    setenv("LP_NUM_THREADS", "2", 0);
    if (!test_display::xvfb::get().available()) {
        std::fprintf(stderr, "render_bench: no X server\n");
        return 1;
    }
    engine::manual_clock clock;
    engine::game g(engine::game_config{.seed = 1, .clock = &clock});
    engine::window_settings s;
    s.width = 1280;
    s.height = 720;
    for (int i = 3; i < argc; ++i)
        if (std::string(argv[i]) == "small") s.width = 640, s.height = 360;
    s.hidden = true;
    s.vsync = false;
    s.limit_frame_rate = false;
    std::string err;
    auto w = engine::window::open(g, s, &err);
    if (!w) {
        std::fprintf(stderr, "render_bench: %s\n", err.c_str());
        return 1;
    }
    auto scene = engine::build_demo_scene(g, 0);
    auto& r = w->gfx();
    // Parts switched off by name, to see what each costs: noshadow nofog noui noknife nosky.
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        engine::game::scope sc(g);
        if (a == "noshadow")
            for (auto* l : engine::render_world::of(g).lights) l->shadows = false;
        if (a == "nofog") engine::render_world::of(g).environment.fog = false;
        if (a == "noui") g.find("hud")->set_active(false);
        if (a == "noknife") scene->knife_camera->set_enabled(false);
        if (a == "nocam")
            for (auto* c : engine::render_world::of(g).cameras) c->set_enabled(false);
        if (a == "nosky") scene->main_camera->get<engine::camera>()->clear = engine::clear_mode::solid_color;
    }
    using steady = std::chrono::steady_clock;
    double t_frame = 0, t_present = 0, t_finish = 0;
    auto step = [&] {
        clock.advance(1.0 / 60);
        w->pump();
        auto a = steady::now();
        g.frame();
        auto b = steady::now();
        w->present();
        auto c = steady::now();
        r.finish();
        auto d = steady::now();
        t_frame += std::chrono::duration<double>(b - a).count();
        t_present += std::chrono::duration<double>(c - b).count();
        t_finish += std::chrono::duration<double>(d - c).count();
    };
    for (int i = 0; i < 30; ++i) step();

    auto cpu_now = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    t_frame = t_present = t_finish = 0;
    double cpu0 = cpu_now();
    double own = 0, render = 0;
    auto t0 = steady::now();
    for (int i = 0; i < frames; ++i) {
        auto a = steady::now();
        step();
        double total = std::chrono::duration<double>(steady::now() - a).count();
        const auto& st = r.stats();
        render += st.frame_seconds;
        // Our own CPU work: the whole frame outside the renderer (game logic, UI, tweens) plus the
        // renderer's own preparation; the rest is spent in the driver and waiting for it.
        own += (total - st.frame_seconds) + st.prepare_seconds;
    }
    double secs = std::chrono::duration<double>(steady::now() - t0).count();
    double cpu = cpu_now() - cpu0;
    const auto& st = r.stats();
    std::printf("render_bench: %d frames at 1280x720 in %.2f s\n", frames, secs);
    std::printf("  frames per second          %.1f\n", frames / secs);
    std::printf("  ms per frame               %.2f\n", 1000 * secs / frames);
    // On a busy machine the wall clock shows other processes' load; the CPU time of all our
    // threads (main and the rasteriser's) is what the frames themselves cost.
    std::printf("  CPU ms per frame, all threads %.2f (at most %.1f frames per second on 2 idle cores)\n",
                1000 * cpu / frames, 2.0 * frames / cpu);
    std::printf("  ms per frame, own code     %.3f (game frame outside the renderer + render preparation)\n",
                1000 * own / frames);
    std::printf("  ms per frame, driver       %.2f\n", 1000 * (secs - own) / frames);
    std::printf("  ms per frame: frame() %.2f, present %.2f, finish %.2f\n", 1000 * t_frame / frames,
                1000 * t_present / frames, 1000 * t_finish / frames);
    std::printf("  draw calls %d, triangles %d\n", st.draw_calls, st.triangles);
    if (!shot.empty()) {
        auto px = r.capture();
        if (!engine::write_png(shot, r.screen_width(), r.screen_height(), px.data())) return 1;
        std::printf("  screenshot %s\n", shot.c_str());
    }
    (void)render;
    return 0;
}
