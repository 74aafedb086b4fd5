/*
 * Builds and takes apart rotations for the world's axes and supplies small interpolation and
 * stepping helpers. Angles are degrees at the interface and radians inside, converted through deg.
 * euler and euler_angles must keep the same Y * X * Z order, or angles would not survive a round
 * trip.
 */
#include "engine/math.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {
constexpr float deg = 3.14159265358979323846f / 180.f;
// fmod keeps the sign, so -30 becomes 330. A tiny negative such as -1e-6 rounds to exactly 360
// after the addition, and the last test makes it 0.
float norm360(float a) {
    a = std::fmod(a, 360.f);
    if (a < 0) a += 360.f;
    if (a >= 360.f) a -= 360.f;
    return a;
}
}  // namespace

quat angle_axis(float degrees, vec3 axis) { return glm::angleAxis(degrees * deg, glm::normalize(axis)); }

quat euler(float x, float y, float z) {
    return angle_axis(y, {0, 1, 0}) * angle_axis(x, {1, 0, 0}) * angle_axis(z, {0, 0, 1});
}
quat euler(vec3 d) { return euler(d.x, d.y, d.z); }

vec3 euler_angles(const quat& q) {
    // Decompose R = Ry * Rx * Rz.
    glm::mat3 m = glm::mat3_cast(glm::normalize(q));
    // glm is column-major: m[col][row].
    float sx = -m[2][1];
    // Rounding can push the sine just past 1, where asin gives NaN.
    sx = std::clamp(sx, -1.f, 1.f);
    float x = std::asin(sx);
    float y, z;
    if (std::fabs(sx) < 0.9999f) {
        y = std::atan2(m[2][0], m[2][2]);
        z = std::atan2(m[0][1], m[1][1]);
    } else {
        // Gimbal lock: fold the roll into the yaw.
        y = std::atan2(-m[0][2], m[0][0]);
        z = 0;
    }
    return {norm360(x / deg), norm360(y / deg), norm360(z / deg)};
}

quat look_rotation(vec3 forward, vec3 up) {
    if (glm::length(forward) < 1e-6f) return identity_rotation;
    vec3 f = glm::normalize(forward);
    vec3 r = glm::cross(up, f);
    // With up parallel to forward the cross product vanishes, so +Z stands in for up; if forward
    // lies along Z too, +X becomes the right axis.
    if (glm::length(r) < 1e-6f) r = glm::cross(vec3{0, 0, 1}, f);
    if (glm::length(r) < 1e-6f) r = vec3{1, 0, 0};
    r = glm::normalize(r);
    vec3 u = glm::cross(f, r);
    glm::mat3 m(r, u, f);  // columns: right, up, forward
    return glm::normalize(glm::quat_cast(m));
}

float angle_between(vec3 a, vec3 b) {
    float la = glm::length(a), lb = glm::length(b);
    if (la < 1e-9f || lb < 1e-9f) return 0;
    float c = std::clamp(glm::dot(a, b) / (la * lb), -1.f, 1.f);
    return std::acos(c) / deg;
}

// 270 becomes -90, and -180 becomes 180 because the lower end is excluded.
float wrap_angle(float d) {
    d = std::fmod(d, 360.f);
    if (d > 180.f) d -= 360.f;
    if (d <= -180.f) d += 360.f;
    return d;
}

float clamp01(float v) { return std::clamp(v, 0.f, 1.f); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }
vec3 lerp(vec3 a, vec3 b, float t) { return a + (b - a) * t; }
quat slerp(const quat& a, const quat& b, float t) { return glm::slerp(a, b, t); }
float move_towards(float c, float t, float m) {
    if (std::fabs(t - c) <= m) return t;
    return c + (t > c ? m : -m);
}
vec3 move_towards(vec3 c, vec3 t, float m) {
    vec3 d = t - c;
    float l = glm::length(d);
    // Returning the target itself avoids overshoot, and the second test keeps d / l from dividing
    // by zero.
    if (l <= m || l < 1e-9f) return t;
    return c + d / l * m;
}
float distance(vec3 a, vec3 b) { return glm::length(a - b); }

}  // namespace engine
