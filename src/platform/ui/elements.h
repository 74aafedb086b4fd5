// UI elements: components on engine objects, so activation, lookup by name and parenting work as
// for any object. Rectangles are laid out in canvas units: a 1920x1080 reference scaled to the
// window, origin bottom left, y up. The object's local scale and z rotation apply to its rectangle.
#pragma once

#include <array>
#include <memory>
#include <string>

#include <glm/mat3x3.hpp>

#include "engine/object.h"
#include "engine/sprite.h"
#include "engine/tween.h"
#include "render/resources.h"
#include "ui/events.h"

namespace engine {
class draw_list;
}

namespace engine::ui {

class canvas;
struct ui_resources;

class rect_transform : public component {
public:
    vec2 anchor_min{0.5f, 0.5f};
    vec2 anchor_max{0.5f, 0.5f};
    vec2 pivot{0.5f, 0.5f};
    vec2 anchored_position{0, 0};
    vec2 size_delta{100, 100};

    // Fills the parent: anchors at the corners, no size delta.
    void stretch();
    // The rectangle's size in canvas units, and setting it whatever the anchors are.
    vec2 size() const;
    void set_size(vec2 s);
    // Local to screen pixels (the rectangle's local origin is its pivot).
    glm::mat3 local_to_screen() const;
    // Corners in screen pixels: bottom left, bottom right, top right, top left.
    std::array<vec2, 4> screen_corners() const;
    bool contains_screen_point(vec2 pixel) const;
    // Lower left corner relative to the pivot, in local units.
    vec2 local_min() const { return -size() * pivot; }

    // The layout step from a parent rectangle (its size and its local minimum corner).
    static void place(const rect_transform& r, const object& o, vec2 parent_min, vec2 parent_size, glm::mat3& out,
                      vec2& size_out);
};

// The root of a UI tree: gives the scale from reference units to pixels.
class canvas : public behaviour {
public:
    int sort_order = 0;
    vec2 reference_resolution{1920, 1080};
    // On (the default): the whole reference rectangle fits inside the screen, scaled by the smaller
    // of the two ratios, so a layout made for 16:9 is never cut on a squarer or portrait screen
    // (the canvas grows in the other direction instead). Off: the blend below.
    bool fit_reference = true;
    // 0 fits the width, 1 the height, between: a geometric blend (the default keeps 16:9 exact).
    float match_width_or_height = 0.5f;

    void awake() override;
    void on_destroy() override;

    float scale_factor() const;
    // The canvas in its own units.
    vec2 size() const;
    vec2 screen_size() const;
};

// Multiplies the alpha of everything below it, and can make it deaf to pointers.
class canvas_group : public behaviour {
public:
    float alpha = 1;
    bool interactable = true;
    bool blocks_raycasts = true;
    void on_destroy() override;
};

// Something drawn in a rectangle.
class graphic : public behaviour {
public:
    vec4 color{1, 1, 1, 1};
    bool raycast_target = true;

    void set_alpha(float a) { color.a = a; }
    float alpha() const { return color.a; }
    rect_transform* rect() const;
    void on_destroy() override;

    // Adds this element's triangles; `m` maps local units to pixels, `min`/`size` the rectangle.
    virtual void populate(draw_list& out, const glm::mat3& m, vec2 min, vec2 size, float alpha, ui_resources& res,
                          float pixels_per_unit) = 0;
};

enum class image_type { simple, filled };
enum class fill_method { horizontal, vertical, radial_360 };
// Where a fill starts: horizontal 0 left, 1 right; vertical 0 bottom, 1 top;
// radial 0 bottom, 1 right, 2 top, 3 left.
class image : public graphic {
public:
    engine::sprite sprite;
    image_type type = image_type::simple;
    fill_method method = fill_method::horizontal;
    int fill_origin = 0;
    bool fill_clockwise = true;
    float fill_amount = 1;
    bool preserve_aspect = false;

    void populate(draw_list& out, const glm::mat3& m, vec2 min, vec2 size, float alpha, ui_resources& res,
                  float pixels_per_unit) override;
};

// Shows a render texture (a camera's live picture) or an RGB texture (a kept picture).
class raw_image : public graphic {
public:
    std::shared_ptr<render_texture> target;
    std::shared_ptr<engine::texture> picture;
    vec4 uv_rect{0, 0, 1, 1};  // x, y, width, height

    void set_texture(std::shared_ptr<render_texture> t) {
        target = std::move(t);
        picture.reset();
    }
    void set_texture(std::shared_ptr<engine::texture> t) {
        picture = std::move(t);
        target.reset();
    }
    void populate(draw_list& out, const glm::mat3& m, vec2 min, vec2 size, float alpha, ui_resources& res,
                  float pixels_per_unit) override;
};

enum class text_anchor { upper_left, upper_center, upper_right, middle_left, middle_center, middle_right,
                         lower_left, lower_center, lower_right };

class text : public graphic {
public:
    std::string value;
    float font_size = 32;
    text_anchor alignment = text_anchor::upper_left;
    bool bold = false;
    bool wrap = true;
    float line_spacing = 1;

    text() { raycast_target = false; }
    void set(std::string s) { value = std::move(s); }
    // Lines after wrapping in the current rectangle (headless too).
    int line_count();
    void populate(draw_list& out, const glm::mat3& m, vec2 min, vec2 size, float alpha, ui_resources& res,
                  float pixels_per_unit) override;
};

// ---- tweens of UI values; the element is the tween's target (engine::tweens::stop(element)) ----
tween& fade(graphic* g, float to, float duration);
tween& fade(canvas_group* g, float to, float duration);
tween& tint(graphic* g, vec4 to, float duration);
tween& fill(image* i, float to, float duration);
tween& resize(rect_transform* r, vec2 to, float duration);
tween& move_anchored(rect_transform* r, vec2 to, float duration);

// The product of the canvas groups' alphas from o up to its canvas.
float group_alpha(const object& o);
// Whether pointers reach o (no canvas group above blocks them) and controls under o may act.
bool groups_block_raycasts(const object& o);
bool groups_interactable(const object& o);

}  // namespace engine::ui
