// The knife the tutorial's throw button creates. It flies by the match knife's flight model with no
// wind and no network, sticks into the first thing it meets (knocking over a target sign it hits),
// and shows its flight in the tutorial's knife view until two seconds after it stuck. A knife that
// meets nothing is removed after the match knife's flight time or when it leaves the range.
#pragma once

#include "data/helper.h"
#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "physics/contact.h"

namespace engine {
class camera;
class collider;
class mesh_renderer;
class rigid_body;
}  // namespace engine

namespace torvane {

class tutorialknife : public engine::behaviour, public engine::physics_listener {
  public:
    helper::knifetype knifeType = helper::knifetype::Bayonet1;
    float power = 1;
    float gravity = 1;
    float horizontalpower = 1;
    float horizontaldrag = 0.001f;
    float forwarddrag = 1;
    float rotatespeed = 1;
    int bouncecount = 0;
    float bouncestrength = 0.5f;
    engine::camera* followingcamera = nullptr;
    engine::mesh_renderer* trontrail = nullptr;
    engine::vec3 direction{0};
    engine::vec3 directionright{0};
    engine::vec3 directioncombined{0};

    void collided(const engine::contact& hit);
    bool stuck() const { return stuck_; }

    void start() override;
    void on_collision_enter(const engine::contact& c) override;
    void on_trigger_enter(engine::collider& other) override;

  private:
    engine::routine moveknife();
    engine::routine camerafollowknife();
    engine::routine closingroutine();
    engine::routine flighttimeout();
    void placecamera();
    void remove();

    engine::rigid_body* rigid = nullptr;
    engine::collider* collider_ = nullptr;
    bool stuck_ = false;
};

}  // namespace torvane
