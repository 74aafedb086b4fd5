// What the player does this frame: keys, the mouse and touches. The window feeds it from its events;
// tests and the bot feed it the same way, so every path of the game runs without a person.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/math.h"

namespace engine {

enum class key {
    space, a, d, w, s, escape, enter, tab, backspace,
    alpha1, alpha2, alpha3, alpha4, alpha5, alpha6, alpha7, alpha8, alpha9, alpha0,
    left, right, up, down, f1, f2, f11, q, e, r, count
};

enum class touch_phase { began, moved, stationary, ended, cancelled };

struct touch {
    int id = 0;
    vec2 position{0};  // pixels, origin bottom left
    vec2 delta{0};
    touch_phase phase = touch_phase::began;
};

class input_state {
public:
    // ---- what the game reads ----
    bool get_key(key k) const { return held_[idx(k)]; }
    bool get_key_down(key k) const { return down_[idx(k)]; }
    bool get_key_up(key k) const { return up_[idx(k)]; }
    // Mouse movement this frame in pixels (y up). With the cursor held it is the raw relative
    // motion, not bounded by the window's edges.
    float mouse_x() const { return mouse_delta_.x; }
    float mouse_y() const { return mouse_delta_.y; }
    vec2 mouse_position() const { return mouse_position_; }
    bool get_mouse_button(int b) const { return b >= 0 && b < 3 && mouse_held_[b]; }
    bool get_mouse_button_down(int b) const { return b >= 0 && b < 3 && mouse_down_[b]; }
    bool get_mouse_button_up(int b) const { return b >= 0 && b < 3 && mouse_up_[b]; }
    const std::vector<touch>& touches() const { return touches_; }
    // Text typed this frame (UTF-8), as the keyboard layout produced it.
    const std::string& typed() const { return typed_; }
    int touch_count() const { return static_cast<int>(touches_.size()); }
    // When on, the mouse acts as one finger (pointer id 0) and produces touches.
    bool mouse_as_touch = false;

    // The game holds the cursor (hidden, relative motion, its clicks kept from the UI) or lets
    // it go. The window follows this at its next pump; without a window it only records the
    // wish, so tests and the bot run the same code.
    void capture_mouse(bool on) { mouse_captured_ = on; }
    bool mouse_captured() const { return mouse_captured_; }

    // ---- what the window, tests and the bot write ----
    void press(key k);
    void release(key k);
    void move_mouse(vec2 position, vec2 delta);
    void mouse_button(int b, bool down);
    void touch_begin(int id, vec2 position);
    void touch_move(int id, vec2 position);
    void touch_end(int id, vec2 position);
    void type_text(const std::string& utf8);
    // Drops every held key, button and touch and lets the cursor go (focus lost).
    void release_all();

    // Frame boundaries: the "this frame" flags and deltas last one frame.
    void end_frame();

private:
    static size_t idx(key k) { return static_cast<size_t>(k); }
    static constexpr size_t n = static_cast<size_t>(key::count);
    std::array<bool, n> held_{}, down_{}, up_{};
    vec2 mouse_delta_{0}, mouse_position_{0};
    std::array<bool, 3> mouse_held_{}, mouse_down_{}, mouse_up_{};
    std::vector<touch> touches_;
    bool mouse_captured_ = false;
    std::string typed_;
};

}  // namespace engine
