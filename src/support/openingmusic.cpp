#include "support/openingmusic.h"

#include "audio/audio_source.h"
#include "data/keys.h"
#include "engine/game.h"

namespace torvane {

void openingmusic::start() {
    if (keys::loggedinfirsttime.has(owner_game().store())) return;
    if (auto* s = obj().get<engine::audio_source>()) s->set_enabled(false);
}

}  // namespace torvane
