// The duellist as an articulated figure: parts as engine objects (hips > spine > chest > head and
// arms, hips > legs), each with its own mesh, and its clips. The right hand carries a child
// "knifesocket" where the knife in the hand goes (blade forward, edge down while the arm is at rest).
//
// Clips: "idle", "run", "idleafterrun", "throw", "idleafterthrow", "reload", "hit", "dead1",
// "ballthrow", "ballreload" (idle and run loop; the others play once and hold their last pose).
#pragma once

#include <string>

#include "anim/animator.h"
#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

struct duellistlook {
    engine::vec4 accent{0.86f, 0.28f, 0.16f, 1};  // scarf, sash and boots' trim: the side's colour
    bool armsonly = false;  // the first-person model: chest and arms only (same clips)
};

// The clips every duellist plays, shared by all figures.
engine::anim_clip_set duellistclips();

// A duellist figure named `name` standing on its parent's origin, facing +Z, with an animator on
// the root playing "idle".
engine::object* buildduellist(engine::game& g, const std::string& name, engine::object* parent = nullptr,
                              duellistlook look = {});

// The knife socket of a figure built above (null for another object).
engine::object* knifesocket(engine::object& figure);

}  // namespace torvane
