// The practice range's controls: the view turns with the held cursor as in a duel (on a phone with
// the rotate panel's drags), its pitch held between 70 degrees up and 20 down, and every press of
// a key or mouse button bound to throw (the mouse's on the held cursor; on a phone, every new
// touch), or of a pad's A or right trigger, throws a practice knife from the spawn place. The live
// knives are capped: the oldest goes when a throw would pass the cap.
//
// The way out: the back action (its bound keys, a pad's B or Back) or the range's BACK control asks
// (stay, or leave); while the question is up the cursor is free and nothing turns or throws.
// Leaving loads the menu, or ends the program where there is no menu to go to.
#pragma once

#include <deque>
#include <functional>

#include "duel/mouselook.h"
#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

class rotatepanel;

class testcontrol : public engine::behaviour {
  public:
    // Practice knives that may be in the range at once.
    static constexpr size_t liveknives = 24;

    // The knife template: builds a practice knife (a `testknifethrow`) at a pose.
    std::function<engine::object*(engine::game&, engine::vec3, engine::quat)> testknife;
    engine::object* spawnplace = nullptr;
    rotatepanel* rotator = nullptr;
    // The desktop's held cursor.
    torvane::mouselook mouse;

    // Brings a, min and max into -180 ... 180 (each first into 0 ... 360) and clamps a to
    // [min, max]: 350 reads as -10, 300 as -60, and 30 against a bound of 20 becomes 20.
    static float ClampAngle(float a, float min, float max);

    // The question the back key and the BACK control open: stay, or leave the range.
    engine::object* leavepanel = nullptr;

    // Knives thrown here that still exist, oldest first.
    size_t live() const;
    void throwknife();

    // The back key: opens the question, or closes it when it is open.
    void backkey();
    void openleavepanel();
    void closeleavepanel();
    bool leavepanelopen() const;
    // Leaves the range: to the menu (scene 0), or, without one, ends the program.
    void leave();

    void start() override;
    void update() override;
    void on_destroy() override;

  private:
    std::deque<engine::ref<engine::object>> knives_;
};

}  // namespace torvane
