// What the physics server tells the components of a body: a contact that began, a trigger entered
// or left. A component that wants these derives from `physics_listener` next to its component base.
#pragma once

#include "engine/math.h"

namespace engine {

class collider;

struct contact {
    vec3 point{0};   // world space, on the surface of `other`
    vec3 normal{0};  // world space, unit length, pointing from `other` toward `self`
    collider* self = nullptr;   // the receiving side's collider
    collider* other = nullptr;  // what it touched
};

class physics_listener {
public:
    virtual ~physics_listener() = default;
    // The receiver's body started touching `c.other` in this physics step.
    virtual void on_collision_enter(const contact& /*c*/) {}
    // A collider of a body entered the trigger, or the receiver's body entered the trigger `other`.
    virtual void on_trigger_enter(collider& /*other*/) {}
    virtual void on_trigger_exit(collider& /*other*/) {}
};

}  // namespace engine
