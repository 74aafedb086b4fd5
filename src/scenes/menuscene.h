// The menu scene (index 0) and the persistent objects that the first scene brings: the profile,
// the log, the backend client, the recording manager and the connection object with its search
// and versus screen. Later loads of the menu find them and leave them be.
#pragma once

#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

// Registers scene 0 on `g`.
void register_menu_scene(engine::game& g);
// Builds the menu scene into `g` (the persistent objects first, when they are missing).
void buildmenuscene(engine::game& g);
// The persistent objects, each only when the game has none yet.
void buildpersistent(engine::game& g);
// The connection object with its search and versus screen, laid out at 1920x1080.
engine::object* buildconnection(engine::game& g);

}  // namespace torvane
