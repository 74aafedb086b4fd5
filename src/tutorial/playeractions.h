// The player's actions as the tutorial and the practice range read them: the keys bound to them
// (the settings file's bindings, or the defaults) and the pad's controls the duel reads for the same
// things, so a rebound key or a pad does here what it does in a match.
#pragma once

#include "engine/input.h"

namespace torvane::playeractions {

// A throw this frame: a key bound to throw (the mouse's own throw goes through the held cursor), or
// the pad's A or right trigger.
inline bool throwdown(const engine::input_state& in) {
    using engine::pad_button;
    return in.action_down(engine::action::throw_knife, false) || in.get_pad_down(pad_button::a) ||
           in.get_pad_down(pad_button::right_trigger);
}

// A step asked for this frame: -1 left, 1 right, 0 none; a key bound to a step, or a shoulder or the
// left stick pushed to a side. Left wins when both come at once.
inline int stepdown(const engine::input_state& in) {
    using engine::pad_button;
    if (in.action_down(engine::action::step_left) || in.get_pad_down(pad_button::left_shoulder) ||
        in.get_pad_down(pad_button::left_stick_left))
        return -1;
    if (in.action_down(engine::action::step_right) || in.get_pad_down(pad_button::right_shoulder) ||
        in.get_pad_down(pad_button::left_stick_right))
        return 1;
    return 0;
}

// The back action this frame: its bound keys, or the pad's B or Back.
inline bool backdown(const engine::input_state& in) {
    return in.action_down(engine::action::back);
}

}  // namespace torvane::playeractions
