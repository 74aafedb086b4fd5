// Places a screen element by the screen's shape: one anchor and position while the canvas is wider
// than tall, another while it is taller than wide, so a phone held upright gets a layout of its own.
#pragma once

#include "engine/object.h"
#include "ui/elements.h"

namespace torvane {

class screenplacement : public engine::behaviour {
  public:
    engine::vec2 landscapeanchor{0.5f, 0.5f}, landscapeposition{0, 0};
    engine::vec2 portraitanchor{0.5f, 0.5f}, portraitposition{0, 0};
    float landscapescale = 1, portraitscale = 1;

    void start() override { apply(); }
    void late_update() override { apply(); }
    void apply();

  private:
    int shape_ = -1;  // 0 landscape, 1 portrait; -1 before the first placement
};

}  // namespace torvane
