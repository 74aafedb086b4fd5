/*
 * Drives the audio source on the fader's own object and obeys the stored music switch, where 1
 * means off. The source is looked up on each call, and without one the commands do nothing.
 */
#include "support/fademusic.h"

#include "data/keys.h"
#include "engine/game.h"

namespace torvane {

engine::audio_source* fademusic::source() const { return obj().get<engine::audio_source>(); }

bool fademusic::musicoff() const { return keys::music.get(owner_game().store()) == 1; }

void fademusic::applyswitch() {
    auto* s = source();
    if (!s) return;
    s->set_enabled(!musicoff());
    // Set only once a source was found, so that start knows whether the switch is still to be
    // applied.
    switched_ = true;
}

void fademusic::awake() { applyswitch(); }

void fademusic::start() {
    // A builder that adds the source after the fader: the switch takes effect on the first frame.
    if (!switched_) applyswitch();
}

void fademusic::startmusic() { start_routine("notificationopening", notificationopening()); }

engine::routine fademusic::notificationopening() {
    if (auto* s = source()) s->stop();
    co_await engine::wait(1);
    // Switch and source are read after the wait, as either may have changed during it.
    if (!musicoff())
        if (auto* s = source()) s->play();
}

void fademusic::stopmusic() {
    if (auto* s = source()) s->stop();
}

void fademusic::fadeout() {
    if (musicoff()) return;
    if (auto* s = source()) s->fade_volume(0.f, 1.f);
}

void fademusic::fadein() {
    if (musicoff()) return;
    if (auto* s = source()) s->fade_volume(1.f, 1.f);
}

}  // namespace torvane
