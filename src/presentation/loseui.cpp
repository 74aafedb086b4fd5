#include "presentation/loseui.h"

#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "engine/tween.h"
#include "presentation/replaymanager.h"
#include "ui/elements.h"

namespace torvane {

void loseui::lost() {
    begin();
    if (opened > 1) return;  // one run per match
    if (decidedonclock && subtitle) subtitle->set(clockcaption);
    start_routine("sequence", sequence());
}

bool loseui::slowmoready() const {
    auto* m = replaymanager::ins();
    return m && m->canplaylose();
}

engine::routine loseui::sequence() {
    if (auto* ui = uimanager::ins()) ui->disableknifecamera();
    // After a fall: a short cut through black to the own duellist seen from behind, lying where it
    // fell. On the clock the duellist still stands, and the view stays where it is.
    if (decidedonclock) {
        co_await engine::wait(0.5);
    } else {
        co_await deathview();
    }
    co_await engine::wait(2);
    co_await slidesign();
    co_await engine::wait(2);
    co_await showsubpanel();
    co_await engine::wait(0.5);
    co_await paysteps({.situation = 0, .signedtext = false, .wincounters = false, .goldlimit = false,
                       .validrecord = true});
}

engine::routine loseui::deathview() {
    if (camerafadeblack) {
        camerafadeblack->obj().set_active(true);
        camerafadeblack->set_alpha(0);
        co_await engine::wait_tween(engine::ui::fade(camerafadeblack, 1, 0.1f));
    }
    if (auto* m = manager::ins(); m && m->currentplayer()) m->currentplayer()->tpsdeathlook();
    if (camerafadeblack) {
        co_await engine::wait_tween(engine::ui::fade(camerafadeblack, 0, 0.1f));
        camerafadeblack->obj().set_active(false);
    }
}

}  // namespace torvane
