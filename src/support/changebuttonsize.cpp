/*
 * Sets the button's scale to 1 or 0.8; a finished current player blocks the shrink, a missing
 * manager or player does not.
 */
#include "support/changebuttonsize.h"

#include "duel/manager.h"
#include "duel/player.h"

namespace torvane {

void changebuttonsize::bigger() { obj().set_local_scale(engine::vec3{1.f}); }

void changebuttonsize::smaller() {
    auto* m = manager::ins();
    player* p = m ? m->currentplayer() : nullptr;
    if (p && p->finished) return;
    obj().set_local_scale(engine::vec3{0.8f});
}

}  // namespace torvane
