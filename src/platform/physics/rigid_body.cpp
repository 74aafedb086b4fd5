/*
 * Holds pose requests until the physics world's next step; position() and rotation() answer with
 * the waiting value first, so relative moves built on them add up within one step.
 */
#include "physics/rigid_body.h"

#include <algorithm>

#include "engine/game.h"
#include "physics/physics_world.h"

namespace engine {

rigid_body::rigid_body() = default;

rigid_body::~rigid_body() {
    if (world_) world_->remove(this);
}

void rigid_body::awake() { physics_world::of(owner_game()).add(this); }

void rigid_body::on_destroy() {
    if (world_) world_->remove(this);
}

void rigid_body::set_kinematic(bool k) {
    if (k == kinematic_) return;
    kinematic_ = k;
    // Contacts remembered from the other mode are dropped, but only on a real change; becoming
    // simulated also asks for a fresh overlap check.
    touching_.clear();
    start_overlaps_.clear();
    if (!k) check_start_overlaps_ = true;
}

void rigid_body::move_position(vec3 p) {
    move_pos_ = p;
    has_move_pos_ = true;
}

void rigid_body::move_rotation(quat q) {
    move_rot_ = glm::normalize(q);
    has_move_rot_ = true;
}

vec3 rigid_body::position() const { return has_move_pos_ ? move_pos_ : obj().position(); }

quat rigid_body::rotation() const { return has_move_rot_ ? move_rot_ : obj().rotation(); }

void rigid_body::ignore(collider* c) {
    if (c) ignored_.emplace_back(c);
}

void rigid_body::clear_ignored() { ignored_.clear(); }

}  // namespace engine
