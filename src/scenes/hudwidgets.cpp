/*
 * Small builders that each create or dress one object and return the part a caller goes on to set
 * up. `node` and `fullscreen` make the rectangles, the others add components to them, and `button`
 * and `fillbar` combine these steps.
 */
#include "scenes/hudwidgets.h"

namespace torvane::hudwidgets {

namespace ui = engine::ui;
using engine::vec2;
using engine::vec4;

// With both anchors at one point, `size_delta` is the plain size and `pos` runs from that point to
// the pivot. Anchor and pivot {1, 0} with pos {-36, 36} put the bottom right corner 36 in from
// both edges.
engine::object* node(engine::game& g, const std::string& name, engine::object* parent, vec2 anchor, vec2 pivot,
                     vec2 pos, vec2 size) {
    engine::object* o = g.create(name, parent);
    auto* r = o->add<ui::rect_transform>();
    r->anchor_min = r->anchor_max = anchor;
    r->pivot = pivot;
    r->anchored_position = pos;
    r->size_delta = size;
    return o;
}

engine::object* fullscreen(engine::game& g, const std::string& name, engine::object* parent) {
    engine::object* o = g.create(name, parent);
    o->add<ui::rect_transform>()->stretch();
    return o;
}

// Without a sprite name the image keeps its default sprite and shows as a block of `color`.
ui::image* image(engine::object* o, const std::string& sprite, vec4 color, bool catches) {
    auto* i = o->add<ui::image>();
    if (!sprite.empty()) i->sprite = engine::sprite{sprite};
    i->color = color;
    i->raycast_target = catches;
    return i;
}

// Wrapping is off here, so a caller with longer text must turn it on afterwards.
ui::text* label(engine::object* o, const std::string& value, float size, vec4 color, ui::text_anchor align,
                bool bold) {
    auto* t = o->add<ui::text>();
    t->value = value;
    t->font_size = size;
    t->color = color;
    t->alignment = align;
    t->bold = bold;
    t->wrap = false;
    return t;
}

ui::canvas_group* group(engine::object* o, float alpha, bool interactable) {
    auto* cg = o->add<ui::canvas_group>();
    cg->alpha = alpha;
    cg->interactable = interactable;
    return cg;
}

ui::button* button(engine::game& g, const std::string& name, engine::object* parent, vec2 anchor, vec2 pivot, vec2 pos,
                   vec2 size, bool teal) {
    engine::object* o = node(g, name, parent, anchor, pivot, pos, size);
    // The image has to catch presses for the button to get them; white leaves the sprite's own
    // colours unchanged.
    image(o, teal ? "ui/buttonteal" : "ui/button", {1, 1, 1, 1}, true);
    auto* b = o->add<ui::button>();
    b->normal_sprite = engine::sprite{teal ? "ui/buttonteal" : "ui/button"};
    b->pressed_sprite = engine::sprite{teal ? "ui/buttontealpressed" : "ui/buttonpressed"};
    return b;
}

ui::image* fillbar(engine::game& g, const std::string& name, engine::object* parent, vec2 anchor, vec2 pivot, vec2 pos,
                   vec2 size, vec4 c) {
    engine::object* frame = node(g, name, parent, anchor, pivot, pos, size);
    image(frame, "ui/fillframe");
    engine::object* f = fullscreen(g, name + "fill", frame);
    // The fill is inset by 5 on each side so that the frame stays visible around it.
    f->get<ui::rect_transform>()->size_delta = {-10, -10};
    auto* i = image(f, "ui/fill", c);
    i->type = ui::image_type::filled;
    i->method = ui::fill_method::horizontal;
    return i;
}

}  // namespace torvane::hudwidgets
