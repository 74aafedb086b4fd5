// The screen of a lost duel: after a fall a short cut through black to the own duellist's death
// view, then the sign and the card; the loss's rating is taken and shown as a bare number, and the
// recording is kept for sharing. A loss on the clock (the time ran out with less health left) has
// no death view, says so on the sign and offers no replay: there was no deciding throw.
#pragma once

#include "presentation/resultui.h"

namespace torvane {

class loseui : public resultui {
  public:
    // Full-screen black for the cut to the death view.
    engine::ui::image* camerafadeblack = nullptr;
    // Where a screenshot replay can be shown; the sequence leaves it alone.
    engine::ui::raw_image* replaypanel = nullptr;

    static constexpr const char* clockcaption = "TIME IS UP, YOU HAD LESS HEALTH";

    void lost();
    engine::routine sequence();
    bool slowmoready() const override;

  private:
    engine::routine deathview();
};

}  // namespace torvane
