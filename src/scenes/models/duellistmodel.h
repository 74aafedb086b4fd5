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

// One side's look. The default is the first side's without the rim (the menu's figure).
struct duellistlook {
    engine::vec4 accent{0.3f, 0.56f, 0.98f, 1};  // headband, sash and boot tops: the side's bright colour
    bool armsonly = false;                       // the first-person model: chest and arms only (same clips)
    engine::vec4 cloth{0.2f, 0.38f, 0.72f, 1};   // the tunic and sleeves: most of the figure
    // A light on the figure's silhouette (colour, strength in alpha; zero for none), so the
    // figure stands out from the scenery and the fog across the gap. It is an ordinary lit
    // material term: walls still hide the figure.
    engine::vec4 rim{0, 0, 0, 0};
};

// The look of side 0 (blue) or 1 (red), the colours of the versus screen's two cards, with the
// rim light the duel shows the opponent by.
duellistlook sidelook(int side);

// The clips every duellist plays, shared by all figures.
engine::anim_clip_set duellistclips();

// A duellist figure named `name` standing on its parent's origin, facing +Z, with an animator on
// the root playing "idle".
engine::object* buildduellist(engine::game& g, const std::string& name, engine::object* parent = nullptr,
                              duellistlook look = {});

// The knife socket of a figure built above (null for another object).
engine::object* knifesocket(engine::object& figure);

}  // namespace torvane
