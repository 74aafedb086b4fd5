// The result screen's entry: the match manager opens it once when the match ends here. The
// screen's staging and payout run in its routine "sequence".
#pragma once

#include "engine/object.h"
#include "engine/routine.h"

namespace torvane {

class winui : public engine::behaviour {
  public:
    void won();
    engine::routine sequence();
    // How many times the entry was reached (the manager guarantees at most once per match).
    int opened = 0;
};

}  // namespace torvane
