// The builders of the duel scenes: 1 the first map, 2 the quarry map. Each builds the match
// manager and the HUD's duel side, the map from its level file, the two duellists and, on the
// quarry map, the elevators.
#pragma once

#include "engine/game.h"
#include "scenes/levels.h"

namespace torvane {

// Fixed network view ids of the duel scenes (999 is the matchmaking view).
namespace duelviews {
constexpr int manager = 1;
constexpr int player0 = 2;
constexpr int player1 = 3;
constexpr int platform0 = 4;
constexpr int platform1 = 5;
}  // namespace duelviews

// Registers scenes 1 and 2 on `g`.
void register_duel_scenes(engine::game& g);
// Builds a duel scene from level data into `g` (the builders of scenes 1 and 2 call it).
void buildduelscene(engine::game& g, const leveldata& level);

}  // namespace torvane
