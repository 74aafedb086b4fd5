// The elevator platform of one side: a networked object that its side's client owns and moves;
// the other client sees it through its pose stream.
#pragma once

#include "engine/object.h"

namespace torvane {

class platform : public engine::behaviour {
  public:
    static constexpr float ridetime = 8;

    void requestownership();
    void move(engine::vec3 position);
    void positionelevator(engine::vec3 position);
};

}  // namespace torvane
