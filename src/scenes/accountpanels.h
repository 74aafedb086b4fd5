// The menu's account panels: the first-run choice between a social sign-in and a guest, the cover
// while a login runs, the name entry with its dark backdrop, the social sign-in panel and the
// ranking panel with its two lists; and the button that opens the ranking.
#pragma once

#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

class menumanager;

// Builds the panels on a canvas of their own above the menu's and links them to `mm`.
void buildaccountpanels(engine::game& g, menumanager* mm);
void buildrankingbutton(engine::game& g, engine::object* parent, menumanager* mm);

}  // namespace torvane
