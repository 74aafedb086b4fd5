// The local duellist's controls: the throw's keys (Space) or its mouse button on a held cursor (the
// left one) throws, the step keys (A and D or the arrow keys) step (left wins when both are held),
// the mouse or the drag panel aims; on a pad the right trigger or A throws, a shoulder or a push of
// the left stick steps once, the right stick aims;
// and the HUD's buttons send text commands. Nothing gets through
// once either duellist is finished or while the app is in the background.
#pragma once

#include <string>

#include "engine/object.h"

namespace torvane {

class shooting;
class movement;
class player;

class input : public engine::behaviour {
public:
    torvane::shooting* shooter = nullptr;
    torvane::movement* mover = nullptr;
    player* currentplayer = nullptr;

    // "shoot", "move left" or "move right"; any other text does nothing.
    void command(const std::string& command);

    void start() override;
    void update() override;
    void on_disable() override;

private:
    bool blocked(bool eitherfinished) const;
};

}  // namespace torvane
