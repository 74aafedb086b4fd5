// The duellist template: one of the two identical duellist objects of a duel scene, with its
// network view, its components, its body, look camera, marker and the knife models of every knife.
#pragma once

#include <string>

#include "engine/game.h"
#include "scenes/levels.h"

namespace torvane {

// Builds a duellist named `name` standing at the first point of its side's first path, facing its
// side's yaw, with the fixed network view id `viewid`. The parts a knife can stick to are named
// `name` + part ("player0head"), so names stay unique in the scene.
engine::object* buildduellist(engine::game& g, const std::string& name, const leveldata::side& side,
                              int viewid);

// The sides' bright colour (0 or 1): the headband, sash and trim of the figure and the marker
// above it.
engine::vec4 duellistaccent(int side);

}  // namespace torvane
