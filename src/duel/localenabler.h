// Switches the behaviours that only the local duellist runs: on at match start, off at its end.
#pragma once

#include <vector>

#include "engine/object.h"

namespace torvane {

class localenabler : public engine::behaviour {
  public:
    std::vector<engine::behaviour*> enablingobjects;
    std::vector<engine::behaviour*> disablingobjects;

    void enable();
    void disable();
};

}  // namespace torvane
