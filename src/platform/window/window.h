// The desktop window: SDL2 with an OpenGL 3.3 core context. It owns the game's renderer while it
// is open and feeds the game's input (keys, mouse, touches and pads), UI pointers and focus from
// SDL's events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/math.h"
#include "window/gamepads.h"

struct SDL_Window;
union SDL_Event;

namespace engine {

class game;
class renderer;

struct window_settings {
    int width = 1280, height = 720;
    bool fullscreen = false;
    bool vsync = true;
    bool hidden = false;  // screenshots: draw without showing anything
    bool touch = false;   // the mouse acts as one finger
    // Without vsync, present() sleeps to the device's target frame rate (benchmarks turn it off).
    bool limit_frame_rate = true;
    std::string title = "Torvane";
};

class window {
public:
    // Opens the window and makes the game's renderer. Null (and `error` set) when there is no
    // display or no OpenGL 3.3: the caller then runs headless.
    static std::unique_ptr<window> open(game& g, const window_settings& s, std::string* error = nullptr);
    ~window();
    window(const window&) = delete;
    window& operator=(const window&) = delete;

    // Takes every waiting event into the game; false once the window was closed.
    bool pump();
    void handle(const SDL_Event& e);
    // Shows the frame just drawn, and waits out the frame when there is no vsync.
    void present();
    void set_fullscreen(bool on);
    bool fullscreen() const { return fullscreen_; }
    int width() const { return w_; }
    int height() const { return h_; }
    renderer& gfx() { return *renderer_; }
    // The game controllers: pads are opened as they are plugged in while the window is open.
    gamepads& pads() { return *pads_; }

    // Opens an address the game asked for (SDL_OpenURL: the desktop's browser, player or file
    // manager); a test may point it elsewhere. Each request opens, the same address again
    // included, except a repeat of the same address within `url_repeat_seconds` (a double click).
    std::function<void(const std::string&)> open_address;
    static constexpr double url_repeat_seconds = 0.4;

private:
    window(game& g, SDL_Window* w, void* ctx, const window_settings& s);
    void resized();
    vec2 to_pixels(float x, float y) const;  // window coordinates to drawable pixels, origin bottom left
    int finger_id(long long sdl_finger, bool create);
    // Holds or frees the cursor as the game's input asks (never with the mouse as a finger).
    void follow_capture();

    game& game_;
    SDL_Window* sdl_;
    void* context_;
    renderer* renderer_ = nullptr;
    int overlay_ = 0;
    int w_ = 0, h_ = 0;
    bool fullscreen_ = false, vsync_ = false, closed_ = false, touch_ = false, limit_ = true;
    bool captured_ = false;
    vec2 ui_last_{0};
    double next_frame_ = 0;
    uint64_t url_requests_ = 0;
    std::string last_url_;
    double last_url_at_ = -1e9;
    std::unordered_map<long long, int> fingers_;
    std::unique_ptr<gamepads> pads_;
};

// Writes 24-bit RGB pixels (rows bottom to top) as a PNG file; false on failure.
bool write_png(const std::string& path, int width, int height, const uint8_t* rgb);

}  // namespace engine
