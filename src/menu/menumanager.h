// The controller of the menu scene: the player's name, gold and rating display, the play button
// with its knife check, the map choice that starts the search for an opponent, and the cover shown
// while the room service is not connected. One per menu scene.
#pragma once

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "ui/elements.h"

namespace torvane {

class mapmenu;

class menumanager : public engine::behaviour, public engine::singleton<menumanager> {
  public:
    static constexpr int quarrylevel = 2;
    static constexpr int quarryfee = 25;

    engine::ui::text* goldtext = nullptr;
    engine::ui::image* ratingimage = nullptr;
    engine::ui::text* ratingtext = nullptr;
    engine::ui::text* playernametext = nullptr;
    engine::object* connectingscreen = nullptr;
    engine::ui::image* youdontownthisknifeimage = nullptr;
    engine::object* playbutton = nullptr;
    torvane::mapmenu* mapmenu = nullptr;
    engine::object* mapmenuobject = nullptr;

    void updateui();
    void processconnectingscreen();
    void playcheck();
    void play(int chosenlevel);
    void alertyoudontownthisknife();

    void awake() override;
    void start() override;

  private:
    engine::routine alertyoudontownthisknifeloop();
    engine::routine sceneloadedroutine(int index);
};

}  // namespace torvane
