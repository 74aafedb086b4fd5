// The aiming half of `movement`: the body turns about the vertical axis (yaw, unlimited) and the
// look camera about its own x axis (pitch, held in a range around the start pitch). Touch aim
// comes from the HUD's drag panel on phones and tablets, mouse aim from the mouse axes elsewhere;
// neither changes the aim while the duellist walks between positions.
#pragma once

#include "engine/math.h"

namespace engine {
class object;
}

namespace torvane {

class movement;

namespace movementaim {

// Touch aim: `delta` is the drag panel's (pitch change, yaw change) of this frame.
void rotate(movement& m, engine::vec2 delta);
// Mouse aim from the mouse's motion in pixels, through the movement's held cursor: one pixel
// turns 0.25 degrees × 0.9 × the aim factor × `rotationSpeed`, at any frame rate.
void rotate(movement& m);
// Degrees; see the table of cases in the tests. A range around the start pitch is given with a
// negative `from` (look up) and a positive `to` (look down).
float ClampAngle(float angle, float from, float to);

// The objects the aim turns: the duellist's body (the movement's object) and its look camera.
engine::object& body(movement& m);
engine::object* lookcamera(movement& m);
// Pitch and yaw by the given change, with the pitch held inside the movement's limits.
void turn(movement& m, float pitchchange, float yawchange);

}  // namespace movementaim

}  // namespace torvane
