// Places a screen element by the screen's shape: one anchor and position while the canvas is wider
// than tall, another while it is taller than wide, so a phone held upright gets a layout of its own.
// With `minside` set, the element also grows (about its pivot) while the canvas would draw its
// smallest control (`minside` canvas units on its short side) under `minpixels` screen pixels, so a
// finger still finds every button on a small or upright window.
#pragma once

#include "engine/object.h"
#include "ui/elements.h"

namespace torvane {

class screenplacement : public engine::behaviour {
  public:
    engine::vec2 landscapeanchor{0.5f, 0.5f}, landscapeposition{0, 0};
    engine::vec2 portraitanchor{0.5f, 0.5f}, portraitposition{0, 0};
    float landscapescale = 1, portraitscale = 1;
    float minside = 0, minpixels = 48;

    void start() override { apply(); }
    void late_update() override { apply(); }
    void apply();

    // Keeps `r` where it is at both shapes and only grows it to keep `minside` readable.
    static screenplacement* keepreadable(engine::ui::rect_transform* r, float minside);

  private:
    int shape_ = -1;  // 0 landscape, 1 portrait; -1 before the first placement
    float scale_ = 0;  // the canvas's scale at the last placement
};

}  // namespace torvane
