// The controls card: for the first seconds of a match a newcomer reads how to aim, step and throw,
// in the words of the device in hand (mouse and the player's keys on a desktop, the pad while one is
// in use, drag and buttons on a phone or with the mouse as a finger). It follows a pad plugged in or
// put down while it shows. It waits while the versus screen still covers the HUD, then fades.
#pragma once

#include <string>

#include "engine/input.h"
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

    // The rows' wording for this device (the keys as bound by default).
    static std::string aimwords(bool touch);
    static std::string stepwords(bool touch);
    static std::string throwwords(bool touch);
    // The keys' rows for these bindings.
    static std::string aimwords(const engine::bindings& b);
    static std::string stepwords(const engine::bindings& b);
    static std::string throwwords(const engine::bindings& b);
    // A pad's rows.
    static std::string padaimwords() { return "RIGHT STICK  to aim"; }
    static std::string padstepwords() { return "SHOULDERS  or  LEFT STICK  to step"; }
    static std::string padthrowwords() { return "RIGHT TRIGGER  or  A  to throw"; }

    // Seconds the card has been on screen.
    float shown() const { return shown_; }

    void start() override;
    void update() override;

  private:
    enum class device { none, keys, touch, pad };
    void words();
    bool matchrunning() const;
    device shownfor_ = device::none;
    float shown_ = 0;
    bool fading_ = false;
};

}  // namespace torvane
