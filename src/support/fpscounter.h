// The frame rate on screen: frames a second from the frame time, smoothed over the last few dozen
// frames so the number holds still enough to read.
#pragma once

#include "engine/object.h"
#include "ui/elements.h"

namespace torvane {

class fpscounter : public engine::behaviour {
public:
    // The smoothed frame time in seconds (each frame moves it a tenth of the way).
    float deltaTime = 0;
    engine::ui::text* counter = nullptr;

    // Frames a second at the smoothed frame time, to the nearest whole frame; 0 before any time.
    int shownrate() const;

    void awake() override;
    void update() override;
};

}  // namespace torvane
