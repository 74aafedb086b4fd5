// The map's elevators: beside position 2 each side has a platform between an upper and a lower
// spot. The controller offers the elevator control that fits the own duellist's height, hides the
// step control that would lead off the platform the wrong way, and runs the 8-second rides.
#pragma once

#include <array>
#include <vector>

#include "duel/uimanager.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace torvane {

class platform;

class elevator : public engine::behaviour {
  public:
    struct elevatordata {
        // [0] offered while the duellist is up, [1] while it is down.
        std::array<engine::object*, 2> elevatorbuttons{nullptr, nullptr};
        // [0] the platform's upper stop, [1] its lower stop.
        std::array<engine::vec3, 2> positions{};
        torvane::platform* elevator = nullptr;
    };

    std::array<engine::object*, 2> movebuttons{nullptr, nullptr};
    std::vector<elevatordata> elevators;
    bool playerup = true;

    void informposition(int position);
    // Whether a step from `position` in the direction of `hor` (negative: the left control, else
    // the right) is one the controller offers. At position 2 it offers only the step that keeps to
    // the platform the duellist stands on; every input path (the keys, the HUD controls, the bot)
    // asks this before stepping, so a hidden control is never taken by a key either.
    bool allowsstep(int position, float hor);
    void moveup();
    void movedown();
    engine::routine moveuproutine();
    engine::routine movedownroutine();

  private:
    elevatordata* own();
    engine::routine ride(bool up);
    void ridesend();
};

}  // namespace torvane
