// Where the game's read-only data (catalogues, levels, sprites) lives.
#pragma once

#include <string>

namespace engine {

// The assets folder, first of: the environment variable TORVANE_ASSETS when set; ../share/torvane
// beside the running program when it holds a catalogue (an installed game, /usr/bin/../share/torvane);
// the source tree's assets/ this program was built from. A build tree has no share/torvane beside
// its bin/, so ./run and the tests keep reading the source tree.
std::string assets_dir();

}  // namespace engine
