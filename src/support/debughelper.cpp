/*
 * Each command checks the developer option first, then changes progress through the helper or
 * register_ objects or by writing keys straight into the game's local store.
 */
#include "support/debughelper.h"

#include "data/helper.h"
#include "data/keys.h"
#include "data/register_.h"
#include "engine/game.h"

namespace torvane {

bool debughelper::allowed() const {
    return owner_game().device().debug;
}

// Does nothing when no register_ instance exists.
void debughelper::increaserating() {
    if (!allowed()) return;
    if (auto* r = register_::ins()) r->setrating(50);
}

void debughelper::increasecombatchest() {
    if (!allowed()) return;
    helper::increasedailychestlimit();
}

void debughelper::increasegoldlimit() {
    if (!allowed()) return;
    helper::increasedailygoldlimit();
}

// Moves the stored gold day time back by one day length; presses add up, so three take off three
// days.
void debughelper::increasegoldlimittimer() {
    if (!allowed()) return;
    auto& s = owner_game().store();
    keys::golddaytimer.set(s, keys::golddaytimer.get(s) - helper::daylength);
}

// The combat chest's day ends one day earlier.
void debughelper::increasechestlimittimer() {
    if (!allowed()) return;
    auto& s = owner_game().store();
    keys::chestdaytimer.set(s, keys::chestdaytimer.get(s) - helper::daylength);
}

// The free chest is ready one day earlier.
void debughelper::nextday() {
    if (!allowed()) return;
    auto& s = owner_game().store();
    keys::curtime.set(s, keys::curtime.get(s) - helper::daylength);
}

// Leaves the chest and gold day timers as they are.
void debughelper::resetchests() {
    if (!allowed()) return;
    auto& s = owner_game().store();
    keys::dailychestlimitcount.set(s, 0);
    keys::curtime.set(s, 0);
}

void debughelper::resetall() {
    if (!allowed()) return;
    auto& s = owner_game().store();
    s.delete_all();
    // Must follow the wipe, which would otherwise erase this value too.
    keys::curtime.set(s, 60);
}

}  // namespace torvane
