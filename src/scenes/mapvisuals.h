// The look of a duel map, made from its level data after the scene's logic is built: every block
// (box, ramp, plank, wall, cover, ground) drawn as a detailed low-poly model, batched with the
// others into a few meshes (one per material and shadow role, so the whole map is a handful of
// draw calls), the scenery outside the playable volume, the sun with long late-afternoon shadows,
// the sky and fog, dust and fire, and the elevators' cages and platforms.
//
// The blocks keep their objects and colliders; only their plain box renderers are switched off.
// Everything drawn here is static and lives under one object named "mapvisuals".
#pragma once

#include <string>

#include "engine/game.h"
#include "scenes/levels.h"

namespace torvane {

// The two looks: a meadow village and a sandstone quarry.
enum class maptheme { meadow, quarry };
maptheme themeof(const leveldata& level);

// Dresses the duel scene in `g` built from `level`; returns the "mapvisuals" root.
engine::object* dressmap(engine::game& g, const leveldata& level);

}  // namespace torvane
