/*
 * Each builder returns the component it made, so a caller can go on adjusting it. The rectangle
 * has to come first, because images and captions are added to the object that owns it. A button
 * chains the other builders: a placed rectangle, its image, the control itself, then a child
 * rectangle for the caption.
 */
#include "scenes/menuwidgets.h"

namespace torvane::menuwidgets {

namespace ui = engine::ui;

ui::rect_transform* place(engine::game& g, const std::string& name, engine::object* parent,
                          engine::vec2 anchor, engine::vec2 position, engine::vec2 size, engine::vec2 pivot) {
    auto* o = g.create(name, parent);
    auto* r = o->add<ui::rect_transform>();
    // Both anchors share one value, so the rectangle hangs from a single point instead of
    // stretching with its parent.
    r->anchor_min = r->anchor_max = anchor;
    r->pivot = pivot;
    r->anchored_position = position;
    r->size_delta = size;
    return r;
}

ui::rect_transform* fill(engine::game& g, const std::string& name, engine::object* parent) {
    auto* o = g.create(name, parent);
    auto* r = o->add<ui::rect_transform>();
    r->stretch();
    return r;
}

ui::image* image(ui::rect_transform* r, engine::vec4 colour, const char* sprite) {
    auto* i = r->obj().add<ui::image>();
    i->color = colour;
    // An empty name leaves the sprite as constructed; the pointer is dereferenced, so it must not
    // be null.
    if (*sprite) i->sprite = engine::sprite{sprite};
    return i;
}

ui::text* label(ui::rect_transform* r, const std::string& words, float size, engine::vec4 colour,
                ui::text_anchor a, bool bold) {
    auto* t = r->obj().add<ui::text>();
    t->value = words;
    t->font_size = size;
    t->alignment = a;
    t->color = colour;
    t->bold = bold;
    return t;
}

ui::button* button(engine::game& g, const std::string& name, engine::object* parent, engine::vec2 anchor,
                   engine::vec2 position, engine::vec2 size, const std::string& caption,
                   const std::string& look, float captionsize) {
    auto* r = place(g, name, parent, anchor, position, size);
    image(r, palette::white, look.c_str());
    auto* b = r->obj().add<ui::button>();
    b->normal_sprite = engine::sprite{look};
    b->pressed_sprite = engine::sprite{look + "pressed"};
    // The caption sits on the slab's face, above its darker lip.
    auto* cap = fill(g, "caption", &r->obj());
    cap->anchor_min = {0, 0.12f};
    // A captionsize of zero or less gives 40% of the height: a button 100 high gets size 40.
    label(cap, caption, captionsize > 0 ? captionsize : size.y * 0.4f);
    return b;
}

}  // namespace torvane::menuwidgets
