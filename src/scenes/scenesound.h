// What every shipped scene hears: the persistent sound manager, the scene's "Audio Listener"
// object with its music source and fader, and the ears (an audio listener) on the camera the
// player looks through.
#pragma once

#include <string>

#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

// The sound manager among the persistent objects, once per game.
void buildsoundmanager(engine::game& g);

// The scene's music holder "Audio Listener": a looping flat source with the music the sound table
// names for `music` ("menu", "duel"), started with the scene, its `fademusic` and
// `openingmusic`. `ears`: the object the scene is heard from (the camera); null for none yet.
engine::object* buildaudiolistener(engine::game& g, const std::string& music, engine::object* ears);

}  // namespace torvane
