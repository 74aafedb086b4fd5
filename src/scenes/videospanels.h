// The menu's two recordings panels (support/videosui): the sharing view after a recorded duel and
// the list behind VIDEOS, on a canvas of their own over the menu.
#pragma once

#include "engine/game.h"

namespace torvane {

class videosui;

// The most recordings the list shows (the newest).
constexpr int videorows = 6;

videosui* buildvideospanels(engine::game& g);

}  // namespace torvane
