// The pressed look of a duel button; once the local duellist has finished, it no longer shrinks.
#pragma once

#include "engine/object.h"

namespace torvane {

class changebuttonsize : public engine::behaviour {
public:
    void bigger();
    void smaller();
};

}  // namespace torvane
