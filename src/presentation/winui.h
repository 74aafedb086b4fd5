// The screen of a won duel: the sign slides in with the victory sound, the card fades in, the win's
// rating and gold are paid (or the gold-limit notice shown), the win counts for the combat chest
// and the review prompt, and the recording is kept for sharing. A win on the clock says so on the
// sign; the replay controls show only with a deciding throw to replay.
#pragma once

#include "presentation/resultui.h"

namespace torvane {

class winui : public resultui {
  public:
    engine::ui::text* goldlimitimage = nullptr;
    // Where a screenshot replay can be shown; the sequence leaves it alone.
    engine::ui::raw_image* replaypanel = nullptr;

    static constexpr const char* clockcaption = "TIME IS UP, YOU HAD MORE HEALTH";

    void won();
    engine::routine sequence();
    bool slowmoready() const override;

  protected:
    engine::ui::text* goldlimitnotice() const override { return goldlimitimage; }
};

}  // namespace torvane
