// The connection quality in a corner of the screen: the round trip to the room service and its
// region, refreshed twice a second from the moment the client reaches the master server.
#pragma once

#include "engine/object.h"
#include "engine/routine.h"

namespace engine::ui {
class text;
}

namespace torvane {

class pingui : public engine::behaviour {
  public:
    // Each time the client reaches the master server (also called when it is seen to have).
    void onconnectedtomaster();
    engine::routine checkping();

    void start() override;
    void update() override;

  private:
    engine::ui::text* pingtext = nullptr;
    bool wasconnected_ = false;
};

}  // namespace torvane
