/*
 * Shows three rows of control hints once a match is running, then fades them out and deactivates
 * the object. Every update first refreshes the wording for the device in use, then moves the card
 * from hidden to shown to fading. The time shown doubles as state: zero means the card has not
 * appeared yet.
 */
#include "presentation/controlscard.h"

#include "duel/input.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "engine/game.h"
#include "engine/tween.h"
#include "matchmaking/matchui.h"
#include "matchmaking/networkconnection.h"
#include "ui/elements.h"

namespace torvane {

namespace {

bool touchdevice(engine::game& g) {
    auto p = g.device().platform;
    return p == engine::platform::android || p == engine::platform::ios || g.input().mouse_as_touch;
}

}  // namespace

std::string controlscard::aimwords(bool touch) {
    return touch ? "DRAG  to aim" : "MOUSE  to aim  (ESC frees the cursor)";
}
std::string controlscard::stepwords(bool touch) {
    return touch ? "ARROW BUTTONS  to step" : "A / D  or  LEFT / RIGHT  to step";
}
std::string controlscard::throwwords(bool touch) {
    return touch ? "THROW  to throw" : "SPACE  or  CLICK  to throw";
}

std::string controlscard::aimwords(const engine::bindings& b) {
    return "MOUSE  to aim  (" + b.shown(engine::action::free_cursor) + " frees the cursor)";
}
std::string controlscard::stepwords(const engine::bindings& b) {
    auto d = engine::bindings::defaults();
    // The default wording names both pairs of keys, so it is used only while both step actions are
    // unchanged. Rebinding either one switches the whole row to the bound names.
    if (b.of(engine::action::step_left) == d.of(engine::action::step_left) &&
        b.of(engine::action::step_right) == d.of(engine::action::step_right))
        return stepwords(false);
    return b.shown(engine::action::step_left) + "  /  " + b.shown(engine::action::step_right) + "  to step";
}
std::string controlscard::throwwords(const engine::bindings& b) {
    auto d = engine::bindings::defaults();
    if (b.of(engine::action::throw_knife) == d.of(engine::action::throw_knife)) return throwwords(false);
    return b.shown(engine::action::throw_knife) + "  to throw";
}

void controlscard::words() {
    auto& in = owner_game().input();
    // Touch wins over a pad, and a pad over the keys. `shownfor_` starts as none, so the first
    // call fills the rows.
    device now = touchdevice(owner_game()) ? device::touch : in.pad_in_use() ? device::pad : device::keys;
    if (now == shownfor_) return;
    shownfor_ = now;
    std::string aim, step, thr;
    if (now == device::touch) {
        aim = aimwords(true);
        step = stepwords(true);
        thr = throwwords(true);
    } else if (now == device::pad) {
        aim = padaimwords();
        step = padstepwords();
        thr = padthrowwords();
    } else {
        aim = aimwords(in.bound);
        step = stepwords(in.bound);
        thr = throwwords(in.bound);
    }
    if (aimtext) aimtext->value = aim;
    if (steptext) steptext->value = step;
    if (throwtext) throwtext->value = thr;
}

// Hides the card through its alpha and leaves the object active, so that update() keeps running
// and can reveal it.
void controlscard::start() {
    words();
    if (group) group->alpha = 0;
}

// Needs a current player with an enabled input. Without a connection or its match screen, nothing
// holds the card back.
bool controlscard::matchrunning() const {
    auto* m = manager::ins();
    player* me = m ? m->currentplayer() : nullptr;
    auto* in = me ? me->obj().get<input>() : nullptr;
    if (!in || !in->active_and_enabled()) return false;
    // The versus screen still covers the HUD until both clients are ready.
    auto* c = networkconnection::ins();
    return !(c && c->match && c->match->showing());
}

void controlscard::update() {
    words();
    if (fading_ || !group) return;
    // Before the card has appeared this simply waits; afterwards it means the match is over.
    if (!matchrunning()) {
        // A match that ended before the card was read takes it away at once.
        if (shown_ > 0) obj().set_active(false);
        return;
    }
    if (shown_ == 0) group->alpha = 1;
    shown_ += engine::delta_time();
    // With the default times, the fade starts after 7 seconds and the object is switched off about
    // 0.6 seconds later.
    if (shown_ < showtime) return;
    // Set once and never cleared, so later updates return early and only one fade is started.
    fading_ = true;
    // The completion callback tests this reference, because the object may be gone by the time the
    // fade ends.
    engine::ref<engine::object> self(&obj());
    engine::tweens::value(group, 1.f, 0.f, fadetime, [this](float a) {
        group->alpha = a;
    }).on_complete([self] {
        if (self) self->set_active(false);
    });
}

}  // namespace torvane
