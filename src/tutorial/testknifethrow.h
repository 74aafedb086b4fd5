// The practice range's knife: the match knife's flight model with the match wind, bounces like the
// match knife (off duellists too), deals no damage and shows its flight in the match HUD's knife
// view, whose camera keeps following it after it stuck. A knife that meets nothing is removed after
// the match knife's flight time or when it leaves the range.
#pragma once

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

    bool stuck() const { return stuck_; }
    int bounces() const { return bounces_; }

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

    engine::rigid_body* rigid = nullptr;
    bool stuck_ = false;
    int bounces_ = 0;
};

}  // namespace torvane
