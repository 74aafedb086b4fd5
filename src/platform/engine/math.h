// Vectors, rotations and the conventions of the game's world: Y is up, +Z is forward, +X is right;
// Euler angles are degrees applied Z, then X, then Y (so yaw turns forward toward +X).
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace engine {

using vec2 = glm::vec2;
using vec3 = glm::vec3;
using vec4 = glm::vec4;
using quat = glm::quat;
using mat4 = glm::mat4;

inline const quat identity_rotation{1.f, 0.f, 0.f, 0.f};

quat euler(vec3 degrees);
quat euler(float x, float y, float z);
// The Euler angles of a rotation, each in [0, 360).
vec3 euler_angles(const quat& q);
quat angle_axis(float degrees, vec3 axis);
// The rotation that looks along `forward` with `up` as near to up as it can be.
quat look_rotation(vec3 forward, vec3 up = {0, 1, 0});
// Angle in degrees between two directions, 0..180.
float angle_between(vec3 a, vec3 b);
// A into (-180, 180].
float wrap_angle(float degrees);

float clamp01(float v);
float lerp(float a, float b, float t);
vec3 lerp(vec3 a, vec3 b, float t);
quat slerp(const quat& a, const quat& b, float t);
float move_towards(float current, float target, float max_delta);
vec3 move_towards(vec3 current, vec3 target, float max_delta);
float distance(vec3 a, vec3 b);

}  // namespace engine
