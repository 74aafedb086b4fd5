// Commands for the buttons of a test panel: shift the rating, the chest counts and the chest timers,
// or wipe the local store. They are the developer's: without the developer option (--debug,
// `device().debug`) every command does nothing.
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

  private:
    bool allowed() const;
};

}  // namespace torvane
