// The tutorial scene's lessons: looking around, stepping between the three positions and throwing,
// each a panel with a glowing hint that follows the one before; three fallen target signs end it
// on the victory panel, whose button returns to the menu. It writes nothing to the local store and
// changes nothing in the profile.
#pragma once

#include <array>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace engine {
class audio_source;
namespace ui {
class canvas_group;
class image;
class rect_transform;
}  // namespace ui
}  // namespace engine

namespace torvane {

class tutorialcontrol;

class tutorial : public engine::behaviour, public engine::singleton<tutorial> {
  public:
    engine::ui::canvas_group* firstcanvas = nullptr;
    engine::ui::canvas_group* thumbmovebackground = nullptr;
    engine::object* movearea = nullptr;
    engine::ui::canvas_group* movebutton = nullptr;
    engine::ui::canvas_group* shootcanvas = nullptr;
    engine::ui::canvas_group* firsttutorialbox = nullptr;
    engine::ui::canvas_group* secondtutorialbox = nullptr;
    engine::ui::canvas_group* thirdtutorialbox = nullptr;
    engine::ui::canvas_group* victorycanvas = nullptr;
    std::array<engine::ui::image*, 2> moveglowsimage{nullptr, nullptr};
    engine::ui::image* attackglowimage = nullptr;
    engine::ui::rect_transform* sign = nullptr;
    engine::ui::canvas_group* ok = nullptr;
    torvane::tutorialcontrol* tutorialcontrol = nullptr;
    engine::audio_source* ambienceaudio = nullptr;
    // The panel the back key opens: stay, or leave for the menu.
    engine::ui::canvas_group* leavepanel = nullptr;

    int currentcanvas = 1;

    void opensecondcanvas();
    void openthirdcanvas();
    void stopattackglow();
    void finished();
    void gobacktomainmenu();

    // The back key: shows the leave panel, or hides it when it is open; on the victory panel, once
    // its button shows, it leads to the menu as the button does.
    void backkey();
    void closeleavepanel();
    bool leavepanelopen() const;

    // Target signs fallen so far.
    int fallen() const { return counter_; }
    // The end routine has started: the controls are dead.
    bool ended() const { return counter_ >= 3; }

    void awake() override;
    void start() override;
    void update() override;
    void on_destroy() override;

  private:
    engine::routine firstcanvasroutine();
    engine::routine secondcanvasroutine();
    engine::routine thirdcanvasroutine();
    engine::routine tutorialendedroutine();
    void glow(engine::ui::image* i);
    void glow(engine::ui::canvas_group* g);
    void playsound(int id);

    int counter_ = 0;
};

}  // namespace torvane
