// For authored controls: a press plays an interface sound by id through the sound manager.
#pragma once

#include "engine/object.h"

namespace torvane {

class playsound : public engine::behaviour {
public:
    void play(int id);
};

}  // namespace torvane
