// The menu's chests: both chest models in the clearing (a closed one while cooling down or
// counting, an openable one with a glow when ready), a camera rig in front of each for its opening
// view with the effects of the opening, the chest panels of the main screen (countdown, win marks,
// collect buttons), the two opening screens and the cover shown while an advert loads.
#pragma once

#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

class chestmanager;
class menumanager;

// Builds the chests into the menu scene of `g` for `mm`. `mainmenu` is the menu's main screen (the
// chest panels go into it; it is hidden during an opening), `world` the backdrop's root.
chestmanager* buildchests(engine::game& g, menumanager& mm, engine::object* mainmenu, engine::object* world);

}  // namespace torvane
