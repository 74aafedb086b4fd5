// A second receiver of the start placement: puts its duellist at the announced position without
// telling the elevator controller.
#pragma once

#include "engine/object.h"

namespace torvane {

class placerandomiser : public engine::behaviour {
  public:
    void positionplacement(int value);
    void awake() override;
};

}  // namespace torvane
