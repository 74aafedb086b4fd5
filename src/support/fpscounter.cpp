#include "support/fpscounter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/game.h"

namespace torvane {

void fpscounter::awake() { counter = obj().get<engine::ui::text>(); }

int fpscounter::shownrate() const {
    // Before any time has passed there is no rate to show (1 / 0).
    if (!(deltaTime > 0)) return 0;
    return static_cast<int>(std::clamp(std::lround(1.0 / double(deltaTime)), 0L, 1000000L));
}

void fpscounter::update() {
    deltaTime += (owner_game().delta_time() - deltaTime) * 0.1f;
    if (!(deltaTime > 0) || !counter) return;
    counter->value = "FPS : " + std::to_string(shownrate());
}

}  // namespace torvane
