#include "duel/input.h"

#include "duel/manager.h"
#include "duel/movement.h"
#include "duel/player.h"
#include "duel/rotatepanel.h"
#include "duel/shooting.h"
#include "engine/game.h"

namespace torvane {

void input::start() {
    shooter = obj().get<shooting>();
    mover = obj().get<movement>();
    currentplayer = obj().get<player>();
    if (mover) {
        engine::object* cam = currentplayer ? currentplayer->lookCamera : nullptr;
        mover->startdegree = {cam ? cam->local_euler_angles().x : 0.f, obj().euler_angles().y};
    }
}

// eitherfinished adds the opponent's finish to the tests: update passes false and command passes
// true.
bool input::blocked(bool eitherfinished) const {
    auto* m = manager::ins();
    if (m && m->paused) return true;
    if (!owner_game().focused()) return true;
    if (currentplayer && currentplayer->finished) return true;
    if (eitherfinished && m && m->otherplayer() && m->otherplayer()->finished) return true;
    return false;
}

void input::update() {
    if (blocked(false)) {
        // Paused, in the background or finished: the cursor goes back to the player.
        if (mover) mover->mouse.look(owner_game(), false);
        return;
    }
    using engine::action;
    using engine::pad_button;
    auto& keys = owner_game().input();
    // The mouse's throw comes through the held cursor (mouselook), never a click on a free one.
    const bool padthrow = keys.get_pad_down(pad_button::right_trigger) || keys.get_pad_down(pad_button::a);
    if ((keys.action_down(action::throw_knife, false) || padthrow) && shooter) shooter->shoot();
    if (!mover) return;
    mover->rotate();
    if (mover->mouse.clicked() && shooter) shooter->shoot();
    if (auto* panel = rotatepanel::ins()) mover->rotate(panel->delta);
    // A held key steps again once a walk is over; a pad steps once per push.
    const bool padleft = keys.get_pad_down(pad_button::left_shoulder) || keys.get_pad_down(pad_button::left_stick_left);
    const bool padright =
        keys.get_pad_down(pad_button::right_shoulder) || keys.get_pad_down(pad_button::left_stick_right);
    if (keys.action_held(action::step_left) || padleft)
        mover->move(-1);
    else if (keys.action_held(action::step_right) || padright)
        mover->move(1);
}

// Once disabled, update no longer runs to give the cursor back, so it is released here.
void input::on_disable() {
    if (mover) mover->mouse.release(owner_game());
}

void input::command(const std::string& command) {
    if (blocked(true)) return;
    if (command == "shoot") {
        if (shooter) shooter->shoot();
    } else if (command == "move left") {
        if (mover) mover->move(-1);
    } else if (command == "move right") {
        if (mover) mover->move(1);
    }
}

}  // namespace torvane
