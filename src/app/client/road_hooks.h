// Hooks for the end-to-end tests that drive the shipped program from outside with real input
// (tests/roads/). Each is off unless its environment variable is set:
//   TORVANE_STALL_AFTER_LOAD_MS=N   the frame in which a scene loads takes N ms longer (at most
//                                   5000), as a slow disk or a busy machine makes it: the frame
//                                   after it starts with the longest step the game allows.
//   TORVANE_SCREEN_MAP=FILE         a few times a second FILE is rewritten (atomically) with what
//                                   a person sees where: the scene, the duel's outcome, the rectangle
//                                   of every button a click at its middle would reach, and the
//                                   objects named in TORVANE_SCREEN_MAP_WATCH (a comma list): a UI
//                                   element's rectangle and text, a 3D object's point on the screen.
// Coordinates are window pixels, origin top left.
#pragma once

namespace engine {
class game;
}

namespace app {

void install_road_hooks(engine::game& g);
// With --log: a line when a scene has loaded ("Game; Scene N loaded") and when a match is over
// ("Game; Match over: won", lost, draw, noconnection, disconnected).
void log_progress(engine::game& g);

}  // namespace app
