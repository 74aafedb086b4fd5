// A hidden window for tests that draw pictures with the real renderer (under the display that
// xvfb_display.h provides).
#pragma once

#include <memory>
#include <string>

#include "engine/game.h"
#include "render/renderer.h"
#include "window/window.h"

namespace test_display {

// Mesa keeps allocations for the life of the process and is unloaded before the leak check runs,
// so a program that has opened a window turns the leak check off (the headless suites check the
// game's own code for leaks). Programs that open windows state this with
// TEST_WINDOWS_SKIP_LEAK_CHECK() once, outside any namespace.
inline bool gl_loaded = false;

// A hidden window of the given size: no vsync, no frame cap. Drawing is off until a test turns it
// on for the frame it captures, unless keep_drawing (a recorder wants every frame).
inline std::unique_ptr<engine::window> open_picture_window(engine::game& g, int width, int height, std::string& err,
                                                           bool keep_drawing = false) {
    engine::window_settings s;
    s.width = width;
    s.height = height;
    s.hidden = true;
    s.vsync = false;
    s.limit_frame_rate = false;
    gl_loaded = true;
    auto win = engine::window::open(g, s, &err);
    if (win && !keep_drawing) win->gfx().drawing = false;
    return win;
}

}  // namespace test_display

#define TEST_WINDOWS_SKIP_LEAK_CHECK()                \
    extern "C" int __lsan_is_turned_off() {           \
        return test_display::gl_loaded ? 1 : 0;       \
    }
