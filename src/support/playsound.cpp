/*
 * Forwards a sound id to the live sound manager; without one nothing plays.
 */
#include "support/playsound.h"

#include "support/soundmanager.h"

namespace torvane {

void playsound::play(int id) {
    if (auto* s = soundmanager::ins()) s->play(id);
}

}  // namespace torvane
