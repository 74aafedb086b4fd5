// Bullet-side state of colliders; included by the physics server's own .cpp files only.
#pragma once

#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <memory>
#include <vector>

#include "physics/collider.h"

namespace engine {

// Broadphase groups: static geometry meets bodies only, triggers meet bodies only.
enum : int { group_static = 1, group_body = 2, group_trigger = 4 };

inline btVector3 to_bt(vec3 v) { return {v.x, v.y, v.z}; }
inline vec3 to_vec(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
inline btQuaternion to_bt(quat q) { return {q.x, q.y, q.z, q.w}; }
inline btTransform to_bt(vec3 p, quat q) { return btTransform(to_bt(q), to_bt(p)); }

struct collider::impl {
    std::unique_ptr<btTriangleMesh> mesh;
    std::unique_ptr<btCollisionShape> shape;
    std::unique_ptr<btCollisionObject> object;  // a btGhostObject for triggers
    bool in_bullet = false;
    int group = 0;
    // Pose last given to Bullet, to skip unchanged colliders.
    vec3 pos{1e30f};
    quat rot{0, 0, 0, 0};
    vec3 scale{0};
    // Triggers: colliders inside at the end of the last step.
    std::vector<ref<collider>> inside;

    btConvexShape* convex() const {
        return shape && shape->isConvex() ? static_cast<btConvexShape*>(shape.get()) : nullptr;
    }
};

inline collider* collider_of(const btCollisionObject* o) {
    return o ? static_cast<collider*>(o->getUserPointer()) : nullptr;
}

}  // namespace engine
