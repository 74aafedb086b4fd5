// Sends an object's pose through its state stream while it moves and, on the other clients,
// closes a fixed fraction of the gap to the last received pose every physics step.
#pragma once

#include "engine/object.h"

namespace services {
class network_view;
}

namespace torvane {

class positioner : public engine::behaviour {
  public:
    engine::vec3 positiondata{0};
    engine::quat rotationdata{1, 0, 0, 0};
    float positionlerp = 0.2f;
    float rotationlerp = 0.2f;

    // How many poses this copy has written (owner) and read (others).
    int written() const { return written_; }
    int received() const { return received_; }

    void awake() override;
    void start() override;
    void fixed_update() override;

  private:
    services::network_view* view_ = nullptr;
    bool wrotealready_ = false;
    engine::vec3 lastposition_{0};
    engine::quat lastrotation_{1, 0, 0, 0};
    int written_ = 0, received_ = 0;
};

}  // namespace torvane
