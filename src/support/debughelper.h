// Commands for the buttons of a test panel: shift the rating, the chest counts and the chest timers,
// or wipe the local store.
#pragma once

#include "engine/object.h"

namespace torvane {

class debughelper : public engine::behaviour {
  public:
    void increaserating();
    void increasecombatchest();
    void increasegoldlimit();
    void increasegoldlimittimer();
    void increasechestlimittimer();
    void nextday();
    void resetchests();
    void resetall();
};

}  // namespace torvane
