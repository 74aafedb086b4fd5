#include "presentation/resultui.h"

#include <string>

#include "data/helper.h"
#include "data/keys.h"
#include "data/register_.h"
#include "duel/health.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "engine/game.h"
#include "engine/tween.h"
#include "presentation/replayregister.h"
#include "services/network/network.h"
#include "support/everyplaymanager.h"
#include "ui/elements.h"

namespace torvane {

namespace {

void show(engine::component* c, bool on) {
    if (c) c->obj().set_active(on);
}

// Scale to 1 and fade to alpha 1 together; waits for the fade.
engine::routine popin(engine::ui::canvas_group* g) {
    if (!g) co_return;
    g->obj().set_active(true);
    engine::tweens::scale(&g->obj(), {1, 1, 1}, resultui::poptime);
    co_await engine::wait_tween(engine::ui::fade(g, 1, resultui::poptime));
}

}  // namespace

void resultui::begin() {
    ++opened;
    if (opened == 1) decidedonclock = bothstanding();
}

bool resultui::bothstanding() {
    auto* m = manager::ins();
    if (!m) return false;
    for (player* p : {m->currentplayer(), m->otherplayer()}) {
        auto* h = p ? p->obj().get<health>() : nullptr;
        if (!h || h->healthvalue <= 0) return false;
    }
    return true;
}

bool resultui::killcamready() {
    auto* r = replayregister::ins();
    return r && r->registered;
}

void resultui::showreplaycontrols() {
    // A match decided on the clock has no deciding throw, whatever was recorded before it.
    if (killcambutton) killcambutton->set_active(!decidedonclock && killcamready());
    if (slowmobutton) slowmobutton->set_active(!decidedonclock && slowmoready());
}

void resultui::stoprecording(bool valid) {
    if (auto* e = everyplaymanager::ins()) e->stoprecording(valid);
}

engine::routine resultui::slidesign() {
    if (!sign) co_return;
    sign->obj().set_active(true);
    engine::ui::move_anchored(sign, {0, sign->anchored_position.y}, slidetime);
    co_return;
}

engine::routine resultui::showsubpanel() {
    if (!subpanel) co_return;
    subpanel->obj().set_active(true);
    engine::ui::fade(subpanel, 1, fadetime);
    co_return;
}

engine::routine resultui::shortopening() {
    co_await engine::wait(0.5);
    if (auto* ui = uimanager::ins()) ui->disableknifecamera();
    co_await slidesign();
    co_await engine::wait(1);
    co_await showsubpanel();
    co_await engine::wait(0.5);
}

engine::routine resultui::paysteps(payout p) {
    auto& store = owner_game().store();
    auto* reg = register_::ins();

    // The rating row.
    plusrating = helper::calculaterating(p.situation);
    if (p.signedtext && ratingtext) ratingtext->set("+" + std::to_string(plusrating));
    if (reg) reg->setrating(plusrating);
    if (!p.signedtext) {
        // The rating never goes below 0: a loss that reached 0 is shown as no change.
        int shown = (reg && reg->rating == 0 && plusrating < 0) ? 0 : plusrating;
        if (ratingtext) ratingtext->set(std::to_string(shown));
    }
    if (ratingimage && reg) ratingimage->sprite = helper::getratingsprite(reg->rating);
    if (p.wincounters) {
        helper::increasedailychestlimit();
        helper::increasedailygoldlimit();
        keys::winopenreviewcount.set(store, keys::winopenreviewcount.get(store) + 1);
    }
    co_await popin(rating);
    co_await engine::wait(poptime);

    // The gold row.
    plusgold = helper::calculategold(p.situation);
    engine::ui::text* notice = goldlimitnotice();
    if (p.goldlimit && (helper::dailygoldlimitreached() || helper::remainingsecondstocollectgold() > 0)) {
        show(notice, true);
    } else {
        if (goldtext) goldtext->set(p.signedtext ? "+" + std::to_string(plusgold) : std::to_string(plusgold));
        if (reg) reg->setgold(plusgold);
    }
    co_await popin(gold);
    co_await engine::wait(poptime);

    // The OK control with the replay controls that have something to show, then the end of the
    // match on this client.
    showreplaycontrols();
    co_await popin(ok);
    if (ok) ok->interactable = true;
    if (p.validrecord) stoprecording(true);
    // Also when the connection is gone: the room service then has nothing to leave.
    if (auto* n = services::network::ins()) n->client().leave_room();
    finished = true;
}

}  // namespace torvane
