// The menu's backdrop: a small low-poly clearing in late-afternoon light behind the menu's UI.
// The chosen knife turns slowly on a stump in the middle, a duellist idles on the left beside a
// chest, a wooden target on the right carries a few thrown knives, woods and hills fade into the
// fog, and motes and a torch's flame keep the picture alive.
//
// Everything lives under one object named "menuvisuals", with its own camera ("menucamera") that
// draws the sky; the scene's canvas draws over it.
#pragma once

#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

// Builds the backdrop into `g` showing knife index `knife` (clamped into the catalogue); returns
// the "menuvisuals" root. The light and fog of the game's render world are set for the menu.
engine::object* buildmenubackdrop(engine::game& g, int knife);

}  // namespace torvane
