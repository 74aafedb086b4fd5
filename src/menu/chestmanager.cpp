/*
 * Runs the menu's two gold chests from one loop: once a second the stored times are read again and
 * the chests, buttons and countdowns are set to match. A press checks readiness again, then a
 * routine takes the chest, pays the gold and only afterwards plays the camera, lid and effects.
 * While an opening's flag is set, the refresh leaves that chest and its button alone; closing the
 * screen clears the flag and hands the chest back. Both openings share one on-screen gold counter,
 * kept apart from the gold in the profile.
 */
#include "menu/chestmanager.h"

#include <cmath>

#include "anim/animator.h"
#include "backend/playfabmanager.h"
#include "data/helper.h"
#include "data/keys.h"
#include "data/register_.h"
#include "menu/adsmanager.h"
#include "menu/gametimer.h"
#include "menu/menumanager.h"
#include "menu/pushnotification.h"
#include "render/components.h"
#include "support/soundmanager.h"

namespace torvane {

namespace {

// Links to scene objects may be unset: this helper and the two below skip a null, so a menu
// lacking some part still runs.
void show(engine::object* o, bool on) {
    if (o) o->set_active(on);
}

void settext(engine::ui::text* t, const std::string& s) {
    if (t) t->set(s);
}

void showtext(engine::ui::text* t, bool on) {
    if (t) t->obj().set_active(on);
}

// Shows an effect's object and starts it from the beginning.
void playeffect(engine::object* o) {
    if (!o) return;
    o->set_active(true);
    if (auto* p = o->get<engine::particle_system>()) p->play();
}

// The lid back in its first pose.
void closelid(engine::object* chest) {
    auto* a = chest ? chest->get<engine::animator>() : nullptr;
    if (!a) return;
    // The order matters: the rewound clip has to be sampled to put the first pose on the chest
    // before the animation is stopped.
    a->play("open");
    a->rewind();
    a->sample();
    a->stop();
}

// False as well when there is no gametimer, so after a true answer a caller may use
// `gametimer::ins()` without its own null check.
bool clockknown() {
    auto* t = gametimer::ins();
    return t && t->timeknown();
}

int purse() {
    auto* r = register_::ins();
    return r ? r->gold : 0;
}

// Into the profile at once with a save asked; the menu's purse counts up over `seconds`.
void paygold(int amount, float seconds) {
    if (auto* m = menumanager::ins()) {
        m->increasegoldwithanim(amount, seconds);
    } else if (auto* r = register_::ins()) {
        r->setgold(amount);  // a change, not a value
        playfabmanager::requestsave();
    }
}

// Local positions used by both chest cameras: x and y stay the same and z moves forward by about
// 0.585.
constexpr engine::vec3 camerastart{0, 0.737f, -2.699653f}, cameraend{0, 0.737f, -2.115f};

}  // namespace

// Hours and minutes are rounded down, then minutes are raised to at least 1: 210 seconds gives
// 0:03 and 3599 gives 0:59, while 3600 gives 1:01 and 0 gives 0:01.
std::string chestmanager::countdowntext(int seconds) {
    const float s = static_cast<float>(seconds);
    const int hours = std::clamp(static_cast<int>(std::floor(s / 3600.f)), 0, 24);
    const int minutes = std::clamp(static_cast<int>(std::floor(std::fmod(s / 60.f, 60.f))), 1, 60);
    return std::to_string(hours) + ":" + (minutes < 10 ? "0" : "") + std::to_string(minutes);
}

void chestmanager::start() {
    start_routine("processtime", processtime());
}

engine::routine chestmanager::processtime() {
    for (;;) {
        // Comes before the wait, so the displays are set on the routine's first pass and not a
        // second later.
        refresh();
        co_await engine::wait(1);
    }
}

void chestmanager::refresh() {
    processfreechest();
    processbattlechest();
}

void chestmanager::processfreechest() {
    auto* t = gametimer::ins();
    if (!clockknown()) {
        settext(freetimer, waitingtext);
        if (freeopened && !freeopening_) freewaiting();
        return;
    }
    // From the stored ready time as it is now: a cloud load may have moved it either way.
    t->recompute();
    settext(freetimer, countdowntext(t->curtime));
    // An opening under way (or its screen still up) keeps its chest until it is closed.
    if (!freeopening_) {
        // `freeopened` remembers which state is on display, so the objects are switched on a
        // change and not every second. A curtime of 0 with the flag false turns the chest ready; a
        // curtime of 90 with the flag true sends it back to cooling down.
        if (t->curtime == 0 && !freeopened) {
            freeopened = true;
            freeready();
        } else if (t->curtime > 0 && freeopened) {
            freewaiting();
        }
    }
    schedulereminders();
}

void chestmanager::freeready() {
    show(freevisiblechest, true);
    show(freeinvisiblechest, false);
    show(freecollectbutton, true);
    showtext(freetimer, false);
}

void chestmanager::freewaiting() {
    freeopened = false;
    show(freevisiblechest, false);
    show(freeinvisiblechest, true);
    show(freecollectbutton, false);
    showtext(freetimer, true);
}

void chestmanager::processbattlechest() {
    if (!clockknown()) {
        // Neither the day's end nor the count can be judged on a clock that may be hours behind.
        show(combatcollectbutton, false);
        showprogress(false);
        showtext(chesttimeravailabletext, true);
        showtext(chesttimer, true);
        settext(chesttimer, waitingtext);
        return;
    }
    // Five wins with r below zero is the only state that pays. With r at 3600 the countdown shows
    // whether or not the wins are reached. An r of exactly 0 matches none of the display branches,
    // so the texts stay as they were for that pass.
    const int r = helper::remainingsecondstocollectchest();
    const bool reached = helper::dailychestlimitreached();
    // Not ready (any more): no collect button and the closed chest, unless an opening has it.
    if (!(reached && r < 0) && !combatopening_) {
        show(combatcollectbutton, false);
        show(combatvisiblechest, false);
        show(combatinvisiblechest, true);
    }
    if (!reached && r < 0) {
        showbar();
    } else if (reached && r < 0) {
        if (!combatopening_) showcollectbutton();
    } else if (r > 0) {
        showtimer();
        settext(chesttimer, countdowntext(r));
    }
}

void chestmanager::showbar() {
    const int count = keys::dailychestlimitcount.get(owner_game().store());
    showprogress(true);
    // A count of 3 lights images 0, 1 and 2 and turns off 3 and 4.
    for (int k = 0; k < 5; ++k)
        if (combatprogress[k]) combatprogress[k]->set_enabled(k < count);
    showtext(chesttimeravailabletext, false);
    showtext(chesttimer, false);
    showtext(combatwins, true);
    if (combatprogressbackground) combatprogressbackground->obj().set_active(true);
    settext(combatwins, std::to_string(count) + "/5 Wins");
}

void chestmanager::showcollectbutton() {
    combatready();
    showtext(chesttimeravailabletext, false);
    showtext(chesttimer, false);
}

void chestmanager::combatready() {
    show(combatvisiblechest, true);
    show(combatinvisiblechest, false);
    show(combatcollectbutton, true);
    showprogress(false);
}

void chestmanager::showtimer() {
    showprogress(false);
    showtext(chesttimeravailabletext, true);
    showtext(chesttimer, true);
}

void chestmanager::showprogress(bool on) {
    // The images share a parent, so the whole bar is switched through the parent of the first one;
    // without that image nothing happens.
    if (combatprogress[0]) {
        if (auto* group = combatprogress[0]->obj().parent()) group->set_active(on);
    }
}

// ---- the free chest ----

void chestmanager::freeopenchest() {
    // Judged on the ready time as it is now, so no advert is asked for a chest that cannot pay.
    processfreechest();
    if (!freeopened || freeopening_ || !clockknown()) return;
    // Only asks for the advert. The chest's state is untouched here, so an advert that is not
    // finished leaves it ready for another press.
    if (auto* a = adsmanager::ins()) a->showad();
}

void chestmanager::startfreeopenchestroutine() {
    start_routine("freeopenchestroutine", freeopenchestroutine());
}

engine::routine chestmanager::freeopenchestroutine() {
    auto* t = gametimer::ins();
    // Time has passed since the press that asked for the advert, so the cool-down is worked out
    // again before the check below relies on it.
    if (t) t->recompute();
    // Only a ready chest, once: a second advert answer or a press after the opening finds it taken.
    if (!freeopened || freeopening_ || !t || !t->timeknown() || t->curtime != 0) co_return;
    freeopening_ = true;
    show(freecollectbutton, false);
    show(freemenu, true);
    show(freeokobject, false);
    show(freevalueobject, false);
    // Read before the payment: `countgold` later adds the value to this number, and a purse read
    // after paying would count it twice.
    const int before = purse();
    settext(freegoldtext, std::to_string(before));
    if (freecamera) freecamera->set_local_position(camerastart);
    show(mainmenu, false);
    const int value = owner_game().random().range(freemin, freemax + 1);
    // Restarting the cool-down before the first wait makes curtime positive, so another start of
    // this routine fails the check above even once the screen is closed.
    t->updatetime();
    // Paid now, with the cool-down: leaving the menu or a killed process must not lose it.
    paygold(value, 0.5f);
    if (auto* p = pushnotification::ins()) p->sendpush();
    settext(freevaluetext, std::to_string(value));
    show(freecamera, true);
    playeffect(freelineparticle);
    co_await engine::wait(0.5);
    co_await openingsteps(freecamera, freeflameparticle, freevisiblechest, freechestlight);
    countgold(before, value, 0.5f);
    show(freeokobject, true);
    show(freevalueobject, true);
    show(freecollectbutton, false);
    // Must be shown here: `freeclose` clears `freeopened`, so the next refresh sees no change to
    // make and does not call `freewaiting` for this chest.
    showtext(freetimer, true);
}

// Takes two seconds in all. The camera's one-second move ends as the lid starts to open (0.6 +
// 0.4), and with the half second the callers wait first, OK appears after about 2.5 seconds.
engine::routine chestmanager::openingsteps(engine::object* camera, engine::object* flame,
                                           engine::object* chest, engine::object* light) {
    if (camera) engine::tweens::move_local(camera, cameraend, 1);
    co_await engine::wait(0.6);
    playeffect(flame);
    co_await engine::wait(0.4);
    if (auto* a = chest ? chest->get<engine::animator>() : nullptr) a->play("open");
    co_await engine::wait(0.5);
    playeffect(light);
    co_await engine::wait(0.25);
    if (auto* s = soundmanager::ins()) s->play(opensound);
    co_await engine::wait(0.25);
}

void chestmanager::freeclose() {
    // Stops pending steps, which could otherwise show objects again after the screen has closed.
    // The name must match the one given to `start_routine`.
    stop_routine("freeopenchestroutine");
    freeopened = false;
    freeopening_ = false;
    show(freecamera, false);
    closelid(freevisiblechest);
    show(freelineparticle, false);
    show(freeflameparticle, false);
    show(freechestlight, false);
    show(freemenu, false);
    show(freevisiblechest, false);
    show(freeinvisiblechest, true);
    show(mainmenu, true);
}

// ---- the combat chest ----

void chestmanager::combatopenchest() {
    if (combatopening_ || !clockknown()) return;
    // The same test that shows the collect button, made again because the stored values may have
    // changed since the last refresh.
    if (!helper::dailychestlimitreached() || helper::remainingsecondstocollectchest() >= 0) return;
    start_routine("combatopenchestroutine", combatopenchestroutine());
}

engine::routine chestmanager::combatopenchestroutine() {
    // Set before the count is reset below: the refresh keeps running during the opening and would
    // otherwise swap in the closed chest once this one no longer counts as ready.
    combatopening_ = true;
    bonus_ = bonus::none;
    show(combatcollectbutton, false);
    show(combatmenu, true);
    show(combatokobject, false);
    show(combatvalueobject, false);
    const int before = purse();
    settext(combatgoldtext, std::to_string(before));
    if (combatcamera) combatcamera->set_local_position(camerastart);
    show(mainmenu, false);
    combatchestvalue = owner_game().random().range(combatmin, combatmax + 1);
    // The reset, the next day's time and the payment all run before the first `co_await`, so no
    // other routine sees a chest that is paid but still ready.
    helper::resetdailychestlimit();
    keys::chestdaytimer.set(owner_game().store(), helper::nextday(helper::today()));
    paygold(combatchestvalue, 1);
    if (auto* p = pushnotification::ins()) p->sendpushfordailycombatchest();
    settext(combatvaluetext, std::to_string(combatchestvalue));
    show(combatcamera, true);
    playeffect(combatlineparticle);
    co_await engine::wait(0.5);
    co_await openingsteps(combatcamera, combatflameparticle, combatvisiblechest, combatchestlight);
    countgold(before, combatchestvalue, 1);
    show(combatokobject, true);
    show(combatvalueobject, true);
    show(combatcollectbutton, false);
    opencombatchestvideobutton();
    showprogress(false);
    for (auto* p : combatprogress)
        if (p) p->set_enabled(false);
}

void chestmanager::opencombatchestvideobutton() {
    settext(combatchestamount, std::to_string((combatchestvalue + 1) / 2));
    show(combatwatchvideobutton, true);
    bonus_ = bonus::offered;
}

void chestmanager::combatchestvideopressed() {
    if (bonus_ != bonus::offered) return;
    // Leaving `offered` before the advert is requested makes a second press do nothing.
    bonus_ = bonus::asked;
    show(combatwatchvideobutton, false);
    if (auto* a = adsmanager::ins()) a->showadforcombatchest();
}

void chestmanager::combatchestvideowatched() {
    // Pays only for a bonus that was asked for. `combatclose` sets the state to none, so an answer
    // after the screen is closed adds nothing, and `done` stops a second one.
    if (bonus_ != bonus::asked) return;
    bonus_ = bonus::done;
    const int extra = (combatchestvalue + 1) / 2;  // the half, rounded up
    settext(combatvaluetext, std::to_string(combatchestvalue + extra));
    if (auto* s = soundmanager::ins()) s->play(opensound);
    // The purse is read before `paygold` adds the extra; the other way round the counter would
    // start too high. For a chest of 201 the extra is 101 and the value text reads 302.
    countgold(purse(), extra, 1);
    paygold(extra, 1);
}

void chestmanager::combatclose() {
    stop_routine("combatopenchestroutine");
    combatopening_ = false;
    bonus_ = bonus::none;
    show(combatmenu, false);
    show(combatcamera, false);
    closelid(combatvisiblechest);
    show(combatlineparticle, false);
    show(combatflameparticle, false);
    show(combatchestlight, false);
    show(combatwatchvideobutton, false);
    show(combatvisiblechest, false);
    show(combatinvisiblechest, true);
    show(mainmenu, true);
}

bool chestmanager::backkey() {
    if (freemenu && freemenu->active_self()) {
        // The routine hides OK at its start and shows it at its end, so the back key cannot cut an
        // opening short.
        if (freeokobject && freeokobject->active_self()) freeclose();
        return true;
    }
    if (combatmenu && combatmenu->active_self()) {
        if (combatokobject && combatokobject->active_self()) combatclose();
        return true;
    }
    return false;
}

// ---- displays ----

void chestmanager::countgold(int from, int amount, float seconds) {
    goldincreasevalue = from;
    increasegoldui();
    auto& tw = owner_game().tweens();
    // One counter serves both chests and the bonus, so a count still running is stopped before it
    // can write over the new one.
    tw.stop(&obj());
    tw.add_for_object(&obj(), seconds, static_cast<float>(amount), [this, from, amount](float e) {
        // Works from the fixed start, not the last shown number, so rounding does not add up: from
        // 100 with amount 35, e = 0.5 shows 118 and e = 1 shows 135.
        goldincreasevalue = from + static_cast<int>(std::lround(static_cast<float>(amount) * e));
        increasegoldui();
    });
}

void chestmanager::increasegoldui() {
    settext(freegoldtext, std::to_string(goldincreasevalue));
    settext(combatgoldtext, std::to_string(goldincreasevalue));
}

void chestmanager::schedulereminders() {
    // Once per menu, on a trusted clock: reminders of a chest that is cooling down survive a restart
    // of the game this way.
    if (remindersset_) return;
    auto* p = pushnotification::ins();
    if (!p) return;
    // Set only once the notification object exists; until then each refresh tries again.
    remindersset_ = true;
    if (auto* t = gametimer::ins(); t && t->curtime > 0) p->sendpush();
    if (helper::remainingsecondstocollectchest() > 0) p->sendpushfordailycombatchest();
}

}  // namespace torvane
