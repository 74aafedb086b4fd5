// The screen of a drawn duel (the clock ran out with equal health): no rating change, no gold,
// and a recording not worth sharing.
#pragma once

#include "presentation/resultui.h"

namespace torvane {

class drawui : public resultui {
  public:

    void draw();
    engine::routine sequence();
};

}  // namespace torvane
