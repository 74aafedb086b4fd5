// A body: the object whose colliders move together. Kinematic bodies go wherever their object is
// put (tweens, parents, explicit moves) and push nothing. Simulated bodies move by explicit
// per-step moves and turns (and by their velocity): each step sweeps their shapes from the old to
// the new pose and stops at the first thing in the way, which is reported as a contact, so a fast
// body never passes through a thin wall.
#pragma once

#include <vector>

#include "engine/math.h"
#include "engine/object.h"

namespace engine {

class collider;
class physics_world;

class rigid_body : public component {
public:
    rigid_body();
    ~rigid_body() override;

    bool is_kinematic() const { return kinematic_; }
    void set_kinematic(bool k);

    // Moves and turns carried out at the next physics step. The pose reads give the pose the body
    // will have after it (its object's pose when nothing waits).
    void move_position(vec3 p);
    void move_rotation(quat q);
    vec3 position() const;
    quat rotation() const;
    bool move_pending() const { return has_move_pos_ || has_move_rot_; }

    // Simulated bodies only: world units per second, and whether the world's gravity pulls it.
    vec3 velocity{0};
    bool use_gravity = false;

    // Colliders this body does not stop at (its own are always ignored).
    void ignore(collider* c);
    void clear_ignored();

    void awake() override;
    void on_destroy() override;

private:
    friend class physics_world;
    physics_world* world_ = nullptr;
    bool kinematic_ = true;
    bool has_move_pos_ = false, has_move_rot_ = false;
    vec3 move_pos_{0};
    quat move_rot_{1, 0, 0, 0};
    // Colliders it already touches: a contact begins only with something new.
    std::vector<ref<collider>> touching_;
    // Colliders it overlapped when it became simulated (a knife made inside the thrower's hand):
    // passed through until the body has left them.
    std::vector<ref<collider>> start_overlaps_;
    std::vector<ref<collider>> ignored_;
    bool check_start_overlaps_ = false;
};

}  // namespace engine
