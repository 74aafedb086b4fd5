#include "presentation/winui.h"

#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "presentation/replaymanager.h"
#include "ui/elements.h"
#include "support/soundmanager.h"

namespace torvane {

void winui::won() {
    begin();
    if (opened > 1) return;  // one run per match
    if (decidedonclock && subtitle) subtitle->set(clockcaption);
    start_routine("sequence", sequence());
}

bool winui::slowmoready() const {
    auto* m = replaymanager::ins();
    return m && m->canplaywin();
}

engine::routine winui::sequence() {
    co_await engine::wait(3);
    co_await slidesign();
    // The victory sound on this client only, where the own duellist stands.
    if (auto* s = soundmanager::ins())
        if (auto* m = manager::ins(); m && m->currentplayer()) s->playoffline(m->currentplayer()->obj(), 14);
    co_await engine::wait(2);
    if (auto* ui = uimanager::ins()) ui->disableknifecamera();
    co_await showsubpanel();
    co_await engine::wait(0.5);
    co_await paysteps({.situation = 2, .signedtext = true, .wincounters = true, .goldlimit = true,
                       .validrecord = true});
}

}  // namespace torvane
