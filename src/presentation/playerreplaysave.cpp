/*
 * Limits capture to an object whose player is this client's own.
 */
#include "presentation/playerreplaysave.h"

#include "duel/player.h"

namespace torvane {

bool playerreplaysave::capturing() const {
    auto* p = obj().get<player>();
    return p && p->own();
}

}  // namespace torvane
