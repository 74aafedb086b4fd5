/*
 * Finds the nearest canvas at or above its object, then writes the anchor, position and scale for
 * the current shape, again only when the shape or canvas scale changes.
 */
#include "scenes/screenplacement.h"

#include <algorithm>

namespace torvane {

void screenplacement::apply() {
    auto* r = obj().get<engine::ui::rect_transform>();
    engine::ui::canvas* c = nullptr;
    for (auto* o = &obj(); o && !c; o = o->parent()) c = o->get<engine::ui::canvas>();
    if (!r || !c) return;
    const engine::vec2 size = c->size();
    const int shape = size.y > size.x ? 1 : 0;
    const float scale = c->scale_factor();
    if (shape == shape_ && scale == scale_) return;
    shape_ = shape;
    scale_ = scale;
    r->anchor_min = r->anchor_max = shape ? portraitanchor : landscapeanchor;
    r->anchored_position = shape ? portraitposition : landscapeposition;
    float k = shape ? portraitscale : landscapescale;
    // With minside 40 at canvas scale 0.5 the control would be 20 pixels, so k rises to 48 / 20 =
    // 2.4; a larger configured scale stands.
    if (minside > 0 && scale > 0) k = std::max(k, minpixels / (minside * scale));
    obj().set_local_scale({k, k, 1});
}

screenplacement* screenplacement::keepreadable(engine::ui::rect_transform* r, float minside) {
    auto* p = r->obj().add<screenplacement>();
    p->landscapeanchor = p->portraitanchor = r->anchor_min;
    p->landscapeposition = p->portraitposition = r->anchored_position;
    p->minside = minside;
    return p;
}

}  // namespace torvane
