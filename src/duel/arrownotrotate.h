// Keeps its object's world orientation fixed whatever its parent does (a marker above a duellist).
#pragma once

#include "engine/object.h"

namespace torvane {

class arrownotrotate : public engine::behaviour {
public:
    void late_update() override;
};

}  // namespace torvane
