/*
 * Disables its object's music source at start while the store lacks the loggedinfirsttime key;
 * namesettled enables the scene's source later.
 */
#include "support/openingmusic.h"

#include "audio/audio_source.h"
#include "data/keys.h"
#include "engine/game.h"

namespace torvane {

void openingmusic::start() {
    // The key's presence decides, whatever its value.
    if (keys::loggedinfirsttime.has(owner_game().store())) return;
    if (auto* s = obj().get<engine::audio_source>()) s->set_enabled(false);
}

void openingmusic::namesettled(engine::game& g) {
    engine::game::scope sc(g);
    if (auto* o = g.find("Audio Listener"))
        if (auto* s = o->get<engine::audio_source>()) s->set_enabled(true);
}

}  // namespace torvane
