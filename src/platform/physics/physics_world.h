// The physics server of one game: a Bullet collision world holding every collider of the game's
// scene, stepped once per physics step through the game's physics pass. Per step, in order:
//   1. colliders take their objects' poses (tweens and parents moved them since the last step);
//   2. each simulated body with a move (or a velocity) sweeps its convex shapes from the old to the
//      new pose, stops at the first blocking collider and records a contact when it had not been
//      touching that collider already; triggers crossed on the way are entered;
//   3. bodies' colliders overlapping triggers are compared with the last step (enter and exit);
//   4. the recorded events reach the physics_listener components of both sides.
// Events are delivered after all moves of the step, so a listener may move, switch off or destroy
// anything.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "engine/math.h"
#include "physics/collider.h"
#include "physics/contact.h"
#include "physics/rigid_body.h"

namespace engine {

class game;

struct ray_hit {
    collider* hit = nullptr;
    vec3 point{0}, normal{0};
    float distance = 0;
};

class physics_world {
public:
    explicit physics_world(game& g);
    ~physics_world();
    physics_world(const physics_world&) = delete;
    physics_world& operator=(const physics_world&) = delete;

    // The game's world, made and registered (service and physics pass) on first use.
    static physics_world& of(game& g);
    static physics_world* find(const game& g);

    // One physics step (the game's physics pass calls it).
    void step(float dt);

    vec3 gravity{0, -9.81f, 0};

    std::optional<ray_hit> raycast(vec3 from, vec3 direction, float max_distance,
                                   bool hit_triggers = false);
    // The first blocking collider that `c` (convex) would touch moving from its pose to the given
    // one; `c`'s own body and the body's ignored colliders are skipped.
    std::optional<contact> sweep(collider& c, vec3 to_position, quat to_rotation);
    // Colliders (not triggers) that touch `c` where it is now.
    std::vector<collider*> overlaps(collider& c);

    size_t collider_count() const;
    uint64_t steps() const { return steps_; }

    struct impl;

private:
    friend class collider;
    friend class rigid_body;
    void add(collider* c);
    void remove(collider* c);
    void add(rigid_body* b);
    void remove(rigid_body* b);

    game& game_;
    int pass_id_ = 0;
    uint64_t steps_ = 0;
    std::unique_ptr<impl> p_;
};

}  // namespace engine
