// The screen of a lost duel: a short cut through black to the own duellist's death view, then the
// sign and the card; the loss's rating is taken and shown as a bare number, and the recording is
// kept for sharing.
#pragma once

#include "presentation/resultui.h"

namespace torvane {

class loseui : public resultui {
  public:
    // Full-screen black for the cut to the death view.
    engine::ui::image* camerafadeblack = nullptr;
    // Where a screenshot replay can be shown; the sequence leaves it alone.
    engine::ui::raw_image* replaypanel = nullptr;

    void lost();
    engine::routine sequence();
};

}  // namespace torvane
