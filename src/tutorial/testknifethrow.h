// The practice range's knife: the match knife's flight model with the match wind, bounces like the
// match knife (off duellists too), deals no damage and shows its flight in the match HUD's knife
// view, whose camera keeps following it after it stuck. A knife that meets nothing is removed after
// the match knife's flight time or when it leaves the range.
//
// The wind is read once, at the launch, so a knife flies by the wind its thrower saw. The range
// hears of every throw's end once (`onlanded`: what it stuck in, or null when it went without
// sticking), and the knife notes where it passed a watched vertical plane (the targets').
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "physics/contact.h"

namespace engine {
class camera;
class collider;
class rigid_body;
}  // namespace engine

namespace torvane {

class testknifethrow : public engine::behaviour, public engine::physics_listener {
  public:
    float power = 1;
    float gravity = 1;
    float horizontalpower = 1;
    float horizontaldrag = 0.001f;
    float forwarddrag = 1;
    float rotatespeed = 1;
    int bouncecount = 0;
    float bouncestrength = 0.5f;
    engine::vec2 damage{1, 1};
    engine::camera* followingcamera = nullptr;
    engine::vec3 direction{0};
    engine::vec3 directionright{0};
    engine::vec3 directioncombined{0};

    // Called once when the knife sticks (with what it stuck in) or goes without sticking (null).
    std::function<void(testknifethrow&, engine::collider*)> onlanded;
    // Vertical planes through `point` across the horizontal direction `across` (unit): the first
    // point where the flight passes each lands in its `crossing`.
    struct plane {
        engine::vec3 point{0}, across{0, 0, 1};
        std::optional<engine::vec3> crossing;
    };
    std::vector<plane> watches;

    bool stuck() const { return stuck_; }
    int bounces() const { return bounces_; }
    // The wind force per step this knife flies by (read at the launch).
    float windforce() const { return wind_; }

    void start() override;
    void on_collision_enter(const engine::contact& c) override;
    void on_trigger_enter(engine::collider& other) override;
    void on_destroy() override;

  private:
    engine::routine moveknife();
    engine::routine camerafollowknife();
    engine::routine flighttimeout();
    void placecamera();
    void remove();
    void watch(engine::vec3 before, engine::vec3 after);
    void landed(engine::collider* into);

    engine::rigid_body* rigid = nullptr;
    bool stuck_ = false;
    int bounces_ = 0;
    float wind_ = 0;
    engine::vec3 lastpos_{0};
    bool answered_ = false;
};

}  // namespace torvane
