/*
 * Copies names and emblems from the profile and switches off the circles of lost health. All of it
 * happens once in start, so later changes in health do not reach the panel.
 */
#include "presentation/menuhealthui.h"

#include <cmath>

#include "data/register_.h"
#include "duel/health.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "ui/elements.h"

namespace torvane {

namespace {

// An index outside the list gives an empty sprite, on which start keeps the image's present one.
engine::sprite emblemsprite(const register_& r, int emblem) {
    if (emblem < 0 || emblem >= static_cast<int>(r.emblems.size())) return {};
    return r.emblems[static_cast<size_t>(emblem)].emblemsprite;
}

// Health rounded up; a missing duellist shows full health.
int heldpoints(player* p) {
    // Rounding up keeps a circle for any remainder: 0.5 counts as 1, 2.1 as 3.
    auto* h = p ? p->obj().get<health>() : nullptr;
    return h ? static_cast<int>(std::ceil(h->healthvalue)) : 3;
}

// Circles are never switched on here: with 2 held of three, index 2 goes off and the others stay
// as they were.
void showpoints(const std::vector<engine::ui::image*>& circles, int held) {
    for (size_t i = 0; i < circles.size(); ++i)
        if (circles[i] && static_cast<int>(i) >= held) circles[i]->obj().set_active(false);
}

}  // namespace

void menuhealthui::start() {
    if (auto* r = register_::ins()) {
        if (playername) playername->set(r->name);
        if (opponentname) opponentname->set(r->opponentname);
        if (playeremblem)
            if (auto s = emblemsprite(*r, r->emblem); !s.empty()) playeremblem->sprite = s;
        if (opponentemblem)
            if (auto s = emblemsprite(*r, r->opponentemblem); !s.empty()) opponentemblem->sprite = s;
    }
    auto* m = manager::ins();
    showpoints(playerhealthcircles, heldpoints(m ? m->currentplayer() : nullptr));
    showpoints(enemyhealthcircles, heldpoints(m ? m->otherplayer() : nullptr));
}

}  // namespace torvane
