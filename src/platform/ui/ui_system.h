// The UI of one game (a per-game service): lays out the canvases, hit-tests pointers, dispatches
// pointer events to handlers and builds the screen's draw list. Everything but drawing works
// headless: tests and the bot press buttons through pointer_down/pointer_up.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/mat3x3.hpp>

#include "engine/assets.h"
#include "render/draw_list.h"
#include "ui/controls.h"
#include "ui/font.h"

namespace engine {
class game;
}

namespace engine::ui {

// Fonts and rasterised sprites shared by a game's UI.
struct ui_resources {
    std::string assets_dir = engine::assets_dir();
    font_library fonts;
    // A sprite's bitmap, rasterised from assets/sprites/<name>.svg at first use; null when missing.
    const image_data* sprite_image(const engine::sprite& s);
    // The same sprite rasterised for drawing in a `width` x `height` pixel box, stretched as the box
    // stretches it and never larger than the box, so the screen never shrinks the bitmap. Falls
    // back to sprite_image() for boxes as large as it, and once a sprite has been asked at many sizes.
    const image_data* sprite_image_for(const engine::sprite& s, float width, float height);

private:
    std::unordered_map<std::string, std::unique_ptr<image_data>> sprites_;
    struct sized_sprite {
        int width, height;
        std::unique_ptr<image_data> img;
    };
    std::unordered_map<std::string, std::vector<sized_sprite>> sized_;
};

class ui_system {
public:
    static ui_system& of(game& g);
    static ui_system* find(const game& g);
    explicit ui_system(game& g);

    // ---- pointers (pixels, origin bottom left) ----
    void pointer_down(int id, vec2 pixel);
    void pointer_move(int id, vec2 pixel);
    void pointer_up(int id, vec2 pixel);
    // Ends every pointer without clicks (focus lost).
    void cancel_all();
    bool pointer_is_down(int id) const;
    // Whether any pointer is over (or pressed on) an element that catches pointers.
    bool pointer_over_ui(vec2 pixel);
    float drag_threshold = 10;

    // The topmost element under a pixel that catches pointers.
    graphic* raycast(vec2 pixel);

    // ---- focus (a pad's D-pad and A) ----
    // Moves the focus to the nearest pressable element in `direction` (pixels, y up) from the focused
    // one; with nothing focused (or the focused one gone) it takes the one nearest the screen's centre.
    // Pressable: it takes clicks, is interactable, and is what a pointer at its centre would press
    // (nothing covers it). Returns the focused object, null when there is nothing to focus.
    object* move_focus(vec2 direction);
    // Presses the focused element as a pointer would (down, up, click); false when none is focused.
    bool press_focus();
    object* focused();
    void clear_focus() { focus_ = nullptr; }
    // The ring drawn around the focused element.
    vec4 focus_colour{1.f, 0.82f, 0.2f, 1.f};
    float focus_width = 4;

    // ---- drawing ----
    void build(draw_list& out, int width, int height);
    ui_resources& resources() { return resources_; }

    // Canvases enter and leave here.
    void add_canvas(canvas* c);
    void remove_canvas(canvas* c);

private:
    struct pointer {
        int id;
        vec2 position, press_position;
        ref<object> pressed, drag;
        bool dragging = false;
    };
    struct visit_item {
        object* o;
        graphic* g;
        glm::mat3 m;
        vec2 min, size;
        float alpha;
        bool blocks;
    };
    void collect();
    struct focusable {
        object* o;
        vec2 centre, low, high;  // screen pixels
    };
    std::vector<focusable> focusables();
    pointer* find_pointer(int id);
    pointer_event make_event(const pointer& p, vec2 delta) const;

    game& game_;
    std::vector<canvas*> canvases_;
    std::vector<pointer> pointers_;
    std::vector<visit_item> items_;
    ui_resources resources_;
    ref<object> focus_;
};

}  // namespace engine::ui
