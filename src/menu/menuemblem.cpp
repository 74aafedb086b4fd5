/*
 * Works out which emblems are open, awards new ones and changes the one worn. An emblem is open
 * through its key in the local store or through the profile's flag; checkemblems merges the two
 * into the panel's own islocked, which unlockemblems and selectemblem read. unlockemblems writes
 * only keys, so checkemblems has to run after it before the locks on screen follow. Choosing an
 * open emblem passes from selectemblem to processemblem, which writes the profile, while
 * loademblem goes the other way and draws a given index without saving.
 */
#include "menu/menuemblem.h"

#include <string>

#include "backend/playfabmanager.h"
#include "data/helper.h"
#include "data/keys.h"
#include "data/register_.h"

namespace torvane {

namespace {

void show(engine::ui::image* i, bool on) {
    if (i) i->set_enabled(on);
}

void setsprite(engine::ui::image* i, const engine::sprite& s) {
    if (i) i->sprite = s;
}

}  // namespace

void menuemblem::checkemblems() {
    auto& s = owner_game().store();
    auto* r = register_::ins();
    // Emblem 0 is left out here and in the unlock pass, since selectemblem accepts it whatever its
    // lock says.
    for (size_t i = 1; i < emblems.size(); ++i) {
        // An emblem the account had when its cloud save was loaded stays open even on a device
        // that lacks its key: the profile's flag is only ever cleared, by the load or by a key.
        const bool fromcloud = r && i < r->emblems.size() && !r->emblems[i].islocked;
        const bool locked = !keys::emblem(static_cast<int>(i)).has(s) && !fromcloud;
        emblems[i].islocked = locked;
        if (r && i < r->emblems.size() && !locked) r->emblems[i].islocked = false;
        show(emblems[i].lockedimage, locked);
    }
}

bool menuemblem::unlockemblems() {
    auto& s = owner_game().store();
    auto* r = register_::ins();
    if (!r) return false;
    bool any = false;
    auto unlock = [&](int i) {
        keys::emblem(i).mark(s);
        any = true;
    };
    // A streak counts once it has reached its mark, so a pass that finds it beyond (the menu was
    // not visited at exactly that win) still awards it.
    const int streak = keys::wincount.get(s);
    struct milestone {
        const keys::presence_key* marker;
        bool reached;
        int emblem;
    };
    for (size_t n = 1; n < emblems.size(); ++n) {
        const int i = static_cast<int>(n);
        auto& e = emblems[n];
        if (!e.islocked || keys::emblem(i).holds_one(s)) continue;
        switch (e.unlocktype) {
            case 0:
                if (r->rating >= e.unlockrating) unlock(i);
                break;
            case 1:
                if (const auto* k = r->knife(e.unlockknife); k && k->knifeowned) unlock(i);
                break;
            case 2: {
                // The first locked emblem of this type runs all six tests, and each award goes to
                // the test's own emblem, not to i. With a streak of 12 and no markers set, win5
                // and win10 are marked and emblems 23 and 24 open, while win20 waits. The markers
                // keep later emblems and passes from awarding them again.
                const milestone tests[] = {
                    {&keys::win5, streak >= 5, win5emblem},
                    {&keys::win10, streak >= 10, win10emblem},
                    {&keys::win20, streak >= 20, win20emblem},
                    {&keys::rating1000, r->rating >= 1000, rating1000emblem},
                    {&keys::rating2500, r->rating >= 2500, rating2500emblem},
                    {&keys::allknifes, helper::allknifesowned(), allknifesemblem},
                };
                for (const auto& t : tests) {
                    if (t.marker->has(s) || !t.reached) continue;
                    t.marker->mark(s);
                    unlock(t.emblem);
                }
                break;
            }
            default:
                break;
        }
    }
    return any;
}

void menuemblem::selectemblem(int val) {
    if (!inrange(val)) return;
    auto& s = owner_game().store();
    // The key is asked too, because islocked is only as fresh as the last checkemblems.
    const bool open = val == 0 || keys::emblem(val).has(s) || !emblems[static_cast<size_t>(val)].islocked;
    if (!open) {
        // Ends the wait of an earlier press, which would otherwise hide the new plaque before its
        // two seconds are up.
        stop_routine("showlockedemblem");
        start_routine("showlockedemblem", showlockedemblem(val));
        return;
    }
    selectedemblem = val;
    setsprite(bigemblem, emblems[static_cast<size_t>(val)].image);
    processemblem();
}

void menuemblem::processemblem() {
    auto* r = register_::ins();
    if (!r || !inrange(selectedemblem)) return;
    // The old mark must go before the next line overwrites the index that finds it.
    if (inrange(r->emblem)) show(emblems[static_cast<size_t>(r->emblem)].selectedimage, false);
    r->emblem = selectedemblem;
    playfabmanager::requestsave();
    auto& e = emblems[static_cast<size_t>(selectedemblem)];
    show(e.selectedimage, true);
    setsprite(currentemblem, e.image);
}

void menuemblem::loademblem(int val) {
    // A worn emblem outside the panel's list (a stored index from elsewhere) shows emblem 0.
    if (!inrange(val)) val = 0;
    // With no emblems even the fallback index 0 would be out of bounds.
    if (emblems.empty()) return;
    selectedemblem = val;
    auto& e = emblems[static_cast<size_t>(val)];
    setsprite(bigemblem, e.image);
    // Clears every mark, as the one shown before may not match the profile's index.
    for (auto& other : emblems) show(other.selectedimage, false);
    show(e.selectedimage, true);
    setsprite(currentemblem, e.image);
}

engine::routine menuemblem::showlockedemblem(int val) {
    if (!lockedimage || !inrange(val)) co_return;
    lockedimage->sprite = emblems[static_cast<size_t>(val)].unlockrequirementimage;
    lockedimage->set_enabled(true);
    co_await engine::wait(lockedviewtime);
    lockedimage->set_enabled(false);
}

}  // namespace torvane
