// Where a replay camera may not go: the duellists' bodies. A body is a world box (its axes the
// world's), either the upright figure at a recorded pose or what a figure draws now (a falling
// stand-in included). A camera found inside a box grown by a margin is pushed out through the
// nearest of its sides or its top, never its bottom (that is the ground).
#pragma once

#include <span>

#include "engine/math.h"
#include "engine/object.h"

namespace torvane {

struct replaybox {
    engine::vec3 min{0}, max{0};
    bool contains(engine::vec3 p, float margin = 0) const {
        return p.x > min.x - margin && p.x < max.x + margin && p.y > min.y - margin && p.y < max.y + margin &&
               p.z > min.z - margin && p.z < max.z + margin;
    }
};

// How far a replay camera keeps from a body (more than its near clip).
constexpr float replaycameramargin = 0.2f;

// The upright duellist (feet at `position`) turned by `rotation`: its arms' width, its height and
// some depth, as the world box around them.
replaybox bodybox(engine::vec3 position, engine::quat rotation);
// The world box around the shown meshes under `o`; false when nothing under it is shown.
bool drawnbox(const engine::object& o, replaybox& out);
// `p` moved out of each box grown by `margin` (twice over, so that a push into a second box is
// undone too).
engine::vec3 keepoutside(engine::vec3 p, std::span<const replaybox> boxes, float margin = replaycameramargin);

}  // namespace torvane
