// The menu's backdrop: a small low-poly clearing in late-afternoon light behind the menu's UI.
// The chosen knife turns slowly on a stump in the middle, a duellist idles on the left beside a
// chest, a wooden target on the right carries a few thrown knives, woods and hills fade into the
// fog, and motes and a torch's flame keep the picture alive.
//
// The knife showcase stands in the clearing too: the eighteen knives, each under a holder named
// "showcaseknife" + index, and the row's slot points ("menuplacement" + slot, left to right); the
// centre slot is above the stump.
//
// Everything lives under one object named "menuvisuals", with its own camera ("menucamera") that
// draws the sky; the scene's canvas draws over it.
#pragma once

#include <vector>

#include "engine/game.h"
#include "engine/object.h"
#include "render/components.h"

namespace torvane {

struct showcaseparts {
    std::vector<engine::object*> slots;  // left to right; slot 1 is the centre
    std::vector<engine::object*> knifes;  // holders, in knife index order
    std::vector<std::vector<engine::mesh_renderer*>> renderers;  // per knife, the parts whose look changes
};

// Builds the backdrop into `g`, the duellist holding knife index `knife` (clamped into the
// catalogue); returns the "menuvisuals" root and, when `out` is given, the showcase's pieces. The
// light and fog of the game's render world are set for the menu.
engine::object* buildmenubackdrop(engine::game& g, int knife, showcaseparts* out = nullptr);

// The vertical field of view, at least `basefov`, at which every one of `points` lies inside the
// picture of a camera with `view` drawing at `aspect` (width over height): the menu camera's framing
// on a narrow window.
float menufieldofview(const engine::mat4& view, const std::vector<engine::vec3>& points, float aspect,
                      float basefov);

}  // namespace torvane
