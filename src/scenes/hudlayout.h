// The drawn HUD of a duel scene and the panels of its five result screens, laid out on the 1920x1080
// reference canvas. The duel scene's builder calls `buildhudlayout` once its `uimanager`, clock,
// result screens and (on the quarry map) elevator controller exist; the layout binds the HUD's
// state to widgets, wires the on-screen controls and fills in every screen's panels.
#pragma once

#include <string>

#include "engine/game.h"
#include "engine/math.h"

namespace engine::ui {
class button;
}

namespace torvane {

class manager;
class resultui;

// What tells one result screen from another on screen.
struct resultlook {
    std::string title;     // the sign's word
    engine::vec4 accent;   // the sign's colour
    std::string subtitle;  // a line under it
};

void buildhudlayout(engine::game& g, manager& m);

class uimanager;
// The wind of the match under the clock: the magnitude between the wind sign and an arrow that
// points the way the wind blows as this duellist sees it (the duel mirrors it for a negative
// wind). The panel is the wind object itself, hidden at zero scale until the wind arrives. The
// practice range builds the same panel.
void windpanel(engine::game& g, uimanager& u, manager& m, engine::object* hud);

// The names of the HUD's controls (tests and the bot press them through the UI system).
namespace hudnames {
constexpr const char* shoot = "shootbutton";
constexpr const char* moveleft = "moveleftbutton";
constexpr const char* moveright = "moverightbutton";
constexpr const char* elevatordown = "elevatordownbutton";  // followed by the side
constexpr const char* elevatorup = "elevatorupbutton";      // followed by the side
constexpr const char* ok = "okbutton";
constexpr const char* killcam = "killcambutton";    // on the win and lose cards
constexpr const char* slowmo = "slowmobutton";      // on the win and lose cards
}  // namespace hudnames

}  // namespace torvane
