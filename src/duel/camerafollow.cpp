#include "duel/camerafollow.h"

namespace torvane {

void camerafollow::start() { previousPosition = obj().position(); }

void camerafollow::late_update() {
    engine::object* p = obj().parent();
    if (!p) return;
    engine::vec3 at = p->position();
    engine::vec3 back = previousPosition - at;
    // A parent that did not move leaves no direction: the camera sits straight above it.
    engine::vec3 behind = glm::length(back) > 1e-5f ? glm::normalize(back) * 0.75f : engine::vec3{0};
    obj().set_position(at + behind + engine::vec3{0, 0.5f, 0});
    obj().look_at(at);
    previousPosition = at;
}

}  // namespace torvane
