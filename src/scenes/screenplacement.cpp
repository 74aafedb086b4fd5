/*
 * Moves and scales an element when its nearest canvas changes between upright and wide; a square
 * canvas counts as wide.
 */
#include "scenes/screenplacement.h"

namespace torvane {

void screenplacement::apply() {
    auto* r = obj().get<engine::ui::rect_transform>();
    engine::ui::canvas* c = nullptr;
    for (auto* o = &obj(); o && !c; o = o->parent()) c = o->get<engine::ui::canvas>();
    // shape_ is left as it was, so the next late_update() tries again.
    if (!r || !c) return;
    const engine::vec2 size = c->size();
    const int shape = size.y > size.x ? 1 : 0;
    if (shape == shape_) return;
    shape_ = shape;
    r->anchor_min = r->anchor_max = shape ? portraitanchor : landscapeanchor;
    r->anchored_position = shape ? portraitposition : landscapeposition;
    const float k = shape ? portraitscale : landscapescale;
    obj().set_local_scale({k, k, 1});
}

}  // namespace torvane
