// How a knife's landing answers on the screens of a duel, apart from the rules: on the thrower's
// client a hit holds the knife camera still for a moment (the hit-stop), then shakes it, and
// sparks burst where the knife stuck; a knife that strikes a block leaves splinters of the block's
// colour. All of it runs on the frame time of presentation objects of its own: the game clock, the
// physics and the network messages never see it. The sounds are the knife's own (ids 0 and 1).
#pragma once

#include <string>

#include "engine/object.h"

namespace engine {
class particle_system;
}

namespace torvane::hitfeedback {

// The hit-stop and the shake that follows it.
constexpr float holdseconds = 0.07f;
constexpr float shakeseconds = 0.35f;
constexpr float shakeamplitude = 0.12f;  // world units at the start, falling to 0

// Degrees clockwise from the top of the screen at which `from` lies for a view at `eye` looking
// along `forward`, heights ignored: 0 ahead, 90 right, -90 left, 180 behind.
float hintangle(engine::vec3 eye, engine::vec3 forward, engine::vec3 from);

// The colour a block shows: its renderer's first vertex colour times its material's colour, or
// `fallback` without a renderer.
engine::vec4 colourof(engine::object& block, engine::vec4 fallback);

// A knife of this client hit a duellist at `point`: sparks there, and the hit-stop and shake on
// `camera` (the knife camera, at its rest pose; may be null).
void knifehit(engine::game& g, engine::vec3 point, engine::vec3 facing, engine::object* camera);
// A knife of this client stuck in a block of `colour` at `point`, coming along `direction`.
void splinters(engine::game& g, engine::vec3 point, engine::vec3 direction, engine::vec4 colour);

// On a camera that came to rest: still for `hold` seconds, then shaken about its rest position
// with a strength that falls to nothing over `seconds`.
class camerashake : public engine::behaviour {
  public:
    float hold = holdseconds;
    float seconds = shakeseconds;
    float amplitude = shakeamplitude;

    void kick();
    bool holding() const { return active_ && elapsed_ < hold; }
    bool shaking() const { return active_ && elapsed_ >= hold; }
    engine::vec3 rest() const { return rest_; }
    void late_update() override;

  private:
    engine::vec3 rest_{0};
    float elapsed_ = 0;
    bool active_ = false;
};

// A particle burst frozen at its first frame for the hit-stop, then let go; the object goes when
// its particles have died.
class burst : public engine::behaviour {
  public:
    float hold = 0;
    void update() override;

  private:
    float elapsed_ = 0;
};

// The burst objects by name.
inline constexpr const char* sparksname = "hitsparks";
inline constexpr const char* splintersname = "splinters";

}  // namespace torvane::hitfeedback
