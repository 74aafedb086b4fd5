// A collision shape on an object. It takes its object's world pose (and scale) at every physics
// step. A collider under a `rigid_body` (on its own object or a parent) belongs to that body;
// one without is part of the static world. Switching the behaviour off takes it out of the world.
#pragma once

#include <memory>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"

namespace engine {

struct mesh_data;
class physics_world;
class rigid_body;

enum class shape_kind { none, box, sphere, capsule, mesh };

class collider : public behaviour {
public:
    collider();
    ~collider() override;

    // Shapes in the object's local units (the object's scale applies on top). `center` offsets the
    // shape from the object's origin.
    void set_box(vec3 half_extents, vec3 center = vec3{0});
    void set_sphere(float radius, vec3 center = vec3{0});
    // `height` is the whole length, caps included, along local axis `axis` (0 x, 1 y, 2 z).
    void set_capsule(float radius, float height, int axis = 1, vec3 center = vec3{0});
    // A static triangle soup (map geometry). Bodies cannot sweep a mesh; they can hit one.
    void set_mesh(std::vector<vec3> vertices, std::vector<uint32_t> indices);
    void set_mesh(const mesh_data& m);

    shape_kind kind() const { return kind_; }
    vec3 center() const { return center_; }
    vec3 half_extents() const { return half_extents_; }
    float radius() const { return radius_; }

    // A trigger reports bodies entering and leaving it and stops nothing.
    void set_trigger(bool t);
    bool is_trigger() const { return trigger_; }

    // The body this collider belongs to, null for static geometry.
    rigid_body* body() const;
    // Whether the collider is in its game's physics world now.
    bool in_world() const { return world_ != nullptr; }

    void on_enable() override;
    void on_disable() override;
    void on_destroy() override;

    struct impl;
    impl& internals() const { return *p_; }

private:
    friend class physics_world;
    void rebuild();
    void detach_world();

    std::unique_ptr<impl> p_;
    physics_world* world_ = nullptr;
    shape_kind kind_ = shape_kind::none;
    vec3 center_{0}, half_extents_{0.5f};
    float radius_ = 0.5f, height_ = 1;
    int axis_ = 1;
    bool trigger_ = false;
    std::vector<vec3> mesh_vertices_;
    std::vector<uint32_t> mesh_indices_;
    // The body found above this collider, for the game's hierarchy stamp it was found at (0:
    // never): a new parent anywhere up the chain, a body added or one torn down makes it stale.
    mutable rigid_body* body_cache_ = nullptr;
    mutable uint64_t body_cache_at_ = 0;
};

}  // namespace engine
