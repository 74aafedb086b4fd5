// The practice range's controls: the view turns with the held cursor as in a duel (on a phone with
// the rotate panel's drags), its pitch held between 70 degrees up and 20 down, and every press of
// the primary button on the held cursor (on a phone, every new touch) throws a practice knife from the spawn
// place. The live knives are capped: the oldest goes when a throw would pass the cap.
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

    // Knives thrown here that still exist, oldest first.
    size_t live() const;
    void throwknife();

    void start() override;
    void update() override;
    void on_destroy() override;

  private:
    std::deque<engine::ref<engine::object>> knives_;
};

}  // namespace torvane
