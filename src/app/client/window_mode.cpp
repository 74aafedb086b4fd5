/*
 * Opens a window around a game that already exists and drives its frame loop, either until
 * something asks it to stop or for a set time before one capture is written to a file. Both
 * runners fill engine::window_settings from their options, open the window and set up the leak
 * check, and they report failures on stderr and through the exit code. parse_size() stands apart
 * and turns a size text into two numbers.
 */
#include "window_mode.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "leak_check.h"
#include "engine/game.h"
#include "render/renderer.h"
#include "window/window.h"

int run_window(engine::game& g, const window_options& o) {
    engine::window_settings s;
    s.width = o.width;
    s.height = o.height;
    s.fullscreen = o.fullscreen;
    s.vsync = o.vsync;
    s.touch = o.touch;
    s.title = o.title;
    std::string error;
    auto w = engine::window::open(g, s, &error);
    if (!w) {
        std::fprintf(stderr, "torvane: %s\n", error.c_str());
        return 1;
    }
    // Declared after w and so destroyed before it: the check runs while the window is still open.
    app::leak_check_before_window_closes leak_check;
    while (w->pump() && !g.device().quit_requested && !(o.stop && o.stop->load())) {
        g.frame();
        w->present();
    }
    return 0;
}

int run_screenshot(engine::game& g, const screenshot_options& o) {
    if (o.path.empty()) {
        std::fprintf(stderr, "torvane: --screenshot needs a file name\n");
        return 2;
    }
    if (o.scene >= 0 && !g.has_scene(o.scene)) {
        std::fprintf(stderr, "torvane: --scene %d: there is no such scene\n", o.scene);
        return 2;
    }
    engine::window_settings s;
    s.width = o.width;
    s.height = o.height;
    s.hidden = true;
    s.vsync = false;
    std::string error;
    auto w = engine::window::open(g, s, &error);
    if (!w) {
        std::fprintf(stderr, "torvane: %s\n", error.c_str());
        return 1;
    }
    app::leak_check_before_window_closes leak_check;
    // Draw only the last frame: the frames before it change the scene, not the picture.
    w->gfx().drawing = false;
    if (o.scene >= 0) g.load_scene_now(o.scene);
    // Negative values and NaN both fail the comparison and become 0, so the end time computed from
    // it is never in the past.
    double after = o.after > 0 ? o.after : 0;
    if (g.manual()) {
        g.run_for(after, 60);
    } else {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(after);
        while (std::chrono::steady_clock::now() < end && w->pump()) {
            g.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }
    w->pump();
    g.frame();
    auto pixels = w->gfx().capture();
    if (!engine::write_png(o.path, w->gfx().screen_width(), w->gfx().screen_height(), pixels.data())) {
        std::fprintf(stderr, "torvane: cannot write %s\n", o.path.c_str());
        return 1;
    }
    return 0;
}

bool parse_size(const std::string& t, int& width, int& height) {
    auto x = t.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= t.size()) return false;
    long long v[2] = {0, 0};
    const std::string parts[2] = {t.substr(0, x), t.substr(x + 1)};
    for (int i = 0; i < 2; ++i) {
        // Five characters hold at most 99999, so the sum cannot overflow. The digit test refuses
        // signs, spaces and a second 'x'. "1280x720" gives 1280 and 720; the outputs stay
        // untouched until both halves pass.
        if (parts[i].size() > 5) return false;
        for (char c : parts[i]) {
            if (c < '0' || c > '9') return false;
            v[i] = v[i] * 10 + (c - '0');
        }
        if (v[i] < 1 || v[i] > 8192) return false;
    }
    width = int(v[0]);
    height = int(v[1]);
    return true;
}
