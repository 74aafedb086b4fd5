// Gameplay recording of a duel, from the versus screen to the result screen, when the player has
// switched recording on ("recording" in the local store). A won or lost duel leaves a record worth
// sharing, which the menu offers each time it loads until the next recording ends. It survives
// scene loads; a later copy destroys itself.
#pragma once

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "recording/recording.h"

namespace torvane {

class everyplaymanager : public engine::behaviour, public engine::singleton<everyplaymanager> {
  public:
    bool recording = false;
    bool validrecord = false;
    // The sharing view was offered for the last recording (it is offered once per recording).
    bool sharingoffered = false;

    void startrecording();
    void stoprecording(bool valid);
    void showsharing();
    // The recording service's own view (the menu's second recording control).
    void showeveryplay();

    void awake() override;
    void on_scene_loaded(int index) override;

  private:
    engine::routine sharingroutine();
    bool recordingswitchon() const;
    engine::recording_service& recorder() const;
};

}  // namespace torvane
