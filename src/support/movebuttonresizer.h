// Fits the duel's move buttons to the screen's shape once, at creation: taller screens scale them up.
#pragma once

#include "engine/object.h"

namespace torvane {

class movebuttonresizer : public engine::behaviour {
public:
    void awake() override;
};

}  // namespace torvane
