/*
 * Draws a wind in half steps and shows it from this client's side. calculatewind only picks the
 * number; showwind signs it, prints its size and leaves the scaled value in windstrength.
 */
#include "duel/wind.h"

#include <cmath>
#include <cstdio>

#include "duel/manager.h"
#include "engine/random.h"
#include "engine/tween.h"

namespace torvane {

float wind::calculatewind() {
    // Doubled to draw whole numbers: 1 to 3 gives bounds 2 and 7, and a drawn 5 becomes 2.5 or
    // -2.5.
    int lo = static_cast<int>(std::trunc(2 * winddirection.x));
    int hi = static_cast<int>(std::trunc(2 * winddirection.y + 1));
    int n = engine::random_range(lo, hi);
    int s = engine::random_range(0, 2) == 0 ? -1 : 1;
    return static_cast<float>(n) * 0.5f * static_cast<float>(s);
}

void wind::showwind(float value) {
    obj().set_active(true);
    engine::tweens::scale(&obj(), {1, 1, 1}, 0.5f).set_ease(engine::ease::out_back);
    auto* m = manager::ins();
    int playerid = m ? m->playerid : 0;
    // Player 0 gets 1 and player 1 gets -1, so one value has opposite signs for the two.
    int side = ((playerid + 1) % 2) * 2 - 1;
    windstrength = static_cast<float>(side) * value;
    if (windstrength < 0 && windpoint) windpoint->set_local_scale({-1, 1, 1});
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(std::fabs(windstrength)));
    windtext.text = buf;
    windstrength = windstrength * windmultiplier * 0.0001f;
}

}  // namespace torvane
