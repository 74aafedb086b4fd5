// The replay set of a duel scene: the kill-cam's register and player with their stand-in duellists
// (one per side), the stand-in knife with every knife model, and the replay camera.
#pragma once

#include "engine/game.h"

namespace torvane {

class manager;

// Builds the set under a new object "replay"; the duellists must exist in `m.players`.
void buildreplays(engine::game& g, manager& m);

}  // namespace torvane
