// A duellist's model and its animation names. Every change goes over the network ("animate") so
// both clients play it; the rules below keep a death final and keep each client from playing what
// it should not see on its own duellist.
#pragma once

#include <array>
#include <string>

#include "engine/object.h"

namespace engine {
class animator;
}

namespace torvane {

class animation : public engine::behaviour {
  public:
    // [1] the model shown in play, [0] the model shown for the death view.
    std::array<engine::object*, 2> models{nullptr, nullptr};
    engine::animator* anim = nullptr;
    engine::object* fpsknife = nullptr;
    std::string currentanimation = "idle";
    // The clip of the last accepted change (the name may map to another clip).
    std::string lastclip;

    void playanimation(const std::string& val);
    void animate(const std::string& val);
    // Plays a clip on a model's animator here only (the death view).
    void playdirect(engine::object* model, const std::string& clip);

    void awake() override;
    void start() override;
};

}  // namespace torvane
