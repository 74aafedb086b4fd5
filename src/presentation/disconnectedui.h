// The screen shown when the opponent left the room during the duel. It is scored as a win: the
// winner's rating and gold (with the gold-limit check) and the win counters; the recording is not
// offered for sharing.
#pragma once

#include "presentation/resultui.h"

namespace torvane {

class disconnectedui : public resultui {
  public:
    engine::ui::text* goldlimitimage = nullptr;

    void disconnected();
    // Shows the sign alone.
    void connerty();
    engine::routine sequence();

  protected:
    engine::ui::text* goldlimitnotice() const override { return goldlimitimage; }
};

}  // namespace torvane
