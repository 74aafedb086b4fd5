// The client's two windowed modes: playing in a window on the real clock, and taking one
// screenshot of a scene after it has run for a while on a manual clock.
#pragma once

#include <atomic>
#include <string>

namespace engine {
class game;
}

struct window_options {
    int width = 1280, height = 720;
    bool fullscreen = false;
    bool vsync = true;
    bool touch = false;  // --touch: the mouse acts as one finger
    std::string title = "Torvane";
    // Set by a signal handler: the window closes at the end of the frame.
    const std::atomic<bool>* stop = nullptr;
};

struct screenshot_options {
    std::string path;     // --screenshot FILE
    int scene = -1;       // --scene N; negative: the scene already loaded
    double after = 1.0;   // --after SECONDS
    int width = 1280, height = 720;  // --size WxH
};

// Opens the window and runs frames until the window is closed or the game asks to quit.
// Returns the process exit code (1 when no window could be opened).
int run_window(engine::game& g, const window_options& options);

// Runs the scene for `after` seconds (on the game's manual clock when it has one, else in real
// time), draws one frame at the given size and writes it as a PNG. Returns 0 on success, 2 for a
// scene the game does not have.
int run_screenshot(engine::game& g, const screenshot_options& options);

// Reads "WxH" (e.g. "1280x720"); false when malformed or outside 1..8192.
bool parse_size(const std::string& text, int& width, int& height);
