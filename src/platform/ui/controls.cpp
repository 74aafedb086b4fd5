/*
 * Turns pointer events, typed text and direct calls into the state of buttons, toggles, sliders
 * and text fields, and writes that state into the graphics that show it. Pointer handlers first
 * check that the control is interactable, except a button's release and click, which lean on the
 * recorded press and on click(). Toggles, sliders and fields change their value through one setter
 * or edit method, then redraw through a private apply(). Toggles and sliders redraw before telling
 * listeners, so a callback already sees the new state.
 */
#include "ui/controls.h"

#include <algorithm>
#include <cmath>

#include "engine/game.h"

namespace engine::ui {

// ---- selectable ---------------------------------------------------------------------------------

bool selectable::is_interactable() const { return interactable && groups_interactable(obj()); }

image* selectable::target() const {
    if (image* t = target_graphic.get()) return t;
    return obj().get<image>();
}

void selectable::on_disable() { pressed_ = false; }

// ---- button -------------------------------------------------------------------------------------

void button::show(bool pressed) {
    image* img = target();
    if (!img || pressed_sprite.empty()) return;
    // Must come before the swap below: once the pressed sprite is in the image, the original could
    // no longer be read from it.
    if (normal_sprite.empty()) normal_sprite = img->sprite;
    img->sprite = pressed ? pressed_sprite : normal_sprite;
}

void button::on_pointer_down(const pointer_event&) {
    if (!is_interactable()) return;
    pressed_ = true;
    show(true);
}

void button::on_pointer_up(const pointer_event&) {
    // Tests the recorded press, not interactability, so a button switched off while held still
    // gets its normal sprite back.
    if (!pressed_) return;
    pressed_ = false;
    show(false);
}

void button::on_pointer_click(const pointer_event&) { click(); }

void button::click() {
    if (!is_interactable() || !active_and_enabled()) return;
    on_click.invoke();
}

// ---- toggle -------------------------------------------------------------------------------------

void toggle::set_is_on(bool on, bool notify) {
    // An unchanged value ends here, so a listener that sets the same value again cannot cause a
    // loop.
    if (on == is_on_) return;
    is_on_ = on;
    apply();
    if (notify) on_value_changed.invoke(on);
}

void toggle::apply() {
    if (graphic* c = checkmark.get()) c->color.a = is_on_ ? 1.f : 0.f;
}

void toggle::on_pointer_click(const pointer_event&) {
    if (!is_interactable()) return;
    set_is_on(!is_on_);
}

// ---- slider -------------------------------------------------------------------------------------

float slider::normalized_value() const {
    // An empty range would divide by zero. A reversed one works: from 10 to 0, value 2 gives (2 -
    // 10) / (0 - 10) = 0.8.
    if (max_value == min_value) return 0;
    return std::clamp((value_ - min_value) / (max_value - min_value), 0.f, 1.f);
}

void slider::set_value(float v, bool notify) {
    // The ends may be given in reverse, but std::clamp needs them in order.
    float lo = std::min(min_value, max_value), hi = std::max(min_value, max_value);
    v = std::clamp(v, lo, hi);
    if (whole_numbers) v = std::round(v);
    if (v == value_) {
        // Redraws even when the value stays, since the range may have changed and moved its place
        // along the slider; listeners hear nothing.
        apply();
        return;
    }
    value_ = v;
    apply();
    if (notify) on_value_changed.invoke(v);
}

void slider::apply() {
    float t = normalized_value();
    if (fill_rect) {
        fill_rect->anchor_min.x = 0;
        fill_rect->anchor_max.x = t;
    }
    if (handle_rect) {
        handle_rect->anchor_min.x = t;
        handle_rect->anchor_max.x = t;
    }
}

void slider::set_from_pointer(vec2 pixel) {
    auto* r = obj().get<rect_transform>();
    if (!r) return;
    auto c = r->screen_corners();
    vec2 along = c[1] - c[0];
    float len2 = glm::dot(along, along);
    if (len2 <= 0) return;
    // Projects the pointer onto the edge from corner 0 to corner 1, so a rotated slider works too.
    // With an edge of (200, 0) and a pointer 50 along it, t = 10000 / 40000 = 0.25.
    float t = std::clamp(glm::dot(pixel - c[0], along) / len2, 0.f, 1.f);
    set_value(min_value + (max_value - min_value) * t);
}

void slider::on_pointer_down(const pointer_event& e) {
    if (!is_interactable()) return;
    set_from_pointer(e.position);
}

void slider::on_drag(const pointer_event& e) {
    if (!is_interactable()) return;
    set_from_pointer(e.position);
}

// ---- input field --------------------------------------------------------------------------------

size_t input_field::length(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

void input_field::set_value(const std::string& v) {
    value_.clear();
    // Going through type() applies the same character filter and limit as the keyboard.
    type(v);
}

void input_field::focus() {
    // One field has the keyboard at a time.
    for (auto* other : owner_game().find_all_of_type<input_field>())
        if (other != this) other->blur();
    focused_ = true;
    // The caret's blink counts from here, so it shows at once: after 0.3 s, 0.6 truncates to 0
    // (shown); after 0.7 s, 1.4 truncates to 1 (hidden).
    focused_at_ = owner_game().time();
    apply();
}

void input_field::type(const std::string& utf8) {
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the sequence length: 0xE2 means 3. Zero marks a stray continuation
        // byte or an invalid lead.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > utf8.size()) {
            ++i;  // not the start of a whole character
            continue;
        }
        bool whole = true;
        for (size_t k = 1; k < n; ++k) whole &= (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        std::string ch = utf8.substr(i, n);
        // A broken sequence costs one byte only, so in E2 41 42 the letters A and B are still
        // taken.
        i += whole ? n : 1;
        if (!whole) continue;
        if (n == 1 && (c < 0x20 || c == 0x7F)) continue;
        // C1 controls (U+0080..U+009F) arrive as C2 80..C2 9F.
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0) continue;
        // Counts code points, not bytes, and drops the rest of the input: with limit 3, "ab" plus
        // "cde" becomes "abc".
        if (character_limit > 0 && length(value_) >= static_cast<size_t>(character_limit)) break;
        value_ += ch;
    }
    apply();
}

void input_field::backspace() {
    if (value_.empty()) return;
    // Steps back over continuation bytes to the lead byte, so C3 A9 goes as one character.
    size_t i = value_.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(value_[i]) & 0xC0) == 0x80) --i;
    value_.erase(i);
    apply();
}

void input_field::update() {
    if (!focused_ || !is_interactable()) return;
    auto& in = owner_game().input();
    if (!in.typed().empty()) type(in.typed());
    if (in.get_key_down(key::backspace)) backspace();
    if (in.get_key_down(key::enter)) on_submit.invoke(value_);
    // Needed every frame, even without input, because the caret depends on the time.
    apply();
}

void input_field::on_disable() {
    selectable::on_disable();
    focused_ = false;
}

void input_field::on_pointer_click(const pointer_event&) {
    if (!is_interactable()) return;
    focus();
}

void input_field::apply() {
    if (placeholder) placeholder->set_enabled(value_.empty() && !focused_);
    if (!text_component) return;
    std::string shown;
    if (password)
        for (size_t i = 0, n = length(value_); i < n; ++i) shown += "\xE2\x80\xA2";  // a bullet
    else
        shown = value_;
    // The caret blinks at half-second steps while the field has the keyboard.
    if (focused_ && static_cast<long>((owner_game().time() - focused_at_) * 2) % 2 == 0) shown += "|";
    text_component->value = shown;
}

}  // namespace engine::ui
