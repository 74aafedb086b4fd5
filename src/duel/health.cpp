/*
 * Applies hits to a health value and shares the result. damage adds a hit, sends the new total to
 * the others and reports the loss at 0 or below, while changehealth takes a received total as it
 * is.
 */
#include "duel/health.h"

#include <cmath>

#include "duel/player.h"
#include "duel/uimanager.h"
#include "services/network/network_view.h"

namespace torvane {

using services::call_target;

void health::awake() {
    view_ = obj().get<services::network_view>();
    if (!view_) return;
    view_->calls.add("changehealth", [this](const services::call_reader& r) {
        float v = r.f(0);
        if (r.ok() && std::isfinite(v)) changehealth(v);
    });
}

void health::damage(float dmg, int type) {
    // Id 0 never counts as a repeat. With id 7, a first hit of -1 takes 3 to 2 and the second is
    // dropped.
    if (lasthitid > 0 && type == lasthitid) return;
    lasthitid = type;
    healthvalue += dmg;
    if (view_) view_->rpc("changehealth", call_target::others, {healthvalue});
    auto* p = obj().get<player>();
    if (healthvalue > 0) {
        if (p) p->start_routine("damaged", p->damaged());
    } else if (p && view_) {
        view_->rpc("lost", call_target::others);
        view_->rpc("turnside", call_target::all);
        p->won();
    }
    if (auto* ui = uimanager::ins()) ui->updatehealth();
}

void health::changehealth(float newhealthvalue) {
    healthvalue = newhealthvalue;
    if (auto* ui = uimanager::ins()) ui->updatehealth();
}

void health::playdeath(float newhealthvalue) {
    changehealth(newhealthvalue);
}

}  // namespace torvane
