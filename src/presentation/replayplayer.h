// Plays the kill-cam: a stand-in duellist and a stand-in knife move through the registered tracks,
// one recorded physics step per rendered frame, under a camera that trails the knife; the victim
// falls ("dead1") on the frame its track reaches the hit. It starts at once, from the throw or
// `leadsteps` before the hit, whichever is earlier (as far as the victim's track goes back): until
// the throw the knife is hidden and the camera waits behind where it will appear. After the hit
// the knife is hidden (as in the duel) and the camera stays, looking at the falling victim. The
// camera never enters either duellist's body (the victim's stand-in as drawn, the thrower upright
// at its recorded pose). The real duellists are hidden by switching their renderers off for the
// replay and shown again when it ends.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "engine/object.h"
#include "engine/routine.h"

namespace engine {
class animator;
class camera;
class mesh_renderer;
}  // namespace engine

namespace torvane {

class replayregister;
struct replaybox;

class replayplayer : public engine::behaviour {
  public:
    // The stand-in duellist now playing and its animator (chosen from `playertransforms`).
    engine::object* playertransform = nullptr;
    engine::animator* playeranimation = nullptr;
    // One stand-in per side, dressed as that side's duellist.
    std::array<engine::object*, 2> playertransforms{nullptr, nullptr};
    engine::object* knifetransform = nullptr;
    // One model per knife template under `knifetransform`; the registered knife's is shown.
    std::vector<engine::object*> knifemodels;
    // Per side, the knife models in the stand-in's hand (one per knife, at most one shown).
    std::array<std::vector<engine::object*>, 2> handknives;
    engine::object* cameratransform = nullptr;
    replayregister* slowmo = nullptr;
    // The two real duellists.
    std::array<engine::object*, 2> players{nullptr, nullptr};

    // The replay shows at least this many steps (1.5 s) before the hit when the tracks hold them.
    static constexpr int leadsteps = 75;
    // How long the last frame stays before the match comes back.
    static constexpr double holdtime = 1.0;
    static constexpr float cameradistance = 0.75f;
    static constexpr float cameraheight = 0.5f;

    // Told when a replay has ended and the match view is back.
    std::function<void()> onfinished;

    // Starts "animate" when a hit is registered, the local match is over and no replay runs.
    bool play();
    bool playing() const { return playing_; }
    // Playback frames shown in the last replay, and the one on which the victim fell (-1: none).
    int framesshown() const { return frames_; }
    int deathframe() const { return deathframe_; }
    // The playback frame on which the knife's track reached the hit (-1: none).
    int hitframe() const { return hitframe_; }

    engine::routine animate();

    void awake() override;

  private:
    void hideplayers();
    void showplayers();
    void finish();
    // The boxes the camera keeps out of this frame: the victim's stand-in and the thrower at `step`.
    void bodies(std::vector<replaybox>& out, int throwerid, long long step) const;

    engine::vec3 previousPosition{0};
    bool playing_ = false;
    int frames_ = 0;
    int deathframe_ = -1;
    int hitframe_ = -1;
    std::vector<engine::ref<engine::mesh_renderer>> hidden_;
};

}  // namespace torvane
