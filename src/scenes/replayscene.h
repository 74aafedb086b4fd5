// The replay set of a duel scene: the kill-cam's register and player with their stand-in duellists
// (one per side), the stand-in knife with every knife model, and the replay camera.
#pragma once

#include "engine/game.h"
#include "engine/math.h"

namespace engine {
class camera;
}

namespace torvane {

class manager;

// Builds the set under a new object "replay"; the duellists must exist in `m.players`.
void buildreplays(engine::game& g, manager& m);

// The size of the replay pictures.
constexpr int replaypicturewidth = 256, replaypictureheight = 144;

// A switched-off capture camera under `parent` at `local`, looking at `target` (local to parent),
// drawing into a new picture-sized render texture.
engine::camera* buildcapturecamera(engine::game& g, engine::object* parent, engine::vec3 local,
                                   engine::vec3 target);

}  // namespace torvane
