/*
 * At start, passes fpsknife to the shooting component on the same object, if both are present.
 */
#include "duel/gameknifes.h"

#if __has_include("duel/shooting.h")
#include "duel/shooting.h"
#endif

namespace torvane {

void gameknifes::start() {
#if __has_include("duel/shooting.h")
    if (auto* s = obj().get<shooting>(); s && fpsknife) s->spawnplace = fpsknife;
#endif
}

}  // namespace torvane
