// The screen shown when this client lost its connection to the room service during the duel. It is
// scored as a loss, shown as a bare number; the recording is not offered for sharing.
#pragma once

#include "presentation/resultui.h"

namespace torvane {

class noconnectionui : public resultui {
  public:
    // Authored with the screen; the sequence does not use it.
    engine::ui::image* fadeblack = nullptr;

    void disconnected();
    engine::routine sequence();
};

}  // namespace torvane
