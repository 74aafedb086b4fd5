// Keeps the menu silent on the very first run until the first login has settled the player's name
// (the backend client switches the music source on again then).
#pragma once

#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

class openingmusic : public engine::behaviour {
public:
    void start() override;

    // The backend client's part once a login has settled the name: the scene's "Audio Listener"
    // source is switched on again (it plays from the start when it is meant to play on awake).
    static void namesettled(engine::game& g);
};

}  // namespace torvane
