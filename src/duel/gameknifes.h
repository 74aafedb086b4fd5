// Where thrown knives leave the hand: the knife model in the hand gives the throw's spawn place.
#pragma once

#include "engine/object.h"

namespace torvane {

class gameknifes : public engine::behaviour {
  public:
    engine::object* fpsknife = nullptr;
    void start() override;
};

}  // namespace torvane
