// Desktop mouse aim. While the aim is live the game holds the cursor (hidden, relative motion), and
// every pixel of mouse motion turns the aim by the drag panel's degrees per pixel: the turn follows
// the hand, not the frame rate. Escape or the window losing focus hands the cursor back; a free
// cursor only points and clicks (the HUD's buttons) and never turns the aim, and a click on the
// open view takes the cursor again without throwing. Any scene that aims a duellist with the mouse
// keeps one of these and asks it once a frame. A pad's right stick aims at the same time: past its
// dead zone it turns the aim at a rate (degrees per second of game time at full push), so it too
// is free of the frame rate. The key that frees the cursor and the buttons that throw are the
// input's bindings (Escape and the left button by default).
#pragma once

#include "engine/math.h"

namespace engine {
class game;
}

namespace torvane {

class mouselook {
  public:
    // Degrees per pixel before the duellist's aim factor (0.9 × sensitivity), as the drag panel.
    static constexpr float degreesperpixel = 0.25f;
    // Degrees per second at full stick before the aim factor.
    static constexpr float stickdegreespersecond = 90.f;

    // One frame. `live`: the aim may turn now (the match runs, nothing pauses it). Returns the aim
    // change as (pitch change, yaw change) in degrees before the aim factor, zero unless the cursor
    // is held, plus the stick's turn while live. A positive pitch change looks down.
    engine::vec2 look(engine::game& g, bool live);
    // A mouse button bound to the throw went down this frame on the held cursor: a throw, as the
    // space key.
    bool clicked() const { return clicked_; }
    // Frees the cursor for good (the match is over); the next live frame takes it again.
    void release(engine::game& g);
    // The player let the cursor go and has not clicked back into the view yet.
    bool letgo() const { return letgo_; }

  private:
    engine::vec2 mouse(engine::game& g, bool live);
    static bool throwclick(engine::game& g);
    bool letgo_ = false;
    bool clicked_ = false;
    bool holding_ = false;
};

}  // namespace torvane
