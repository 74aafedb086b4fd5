// A thrown knife. The thrower's client flies it with the game's own flight model, one step per
// physics step, bounces it off the map a limited number of times, sticks it into what it finally
// hits (dealing damage when that is a duellist) and drives the knife camera. The other client only
// shows it: the pose comes over the state stream, the final placement through "parent".
#pragma once

#include <string>

#include "data/helper.h"
#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "physics/contact.h"

namespace engine {
class camera;
class collider;
class rigid_body;
}  // namespace engine

namespace services {
class network_view;
}

namespace torvane {

class trail;

// The flight model every thrown knife flies by (the duel's, the tutorial's and the practice
// range's): motion in world units per physics step. Drag and gravity pull toward a rest value by a
// fixed fraction per step, so gravity bends the flight toward a fall of one unit per step instead
// of accelerating without bound; the wind then pushes along world x. `K` carries the flight values
// and the motion vectors under the knife's own names.
namespace flightmodel {

// The launch: along the knife's forward and right axes.
template <class K>
void launch(K& k, const engine::object& o) {
    k.direction = o.forward() * (k.power / 5);
    k.directionright = o.right() * (k.horizontalpower / 5);
}

// One physics step: move and spin the body by the present motion, then let drag, gravity and the
// wind change the motion for the next step.
template <class K>
void step(K& k, engine::rigid_body& body, float wind);

// A bounce off a surface of normal `normal` (any length; a zero normal reads as straight up).
template <class K>
void bounce(K& k, engine::vec3 normal) {
    engine::vec3 n = glm::length(normal) > 0 ? glm::normalize(normal) : engine::vec3{0, 1, 0};
    k.direction = k.bouncestrength * (k.direction - 2 * glm::dot(k.direction, n) * n);
    k.directionright = k.bouncestrength * (k.directionright - 2 * glm::dot(k.directionright, n) * n);
}

// The motion step on its own, for what has no body (the body's move is in `step`).
void advance(engine::vec3& direction, engine::vec3& directionright, float forwarddrag, float gravity,
             float horizontaldrag, float wind);
// Moves and spins a body by one step of motion.
void move(engine::rigid_body& body, engine::vec3 motion, float rotatespeed);

template <class K>
void step(K& k, engine::rigid_body& body, float wind) {
    k.directioncombined = k.direction + k.directionright;
    move(body, k.directioncombined, k.rotatespeed);
    advance(k.direction, k.directionright, k.forwarddrag, k.gravity, k.horizontaldrag, wind);
}

}  // namespace flightmodel

class knife : public engine::behaviour, public engine::physics_listener {
public:
    // How long a knife that meets nothing flies before it is removed.
    static constexpr double flightlimit = 10;

    helper::knifetype knifeType = helper::knifetype::Bayonet1;
    float power = 1;
    float gravity = 1;
    float horizontalpower = 1;
    float horizontaldrag = 0.001f;
    float forwarddrag = 1;
    float rotatespeed = 1;
    int bouncecount = 0;
    float bouncestrength = 0.5f;
    float damage = -1;
    engine::camera* followingcamera = nullptr;
    engine::ref<trail> trontrail;
    int shootsoundid = 0;
    engine::rigid_body* rigid = nullptr;
    engine::vec3 direction{0};
    engine::vec3 directionright{0};
    engine::vec3 directioncombined{0};
    bool targethit = false;

    void collided(const engine::contact& hit);
    void crashed(engine::collider& hit);
    void crashedborder();
    void stopped();
    void finalcameralook();

    // Network calls received.
    void parent(const std::string& name, engine::vec3 rotation, engine::vec3 position);
    void disabletrail();

    // The creation data: 0, or the hit id shared by the two knives of a karambit pair.
    int hitid() const;
    bool ismine() const;

    void awake() override;
    void start() override;
    void on_collision_enter(const engine::contact& c) override;

private:
    engine::routine moveknife();
    engine::routine camerafollowknife();
    engine::routine knifetimeout();
    engine::routine waitfor2seconds();
    void closecamera();
    void removeeverywhere();
    void positioneroff();
    // Notes this knife's hit on `victim` as the match's deciding one for the replays.
    void registerdecidinghit(engine::object& victim);

    services::network_view* view_ = nullptr;
    engine::collider* collider_ = nullptr;
};

}  // namespace torvane
