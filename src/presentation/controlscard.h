// The controls card: for the first seconds of a match a newcomer reads how to aim, step and throw,
// in the words of the device in hand (mouse and keys on a desktop, drag and buttons on a phone or
// with the mouse as a finger). It waits while the versus screen still covers the HUD, then fades.
#pragma once

#include <string>

#include "engine/object.h"
#include "engine/routine.h"

namespace engine::ui {
class canvas_group;
class text;
}  // namespace engine::ui

namespace torvane {

class controlscard : public engine::behaviour {
  public:
    engine::ui::canvas_group* group = nullptr;
    // One text per row: what to do, and how.
    engine::ui::text* aimtext = nullptr;
    engine::ui::text* steptext = nullptr;
    engine::ui::text* throwtext = nullptr;
    // Seconds the card stays readable once the match is under way, and its fade.
    float showtime = 7;
    float fadetime = 0.6f;

    // The rows' wording for this device.
    static std::string aimwords(bool touch);
    static std::string stepwords(bool touch);
    static std::string throwwords(bool touch);

    // Seconds the card has been on screen.
    float shown() const { return shown_; }

    void start() override;
    void update() override;

  private:
    bool matchrunning() const;
    float shown_ = 0;
    bool fading_ = false;
};

}  // namespace torvane
