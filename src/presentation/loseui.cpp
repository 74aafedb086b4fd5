/*
 * Plays the ending of a lost match as one coroutine, in which each co_await holds the next stage
 * back until the previous one is done: death view, sign, sub panel, pay steps.
 */
#include "presentation/loseui.h"

#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "engine/tween.h"
#include "ui/elements.h"

namespace torvane {

void loseui::lost() {
    begin();
    if (opened > 1) return;  // one run per match
    start_routine("sequence", sequence());
}

engine::routine loseui::sequence() {
    if (auto* ui = uimanager::ins()) ui->disableknifecamera();
    // A short cut through black to the own duellist seen from behind, lying where it fell.
    if (camerafadeblack) {
        // Made transparent before the fade begins, so the black grows from nothing.
        camerafadeblack->obj().set_active(true);
        camerafadeblack->set_alpha(0);
        co_await engine::wait_tween(engine::ui::fade(camerafadeblack, 1, 0.1f));
    }
    // The view changes while the black is at full alpha, which hides the jump; without that image
    // it is a hard cut.
    if (auto* m = manager::ins(); m && m->currentplayer()) m->currentplayer()->tpsdeathlook();
    if (camerafadeblack) {
        co_await engine::wait_tween(engine::ui::fade(camerafadeblack, 0, 0.1f));
        camerafadeblack->obj().set_active(false);
    }
    co_await engine::wait(2);
    co_await slidesign();
    co_await engine::wait(2);
    co_await showsubpanel();
    co_await engine::wait(0.5);
    co_await paysteps({.situation = 0, .signedtext = false, .wincounters = false, .goldlimit = false,
                       .validrecord = true});
}

}  // namespace torvane
