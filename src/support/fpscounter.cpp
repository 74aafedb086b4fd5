#include "support/fpscounter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/game.h"

namespace torvane {

void fpscounter::awake() { counter = obj().get<engine::ui::text>(); }

void fpscounter::update() {
    deltaTime += (owner_game().delta_time() - deltaTime) * 0.1f;
    // Before any time has passed there is no rate to show (1 / 0).
    if (!(deltaTime > 0) || !counter) return;
    float f = 1.f / deltaTime;
    double shown = std::ceil(double(engine::lerp(value, f, 0.5f)));
    shown = std::clamp(shown, -1e9, 1e9);
    counter->value = "FPS : " + std::to_string(static_cast<long long>(shown));
}

}  // namespace torvane
