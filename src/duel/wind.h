// The wind of the match and its display: a magnitude drawn once by the master client, shown to
// each side relative to its own view, and a force along world x that every knife feels.
#pragma once

#include "duel/uimanager.h"
#include "engine/object.h"

namespace torvane {

class wind : public engine::behaviour {
  public:
    // First the signed value shown to this client, then the force per physics step.
    float windstrength = 0;
    float windmultiplier = 1;
    // Smallest and largest magnitude that can be drawn.
    engine::vec2 winddirection{0, 3};
    engine::object* windpoint = nullptr;  // the arrow, mirrored for a negative wind
    hudtext windtext;

    float calculatewind();
    void showwind(float value);
};

}  // namespace torvane
