/*
 * Scales its object by height over width divided by 0.563, so 1920 by 1080 gives about 1.
 */
#include "support/movebuttonresizer.h"

#include <algorithm>

#include "engine/game.h"

namespace torvane {

void movebuttonresizer::awake() {
    const auto& d = owner_game().device();
    float s = (float(d.screen_height) / float(std::max(1, d.screen_width))) / 0.563f;
    obj().set_local_scale(engine::vec3{s});
}

}  // namespace torvane
