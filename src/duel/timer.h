// The match clock. It runs on the room service's shared clock, so both clients count down the
// same seconds even though each counts from its own start.
#pragma once

#include <string>

#include "engine/object.h"
#include "engine/routine.h"

namespace torvane {

class timer : public engine::behaviour {
  public:
    // Before the start: the match length in seconds; after starttimer: the shared-clock second at
    // which the match ends.
    double time = 120;
    bool timedecrease = false;

    void starttimer();
    void stoptimer();
    engine::routine timerroutine();

    // The clock text for `remaining` seconds: minutes, ":", seconds as two digits.
    static std::string clocktext(double remaining);
    static double sharedclock();
};

}  // namespace torvane
