// How this client shows a duellist: its own one through the look camera, with first-person arms
// holding the knife and no body in the way; the other one as a whole figure holding its knife.
// Which one is this client's is known from the match manager's first frame on; until then
// nothing of either is shown through a camera.
#pragma once

#include "engine/object.h"

namespace engine {
class camera;
class audio_listener;
}

namespace torvane {

class duellistview : public engine::behaviour {
  public:
    engine::object* body = nullptr;          // the third-person figure, in the play model
    engine::object* arms = nullptr;          // the first-person figure, on the look camera
    engine::object* playmodel = nullptr;     // the model in play (hidden for the death view)
    engine::object* fpsknife = nullptr;      // the knife in the hand as the duel sees it
    engine::object* fpsknifeview = nullptr;  // what is drawn of it, in the arms' hand
    engine::camera* camera = nullptr;        // the look camera's view
    engine::audio_listener* ears = nullptr;  // the scene is heard from the own look camera

    // 1 this client's duellist, 0 the other, -1 not yet known.
    int local() const { return local_; }

    void update() override;
    void late_update() override;

  private:
    void decide(bool own);
    int local_ = -1;
};

}  // namespace torvane
