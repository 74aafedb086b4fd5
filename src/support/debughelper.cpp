/*
 * Test commands that act through the rating register and the helper, or write straight to the
 * local store. The timer commands imitate passing time by moving a stored time back, leaving the
 * clock alone.
 */
#include "support/debughelper.h"

#include "data/helper.h"
#include "data/keys.h"
#include "data/register_.h"
#include "engine/game.h"

namespace torvane {

void debughelper::increaserating() {
    if (auto* r = register_::ins()) r->setrating(50);
}

void debughelper::increasecombatchest() {
    helper::increasedailychestlimit();
}

void debughelper::increasegoldlimit() {
    helper::increasedailygoldlimit();
}

void debughelper::increasegoldlimittimer() {
    auto& s = owner_game().store();
    // Each press takes off one more day length, so two presses move the time back two days.
    keys::golddaytimer.set(s, keys::golddaytimer.get(s) - helper::daylength);
}

// The combat chest's day ends one day earlier.
void debughelper::increasechestlimittimer() {
    auto& s = owner_game().store();
    keys::chestdaytimer.set(s, keys::chestdaytimer.get(s) - helper::daylength);
}

// The free chest is ready one day earlier.
void debughelper::nextday() {
    auto& s = owner_game().store();
    keys::curtime.set(s, keys::curtime.get(s) - helper::daylength);
}

void debughelper::resetchests() {
    auto& s = owner_game().store();
    keys::dailychestlimitcount.set(s, 0);
    keys::curtime.set(s, 0);
}

void debughelper::resetall() {
    auto& s = owner_game().store();
    s.delete_all();
    // This has to follow delete_all, which would otherwise wipe the value again.
    keys::curtime.set(s, 60);
}

}  // namespace torvane
