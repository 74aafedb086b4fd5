#include "support/menuresizer.h"

#include <algorithm>

#include "engine/game.h"

namespace torvane {

void menuresizer::awake() {
    const auto& d = owner_game().device();
    // 1.775 is the aspect the menu was laid out for.
    float s = (float(d.screen_width) / float(std::max(1, d.screen_height))) / 1.775f;
    obj().set_local_scale(engine::vec3{s});
}

}  // namespace torvane
