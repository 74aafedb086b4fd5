// What the player does this frame: keys, the mouse, touches and game controllers (pads). The window
// feeds it from its events; tests and the bot feed it the same way, so every path of the game runs
// without a person. The player's actions (step, throw, free the cursor, back) go through bindings
// that a settings file may change.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/math.h"

namespace engine {

enum class key {
    space, a, d, w, s, escape, enter, tab, backspace,
    alpha1, alpha2, alpha3, alpha4, alpha5, alpha6, alpha7, alpha8, alpha9, alpha0,
    left, right, up, down, f1, f2, f11, q, e, r,
    // The rest of the letters and a few more, so that any of them can be bound to an action.
    b, c, f, g, h, i, j, k, l, m, n, o, p, t, u, v, x, y, z, left_shift, left_ctrl,
    count
};

// A pad's buttons as SDL's game-controller layout names them, plus three made from its axes: the
// left stick pushed well to one side, and the right trigger pulled (each with some hysteresis, so a
// push is one press).
enum class pad_button {
    a, b, x, y, back, start, left_shoulder, right_shoulder, dpad_up, dpad_down, dpad_left, dpad_right,
    left_stick_left, left_stick_right, right_trigger, count
};
// Sticks in [-1, 1] with y positive toward the player (down), triggers in [0, 1].
enum class pad_axis { left_x, left_y, right_x, right_y, left_trigger, right_trigger, count };

// What the player means, whatever key does it.
enum class action { step_left, step_right, throw_knife, free_cursor, back, count };

// Which keys and mouse buttons do each action. A control is a key (its index) or a mouse button
// (key::count + button). Actions of the same place (the duel's four, the menus' back) never share a
// control; free_cursor and back may (both Escape by default).
class bindings {
public:
    using control = int;
    static constexpr control mouse(int button) { return static_cast<control>(key::count) + button; }
    static constexpr control of(key k) { return static_cast<control>(k); }

    // A, left arrow / D, right arrow / Space, left mouse button / Escape / Escape.
    static bindings defaults();
    const std::vector<control>& of(action a) const { return of_[static_cast<size_t>(a)]; }
    // Binds `controls` (one to four of them) to `a`; refuses (and says why, naming the other
    // action) a control already bound to an action of the same place, keeping everything as it was.
    std::optional<std::string> set(action a, const std::vector<control>& controls);
    // The settings file's table: action name to a list of control names. Each action it names and
    // gets right replaces the default; a wrong one keeps the default and adds to the returned errors
    // ("" when all is well).
    std::string load(const std::map<std::string, std::vector<std::string>>& table);
    // The same table for every action (what a settings file keeps).
    std::map<std::string, std::vector<std::string>> table() const;
    bool operator==(const bindings& o) const { return of_ == o.of_; }

    // "a", "space", "left", "escape", "mouse_left", ... (lower case); nullopt for an unknown name.
    static std::optional<control> control_named(const std::string& name);
    static std::string name_of(control c);
    // "step_left", "step_right", "throw", "free_cursor", "back".
    static std::optional<action> action_named(const std::string& name);
    static std::string name_of(action a);
    // What the controls card shows: "A / LEFT", "SPACE / CLICK".
    std::string shown(action a) const;

private:
    static bool same_place(action x, action y);
    std::array<std::vector<control>, static_cast<size_t>(action::count)> of_;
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
    // A key from the keyboard, or one a pad stands in for (B and Back are Escape).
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

    // ---- actions ----
    bindings bound = bindings::defaults();
    // Held / went down this frame by any of the keys and mouse buttons bound to it (the keyboard
    // and mouse only; the pad's own controls are read with the pad calls below). `back` also takes
    // the pad's B and Back buttons.
    // `with_mouse` false: the keys alone (a scene that reads the mouse's clicks its own way).
    bool action_held(action a, bool with_mouse = true) const;
    bool action_down(action a, bool with_mouse = true) const;

    // ---- pads ----
    int pads() const { return pads_; }
    // A pad is connected and the last thing the player touched was on it (the controls shown follow).
    bool pad_in_use() const { return pads_ > 0 && pad_last_; }
    bool get_pad(pad_button b) const { return pad_held_[pidx(b)]; }
    bool get_pad_down(pad_button b) const { return pad_down_[pidx(b)]; }
    bool get_pad_up(pad_button b) const { return pad_up_[pidx(b)]; }
    float pad(pad_axis a) const { return axes_[static_cast<size_t>(a)]; }
    // Stick deflection under this is rest (worn sticks never centre exactly).
    static constexpr float stick_dead_zone = 0.2f;
    // A stick's position past the dead zone, rescaled so the edge of the zone is zero.
    vec2 right_stick() const;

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
    // Pads: how many are connected (the last one going drops its buttons and axes), and their state.
    void set_pads(int count);
    void pad_press(pad_button b);
    void pad_release(pad_button b);
    void pad_move(pad_axis a, float value);
    // Drops every held key, button, touch and pad control and lets the cursor go (focus lost).
    void release_all();

    // Frame boundaries: the "this frame" flags and deltas last one frame.
    void end_frame();

private:
    static size_t idx(key k) { return static_cast<size_t>(k); }
    static size_t pidx(pad_button b) { return static_cast<size_t>(b); }
    static constexpr size_t n = static_cast<size_t>(key::count);
    static constexpr size_t np = static_cast<size_t>(pad_button::count);
    void set_key(key k, bool from_keyboard, bool on);
    bool control_held(bindings::control c) const;
    bool control_down(bindings::control c) const;
    // held_ is either source; keyboard_ and padkeys_ are each source's own.
    std::array<bool, n> held_{}, down_{}, up_{}, keyboard_{}, padkeys_{}, keyboard_down_{};
    std::array<bool, np> pad_held_{}, pad_down_{}, pad_up_{};
    std::array<float, static_cast<size_t>(pad_axis::count)> axes_{};
    int pads_ = 0;
    bool pad_last_ = false;
    vec2 mouse_delta_{0}, mouse_position_{0};
    std::array<bool, 3> mouse_held_{}, mouse_down_{}, mouse_up_{};
    std::vector<touch> touches_;
    bool mouse_captured_ = false;
    std::string typed_;
};

}  // namespace engine
