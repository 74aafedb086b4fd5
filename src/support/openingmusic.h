// Keeps the menu silent on the very first run until the first login has settled the player's name
// (the backend client switches the music source on again then).
#pragma once

#include "engine/object.h"

namespace torvane {

class openingmusic : public engine::behaviour {
public:
    void start() override;
};

}  // namespace torvane
