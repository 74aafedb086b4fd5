// What every kill-cam recording object carries: it names its track by its network view id (the
// same on both clients) and can switch two lists of components for the replay. The knife and the
// duellist variants record their steps.
#pragma once

#include <vector>

#include "engine/object.h"

namespace torvane {

class animation;
class replayregister;

class replayregisterer : public engine::behaviour {
  public:
    torvane::animation* animations = nullptr;
    std::vector<engine::behaviour*> objectsdisable;
    std::vector<engine::behaviour*> objectsenable;

    void disableenable();

    void start() override;

  protected:
    // The view id of this object; 0 without a view.
    int viewid() const;
    static replayregister* reg();
};

}  // namespace torvane
