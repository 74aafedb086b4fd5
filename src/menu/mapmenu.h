// The map panel of the menu: one button per map; the quarry map's button carries a lock until the
// rating has reached it.
#pragma once

#include "engine/object.h"

namespace torvane {

class mapmenu : public engine::behaviour {
  public:
    engine::object* quarrylock = nullptr;

    void openmapmenu();
};

}  // namespace torvane
