// How the bot finds where to look so that a knife reaches a point: it flies the knife in its head
// by the same flight rule the thrower's client uses (launch along the look, a sideways push that
// fades, gravity and drags pulling toward rest values each physics step, the wind along world x)
// and corrects pitch and yaw until the imagined flight passes through the point.
#pragma once

#include "engine/math.h"

namespace torvane {

struct knifeflight;

namespace botaim {

struct launch {
    engine::vec3 eye{0};                          // the look camera's world position
    engine::vec3 handoffset{0.3f, -0.25f, 0.6f};  // where the knife leaves, in the look's frame
    float power = 1, gravity = 1, horizontalpower = 0, horizontaldrag = 0.001f, forwarddrag = 1;
    float wind = 0;  // added to the world x motion every step
};

launch fromflight(const knifeflight& f, engine::vec3 eye, float wind);

struct solution {
    float pitch = 0, yaw = 0;  // degrees: pitch positive looks down, yaw about world up
    float flighttime = 0;      // seconds until the imagined knife is at the point
    float miss = 0;            // how far the imagined knife passes from the point, world units
    bool reaches = false;
};

// The point where the imagined knife passes the vertical plane through `target` across the line
// of flight; `steps` gets the physics steps it took. False when it falls short in `maxsteps`.
bool fly(const launch& l, float pitch, float yaw, engine::vec3 target, engine::vec3& at, int& steps,
         int maxsteps = 600);

// Pitch and yaw that send the knife through `target`, starting from looking straight at it.
solution solve(const launch& l, engine::vec3 target, int iterations = 12);

// The look that straight aim at `target` from `eye` gives (no flight).
void lookat(engine::vec3 eye, engine::vec3 target, float& pitch, float& yaw);

}  // namespace botaim

}  // namespace torvane
