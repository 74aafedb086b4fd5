/*
 * Finds the look angles, in degrees, at which a thrown knife passes through a target. The solver
 * starts from the straight line of sight, simulates the throw in fixed steps, and turns its miss
 * in the target's plane into the next correction. Nothing is kept between calls.
 */
#include "bot/botaim.h"

#include <cmath>

#include "scenes/knifetemplates.h"

namespace torvane::botaim {

namespace {

constexpr float stepseconds = 0.02f;

engine::quat lookrotation(float pitch, float yaw) {
    return engine::euler(pitch, yaw, 0);
}

}  // namespace

launch fromflight(const knifeflight& f, engine::vec3 eye, float wind) {
    launch l;
    l.eye = eye;
    l.power = f.power;
    l.gravity = f.gravity;
    l.horizontalpower = f.horizontalpower;
    l.horizontaldrag = f.horizontaldrag;
    l.forwarddrag = f.forwarddrag;
    l.wind = wind;
    return l;
}

// Pitch is negative upward: a target one unit ahead and one above gives -45. Yaw is 0 along +z and
// grows toward +x.
void lookat(engine::vec3 eye, engine::vec3 target, float& pitch, float& yaw) {
    engine::vec3 d = target - eye;
    float flat = std::sqrt(d.x * d.x + d.z * d.z);
    yaw = glm::degrees(std::atan2(d.x, d.z));
    pitch = -glm::degrees(std::atan2(d.y, flat));
}

bool fly(const launch& l, float pitch, float yaw, engine::vec3 target, engine::vec3& at, int& steps,
         int maxsteps) {
    engine::quat r = lookrotation(pitch, yaw);
    engine::vec3 p = l.eye + r * l.handoffset;
    engine::vec3 dir = r * engine::vec3{0, 0, 1} * (l.power / 5);
    engine::vec3 side = r * engine::vec3{1, 0, 0} * (l.horizontalpower / 5);
    // The plane across the flight through the target: the horizontal line from the eye to it.
    engine::vec3 across = target - l.eye;
    across.y = 0;
    float length = glm::length(across);
    if (length < 1e-4f) return false;
    across /= length;
    const float goal = glm::dot(target - l.eye, across);
    // Each is the share of the remaining gap closed per step: gravity 20 gives 0.02, so dir.y
    // moves 2% of the way to -1 each step.
    const float fd = engine::clamp01(l.forwarddrag / 1000), g = engine::clamp01(l.gravity / 1000);
    const float hd = engine::clamp01(l.horizontaldrag / 10);
    float before = glm::dot(p - l.eye, across);
    for (int i = 1; i <= maxsteps; ++i) {
        engine::vec3 next = p + dir + side;
        float now = glm::dot(next - l.eye, across);
        if (now >= goal) {
            // Places the crossing within the step: before 9.6, now 10.4 and goal 10 give t = 0.5.
            // Without progress t is 1, which avoids dividing by zero.
            float t = now > before ? (goal - before) / (now - before) : 1.f;
            at = p + (next - p) * t;
            steps = i;
            return true;
        }
        if (now <= before && dir.y < -0.5f) return false;  // falling without getting any closer
        p = next;
        before = now;
        // Velocities are distances per step, so no time factor appears. Wind adds to world x after
        // the drag, whichever way the throw faces.
        dir = {engine::lerp(dir.x, 0.f, fd) + l.wind, engine::lerp(dir.y, -1.f, g),
               engine::lerp(dir.z, 0.f, fd)};
        side = engine::lerp(side, engine::vec3{0}, hd);
    }
    return false;
}

solution solve(const launch& l, engine::vec3 target, int iterations) {
    solution s;
    lookat(l.eye, target, s.pitch, s.yaw);
    engine::vec3 flat = target - l.eye;
    flat.y = 0;
    // The floor keeps the divisions below finite when the target is straight above or below the
    // eye.
    const float distance = std::max(0.5f, glm::length(flat));
    engine::vec3 across = flat / distance;
    engine::vec3 sideways{across.z, 0, -across.x};  // to the right of the line of flight
    for (int i = 0; i < iterations; ++i) {
        engine::vec3 at;
        int steps = 0;
        if (!fly(l, s.pitch, s.yaw, target, at, steps)) {
            s.reaches = false;
            s.pitch -= 5;  // short: throw higher
            if (s.pitch < -89) s.pitch = -89;
            continue;
        }
        s.reaches = true;
        s.flighttime = static_cast<float>(steps) * stepseconds;
        engine::vec3 off = at - target;
        s.miss = glm::length(off);
        if (s.miss < 0.01f) break;
        // Small-angle corrections: a miss of h at distance d is atan(h/d) of look.
        s.pitch += glm::degrees(std::atan2(off.y, distance));
        // A miss of 0.5 to the right at distance 10 turns the yaw left by about 2.9 degrees.
        s.yaw -= glm::degrees(std::atan2(glm::dot(off, sideways), distance));
    }
    s.yaw = engine::wrap_angle(s.yaw);
    return s;
}

}  // namespace torvane::botaim
