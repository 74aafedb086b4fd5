#include "ui/controls.h"

#include <algorithm>
#include <cmath>

#include "engine/game.h"

namespace engine::ui {

// ---- selectable ---------------------------------------------------------------------------------

bool selectable::is_interactable() const { return interactable && groups_interactable(obj()); }

image* selectable::target() const { return target_graphic ? target_graphic : obj().get<image>(); }

void selectable::on_disable() { pressed_ = false; }

// ---- button -------------------------------------------------------------------------------------

void button::show(bool pressed) {
    image* img = target();
    if (!img || pressed_sprite.empty()) return;
    if (normal_sprite.empty()) normal_sprite = img->sprite;
    img->sprite = pressed ? pressed_sprite : normal_sprite;
}

void button::on_pointer_down(const pointer_event&) {
    if (!is_interactable()) return;
    pressed_ = true;
    show(true);
}

void button::on_pointer_up(const pointer_event&) {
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
    if (on == is_on_) return;
    is_on_ = on;
    apply();
    if (notify) on_value_changed.invoke(on);
}

void toggle::apply() {
    if (checkmark) checkmark->color.a = is_on_ ? 1.f : 0.f;
}

void toggle::on_pointer_click(const pointer_event&) {
    if (!is_interactable()) return;
    set_is_on(!is_on_);
}

// ---- slider -------------------------------------------------------------------------------------

float slider::normalized_value() const {
    if (max_value == min_value) return 0;
    return std::clamp((value_ - min_value) / (max_value - min_value), 0.f, 1.f);
}

void slider::set_value(float v, bool notify) {
    float lo = std::min(min_value, max_value), hi = std::max(min_value, max_value);
    v = std::clamp(v, lo, hi);
    if (whole_numbers) v = std::round(v);
    if (v == value_) {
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

}  // namespace engine::ui
