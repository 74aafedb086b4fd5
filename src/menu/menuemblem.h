// The emblem panel of the menu: every emblem with its lock mark, the one worn marked as selected, a
// large view of the one last chosen, and the requirement plaque a locked emblem shows for a moment
// when it is pressed. The unlock rules (a rating, owning a knife, six milestones) run from the
// menu's unlock pass; unlocks are kept in the local store, one key per emblem.
#pragma once

#include <vector>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "engine/sprite.h"
#include "ui/elements.h"

namespace torvane {

class menuemblem : public engine::behaviour {
  public:
    static constexpr double lockedviewtime = 2;
    // Emblems of the milestones, in the order their tests run.
    static constexpr int win5emblem = 23, win10emblem = 24, win20emblem = 25;
    static constexpr int rating1000emblem = 26, rating2500emblem = 27, allknifesemblem = 28;

    struct emblemclass {
        engine::sprite image;
        engine::sprite unlockrequirementimage;
        engine::ui::image* lockedimage = nullptr;
        engine::ui::image* selectedimage = nullptr;
        engine::ui::image* selectbutton = nullptr;
        bool islocked = true;
        int unlocktype = 0;  // 0 by rating, 1 by owning a knife, 2 milestone
        int unlockrating = 0;
        int unlockknife = 0;
    };

    std::vector<emblemclass> emblems;
    engine::ui::image* currentemblem = nullptr;
    engine::ui::image* bigemblem = nullptr;
    int selectedemblem = 0;
    engine::ui::image* lockedimage = nullptr;

    void checkemblems();
    void loademblem(int val);
    void selectemblem(int val);
    void processemblem();
    // One pass of the unlock rules; true when it unlocked an emblem.
    bool unlockemblems();

  private:
    engine::routine showlockedemblem(int val);
    bool inrange(int val) const { return val >= 0 && val < static_cast<int>(emblems.size()); }
};

}  // namespace torvane
