// The on-screen log panel for testers: every area of the game writes numbered lines into it; the
// last lines stay visible in a panel that, with the developer option (--debug, `device().debug`),
// a five-finger touch or the right mouse button opens and closes. Without it the lines are still
// kept (and echoed by --log) but no gesture or click opens the panel. It survives scene loads; a
// later copy destroys itself.
#pragma once

#include <string>

#include "engine/game.h"
#include "engine/object.h"
#include "ui/elements.h"

namespace torvane {

class log : public engine::behaviour, public engine::singleton<log> {
  public:
    static constexpr int keptparts = 20;  // pieces of the text kept before a new line is added

    engine::ref<engine::ui::text> logtext;  // shows the text
    engine::ref<engine::object> logobject;  // the panel; shown or hidden by the gesture
    bool logopen = false;                   // lets the five-finger gesture work without --debug

    void entermessage(const std::string& newmessage);

    // What the panel's text shows: every line is a line break, its number, "- " and its text.
    const std::string& message() const { return message_; }
    int messagenumber() const { return messagenumber_; }
    // The panel's state; follows `logobject` when the panel exists.
    bool panelopen() const;
    void togglepanel();

    // Writes to the live panel of the current game, if there is one.
    static void post(const std::string& newmessage);

    void awake() override;
    void update() override;

  private:
    std::string message_;
    int messagenumber_ = 1;
    bool panelopen_ = false;
};

}  // namespace torvane
