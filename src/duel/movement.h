// A duellist's place among the map's four positions and the walks between them. The aiming half
// (the body's yaw and the look camera's pitch) is in duel/movementaim.h and works on the aiming
// fields below; this half only steps, walks and places.
#pragma once

#include <vector>

#include "duel/mouselook.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace torvane {

class player;

class movement : public engine::behaviour {
  public:
    struct movepositions {
        std::vector<engine::vec3> path;
    };

    // ---- walking ----
    int position = 1;
    // Element k is walked from its first to its last point from position k to k + 1.
    std::vector<movepositions> positions;
    // x: the look camera's start pitch, y: the body's base yaw (recorded by `input`).
    engine::vec2 startdegree{0, 0};

    // ---- aiming ----
    float rotationSpeed = 1;
    engine::vec2 verticalRotationLimit{330, 30};
    float sensitivity = 1;
    player* currentplayer = nullptr;
    // The desktop's held cursor; `rotate()` asks it each frame.
    torvane::mouselook mouse;

    void move(float hor);
    void movenow(int newposition);
    engine::routine moveplayer(int newposition);
    std::vector<engine::vec3> findpath(int direction, int newposition) const;
    void positionplacement(int value);
    // The spot of position p: the first point of path 0 for p = 0, else the last point of path p - 1.
    engine::vec3 spot(int p) const;

    void rotate(engine::vec2 delta);
    // Mouse aim (desktop): also keeps the cursor held while the controls are live.
    void rotate();
    static float ClampAngle(float angle, float from, float to);

    void awake() override;
    void start() override;
};

}  // namespace torvane
