// Fits a menu element to the screen's shape once, at creation: wider screens scale it up.
#pragma once

#include "engine/object.h"

namespace torvane {

class menuresizer : public engine::behaviour {
public:
    void awake() override;
};

}  // namespace torvane
