// The ears of the scene: the audio service hears from this object's pose. With several listeners
// the last one updated wins, so a scene keeps one enabled.
#pragma once

#include "engine/object.h"

namespace engine {

class audio_listener : public behaviour {
public:
    void start() override;
    void late_update() override;

private:
    void apply();
};

}  // namespace engine
