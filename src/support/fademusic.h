// The music of a scene: drives the audio source on its own object (the scene's "Audio Listener").
#pragma once

#include "audio/audio_source.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace torvane {

class fademusic : public engine::behaviour {
public:
    void startmusic();
    void stopmusic();
    void fadein();
    void fadeout();

    void awake() override;
    void start() override;

private:
    engine::routine notificationopening();
    engine::audio_source* source() const;
    bool musicoff() const;
    void applyswitch();
    bool switched_ = false;
};

}  // namespace torvane
