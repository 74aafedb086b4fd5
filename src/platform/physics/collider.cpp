/*
 * Turns a shape description into a Bullet shape and collision object, and moves that object in and
 * out of the game's physics world. The shape setters store limited values and hand over to
 * rebuild(), which takes the collider out of the world, replaces its Bullet state and adds it
 * again. Enabling adds an object that is already built; disabling, destroying and destruction go
 * through detach_world(), which does nothing while world_ is null.
 */
#include "physics/collider.h"

#include <algorithm>

#include "engine/game.h"
#include "physics/bullet_internal.h"
#include "physics/physics_world.h"
#include "render/mesh_data.h"

namespace engine {

collider::collider() : p_(std::make_unique<impl>()) {}

collider::~collider() { detach_world(); }

void collider::detach_world() {
    if (world_) world_->remove(this);
}

void collider::set_box(vec3 half_extents, vec3 center) {
    kind_ = shape_kind::box;
    half_extents_ = glm::max(half_extents, vec3{1e-4f});
    center_ = center;
    rebuild();
}

void collider::set_sphere(float radius, vec3 center) {
    kind_ = shape_kind::sphere;
    radius_ = std::max(radius, 1e-4f);
    center_ = center;
    rebuild();
}

void collider::set_capsule(float radius, float height, int axis, vec3 center) {
    kind_ = shape_kind::capsule;
    radius_ = std::max(radius, 1e-4f);
    // Keeps the straight part computed in rebuild() from going negative: radius 0.5 with height
    // 0.6 becomes height 1, leaving a straight part of 0.
    height_ = std::max(height, 2 * radius_);
    axis_ = std::clamp(axis, 0, 2);
    center_ = center;
    rebuild();
}

void collider::set_mesh(std::vector<vec3> vertices, std::vector<uint32_t> indices) {
    kind_ = shape_kind::mesh;
    mesh_vertices_ = std::move(vertices);
    mesh_indices_ = std::move(indices);
    // A triangle list only: drop a dangling partial triangle and indices out of range.
    mesh_indices_.resize(mesh_indices_.size() / 3 * 3);
    // One index out of range empties the whole list, and rebuild() then makes neither shape nor
    // object.
    for (auto i : mesh_indices_)
        if (i >= mesh_vertices_.size()) {
            mesh_indices_.clear();
            break;
        }
    center_ = vec3{0};
    rebuild();
}

void collider::set_mesh(const mesh_data& m) { set_mesh(m.positions, m.indices); }

void collider::set_trigger(bool t) {
    if (t == trigger_) return;
    trigger_ = t;
    rebuild();
}

rigid_body* collider::body() const {
    const uint64_t now = owner_game().hierarchy_stamp();
    if (body_cache_at_ != now) {
        // A null result is cached too, so a static collider searches its parents again only after
        // the stamp changes.
        body_cache_ = obj().get_in_parent<rigid_body>();
        body_cache_at_ = now;
    }
    return body_cache_;
}

// Makes the Bullet shape and object anew; a collider in the world is put back with them.
void collider::rebuild() {
    // Remembered before the removal, since the last line needs to know that the collider was in a
    // world.
    physics_world* w = world_;
    if (w) w->remove(this);
    auto& P = *p_;
    // The object points to the shape and a mesh shape points to its triangles, so users go before
    // what they use.
    P.object.reset();
    P.shape.reset();
    P.mesh.reset();
    P.scale = vec3{0};
    switch (kind_) {
        case shape_kind::none:
            break;
        case shape_kind::box: {
            auto box = std::make_unique<btBoxShape>(to_bt(half_extents_));
            // Bullet keeps the margin inside the box; a thin blade needs a thin margin.
            float smallest = std::min({half_extents_.x, half_extents_.y, half_extents_.z});
            // A half extent of 0.02 gives a margin of 0.005; from 0.16 upward the cap of 0.04
            // applies.
            box->setMargin(std::min(0.04f, smallest * 0.25f));
            P.shape = std::move(box);
            break;
        }
        case shape_kind::sphere:
            P.shape = std::make_unique<btSphereShape>(radius_);
            break;
        case shape_kind::capsule: {
            // Bullet takes the distance between the cap centres: height 2 with radius 0.5 gives 1.
            float h = height_ - 2 * radius_;
            if (axis_ == 0)
                P.shape = std::make_unique<btCapsuleShapeX>(radius_, h);
            else if (axis_ == 2)
                P.shape = std::make_unique<btCapsuleShapeZ>(radius_, h);
            else
                P.shape = std::make_unique<btCapsuleShape>(radius_, h);
            break;
        }
        case shape_kind::mesh: {
            if (mesh_indices_.empty()) break;
            P.mesh = std::make_unique<btTriangleMesh>(true, false);
            for (size_t i = 0; i + 2 < mesh_indices_.size(); i += 3)
                P.mesh->addTriangle(to_bt(mesh_vertices_[mesh_indices_[i]]),
                                    to_bt(mesh_vertices_[mesh_indices_[i + 1]]),
                                    to_bt(mesh_vertices_[mesh_indices_[i + 2]]), true);
            P.shape = std::make_unique<btBvhTriangleMeshShape>(P.mesh.get(), true);
            break;
        }
    }
    if (P.shape) {
        if (trigger_) {
            P.object = std::make_unique<btGhostObject>();
            P.object->setCollisionFlags(P.object->getCollisionFlags() |
                                        btCollisionObject::CF_NO_CONTACT_RESPONSE);
        } else {
            P.object = std::make_unique<btCollisionObject>();
        }
        P.object->setCollisionShape(P.shape.get());
        // Lets collider_of() get back from a Bullet object to this collider.
        P.object->setUserPointer(this);
    }
    if (P.object && (w || active_and_enabled())) physics_world::of(owner_game()).add(this);
}

void collider::on_enable() {
    // Without a shape there is no object to add; a later setter adds it through rebuild().
    if (!world_ && p_->object) physics_world::of(owner_game()).add(this);
}

void collider::on_disable() { detach_world(); }

void collider::on_destroy() { detach_world(); }

}  // namespace engine
