// The screen of a won duel: the sign slides in with the victory sound, the card fades in, the win's
// rating and gold are paid (or the gold-limit notice shown), the win counts for the combat chest
// and the review prompt, and the recording is kept for sharing.
#pragma once

#include "presentation/resultui.h"

namespace torvane {

class winui : public resultui {
  public:
    engine::ui::text* goldlimitimage = nullptr;
    // Where a screenshot replay can be shown; the sequence leaves it alone.
    engine::ui::raw_image* replaypanel = nullptr;

    void won();
    engine::routine sequence();

  protected:
    engine::ui::text* goldlimitnotice() const override { return goldlimitimage; }
};

}  // namespace torvane
