/*
 * Turns key, mouse and touch events into state the game can read for one frame. Key and button
 * writers compare an event with the held state and record an edge only when it changes, so
 * repeated events add nothing. With mouse_as_touch on, button 0 also drives touch 0. end_frame
 * must run after the game has read the frame: it clears edges, deltas and text, while held state
 * carries over.
 */
#include "engine/input.h"

#include <algorithm>

namespace engine {

void input_state::press(key k) {
    // Reads held_ before the next line sets it, or no press would ever count as new.
    if (!held_[idx(k)]) down_[idx(k)] = true;
    held_[idx(k)] = true;
}

void input_state::release(key k) {
    if (held_[idx(k)]) up_[idx(k)] = true;
    held_[idx(k)] = false;
}

void input_state::move_mouse(vec2 position, vec2 delta) {
    mouse_position_ = position;
    // Several moves in one frame add up: (3, 0) and (2, 1) read as (5, 1).
    mouse_delta_ += delta;
    if (mouse_as_touch && mouse_held_[0]) touch_move(0, position);
}

void input_state::mouse_button(int b, bool down) {
    if (b < 0 || b >= 3) return;
    if (down && !mouse_held_[b]) mouse_down_[b] = true;
    if (!down && mouse_held_[b]) mouse_up_[b] = true;
    mouse_held_[b] = down;
    if (mouse_as_touch && b == 0) {
        if (down)
            touch_begin(0, mouse_position_);
        else
            touch_end(0, mouse_position_);
    }
}

void input_state::touch_begin(int id, vec2 p) {
    auto it = std::find_if(touches_.begin(), touches_.end(), [id](const touch& t) { return t.id == id; });
    // An id still listed, even one that ended this frame, restarts in place, so no two entries
    // share an id.
    if (it != touches_.end()) {
        it->position = p;
        it->delta = {0, 0};
        it->phase = touch_phase::began;
        return;
    }
    touches_.push_back(touch{id, p, {0, 0}, touch_phase::began});
}

void input_state::touch_move(int id, vec2 p) {
    for (auto& t : touches_) {
        if (t.id != id) continue;
        t.delta += p - t.position;
        t.position = p;
        // A touch that began this frame stays began, so its start is not missed; the movement
        // still shows in delta.
        if (t.phase != touch_phase::began) t.phase = touch_phase::moved;
    }
}

void input_state::touch_end(int id, vec2 p) {
    for (auto& t : touches_) {
        if (t.id != id) continue;
        t.delta += p - t.position;
        t.position = p;
        t.phase = touch_phase::ended;
    }
}

void input_state::release_all() {
    for (size_t i = 0; i < n; ++i) release(static_cast<key>(i));
    for (int b = 0; b < 3; ++b) mouse_button(b, false);
    // Comes after the buttons, because releasing button 0 may have just marked touch 0 as ended.
    for (auto& t : touches_) t.phase = touch_phase::cancelled;
    mouse_captured_ = false;
}

void input_state::type_text(const std::string& utf8) {
    // Typing is bounded per frame; anything beyond is a paste gone wrong, not a person.
    if (typed_.size() + utf8.size() <= 4096) typed_ += utf8;
}

void input_state::end_frame() {
    typed_.clear();
    down_.fill(false);
    up_.fill(false);
    mouse_down_.fill(false);
    mouse_up_.fill(false);
    mouse_delta_ = {0, 0};
    touches_.erase(std::remove_if(touches_.begin(), touches_.end(),
                                  [](const touch& t) {
                                      return t.phase == touch_phase::ended || t.phase == touch_phase::cancelled;
                                  }),
                   touches_.end());
    for (auto& t : touches_) {
        t.delta = {0, 0};
        t.phase = touch_phase::stationary;
    }
}

}  // namespace engine
