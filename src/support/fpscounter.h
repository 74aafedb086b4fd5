// The frame rate on screen, smoothed.
#pragma once

#include "engine/object.h"
#include "ui/elements.h"

namespace torvane {

class fpscounter : public engine::behaviour {
public:
    float deltaTime = 0;
    engine::ui::text* counter = nullptr;
    // Blended half and half with the measured rate (a setting).
    float value = 0;

    void awake() override;
    void update() override;
};

}  // namespace torvane
