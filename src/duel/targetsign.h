// A practice target board: the first hit flips it down and tells the lesson it was hit.
#pragma once

#include <functional>

#include "engine/object.h"

namespace torvane {

class targetsign : public engine::behaviour {
public:
    bool shot = false;
    // The tutorial's `finished()`; the scene that places the board connects it.
    std::function<void()> onhit;

    void hit();
};

}  // namespace torvane
