/*
 * Creates the sound manager unless one exists already, and builds a scene's music object, putting
 * the listener on a separate object given by the caller.
 */
#include "scenes/scenesound.h"

#include "audio/audio_listener.h"
#include "audio/audio_source.h"
#include "support/fademusic.h"
#include "support/openingmusic.h"
#include "support/soundmanager.h"

namespace torvane {

void buildsoundmanager(engine::game& g) {
    engine::game::scope s(g);
    if (soundmanager::ins()) return;
    g.create("soundmanager")->add<soundmanager>();
}

engine::object* buildaudiolistener(engine::game& g, const std::string& music, engine::object* ears) {
    engine::game::scope s(g);
    engine::object* o = g.create("Audio Listener");
    auto* source = o->add<engine::audio_source>();
    source->clip = soundmanager::loadmusic(music);
    source->loop = true;
    source->play_on_awake = true;
    source->spatial = false;
    o->add<fademusic>();
    o->add<openingmusic>();
    // The get() check keeps an object that already has a listener from receiving a second one.
    if (ears && !ears->get<engine::audio_listener>()) ears->add<engine::audio_listener>();
    return o;
}

}  // namespace torvane
