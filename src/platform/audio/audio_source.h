// A sound source on an object: one clip, played once or looped, in the world at the object's
// position or flat (music, interface). Switching the component off stops it; a disabled source
// does not play. `play_on_awake` starts it on its first frame and whenever it is switched on again.
#pragma once

#include "audio/audio.h"
#include "engine/object.h"
#include "engine/tween.h"

namespace engine {

class audio_source : public behaviour {
public:
    audio_clip clip;
    bool loop = false;
    bool play_on_awake = false;
    bool spatial = false;

    void play();
    void stop();
    bool is_playing() const;
    float volume() const { return volume_; }
    void set_volume(float v);
    // Tweens the volume with the source as the tween's target (tweens::stop(source) ends it).
    tween& fade_volume(float to, float seconds);

    void awake() override;
    void start() override;
    void on_enable() override;
    void on_disable() override;
    void on_destroy() override;
    void late_update() override;

private:
    audio* audio_ = nullptr;
    int channel_ = -1;
    float volume_ = 1;
    bool first_frame_done_ = false;
};

}  // namespace engine
