#include "duel/movementaim.h"

#include <algorithm>

#include "duel/manager.h"
#include "duel/movement.h"
#include "duel/player.h"
#include "engine/game.h"

namespace torvane::movementaim {

namespace {

bool walking() {
    auto* m = manager::ins();
    return m && m->moving;
}

// The drag panel aims on a phone and wherever the mouse acts as a finger (touch emulation on the
// desktop); the mouse aims everywhere else. Never both: one hand, one turn.
bool touchaim(engine::game& g) {
    auto p = g.device().platform;
    return p == engine::platform::android || p == engine::platform::ios || g.input().mouse_as_touch;
}

// The lower bound is tested first: a value under it becomes it, else one over the upper bound
// becomes that.
float clampfirstlow(float v, float lo, float hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

}  // namespace

engine::object& body(movement& m) { return m.obj(); }

engine::object* lookcamera(movement& m) {
    // currentplayer is filled in by the movement's start; before that the component is looked up.
    player* p = m.currentplayer ? m.currentplayer : m.obj().get<player>();
    return p ? p->lookCamera : nullptr;
}

float ClampAngle(float angle, float from, float to) {
    // One turn of overflow is folded back, so -10 becomes 350. With from -30 and to 30, angles
    // under 180 are held to 0..30 (50 gives 30) and the rest to 330..360 (300 gives 330).
    if (angle > 360) angle -= 360;
    if (angle < 0) angle += 360;
    if (to < 180) {
        if (angle < 180) return clampfirstlow(angle, 0, to);
        return clampfirstlow(angle, from + 360, 360);
    }
    return clampfirstlow(angle, from, to);
}

void turn(movement& m, float pitchchange, float yawchange) {
    if (engine::object* cam = lookcamera(m)) {
        float p = ClampAngle(cam->local_euler_angles().x + pitchchange, m.startdegree.x + m.verticalRotationLimit.x,
                             m.startdegree.x + m.verticalRotationLimit.y);
        cam->set_local_euler_angles({p, 0, 0});
    }
    engine::object& b = body(m);
    b.set_euler_angles({0, b.euler_angles().y + yawchange, 0});
}

void rotate(movement& m, engine::vec2 delta) {
    if (!touchaim(m.owner_game()) || walking()) return;
    float k = m.sensitivity * 0.9f;
    engine::vec2 d = delta * k;
    turn(m, d.x, d.y);
}

void rotate(movement& m) {
    if (touchaim(m.owner_game())) return;
    // The cursor stays held during a walk; only the turn waits.
    engine::vec2 v = m.mouse.look(m.owner_game(), true) * (m.rotationSpeed * 0.9f * m.sensitivity);
    if (walking()) return;
    turn(m, v.x, v.y);
}

}  // namespace torvane::movementaim
