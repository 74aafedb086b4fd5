/*
 * Passes the object's position and rotation to the game's audio service at start and each late
 * update.
 */
#include "audio/audio_listener.h"

#include "audio/audio.h"
#include "engine/game.h"

namespace engine {

void audio_listener::start() { apply(); }

void audio_listener::late_update() { apply(); }

void audio_listener::apply() { audio::of(owner_game()).set_listener(obj().position(), obj().rotation()); }

}  // namespace engine
