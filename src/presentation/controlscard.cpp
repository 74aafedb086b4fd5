/*
 * Picks the wording for the input device once, in start, and leaves the card invisible. Each
 * update then checks that the match is running, counts the time on screen and finally hands over
 * to a fade tween, which switches the object off when it completes.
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

// A desktop with the mouse acting as a finger counts as touch, so it gets the drag and button
// wording.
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

void controlscard::start() {
    bool touch = touchdevice(owner_game());
    if (aimtext) aimtext->value = aimwords(touch);
    if (steptext) steptext->value = stepwords(touch);
    if (throwtext) throwtext->value = throwwords(touch);
    if (group) group->alpha = 0;
}

// A missing manager, duellist or input counts as not running, whereas a missing connection or
// match screen counts as nothing covering the HUD.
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
    if (fading_ || !group) return;
    if (!matchrunning()) {
        // A match that ended before the card was read takes it away at once.
        if (shown_ > 0) obj().set_active(false);
        return;
    }
    // Zero time shown marks the first running frame, where the alpha of 0 set in start is lifted.
    if (shown_ == 0) group->alpha = 1;
    shown_ += engine::delta_time();
    if (shown_ < showtime) return;
    // Set before the tween starts, so later updates return early and cannot start a second fade.
    fading_ = true;
    engine::ref<engine::object> self(&obj());
    engine::tweens::value(group, 1.f, 0.f, fadetime, [this](float a) {
        group->alpha = a;
    }).on_complete([self] {
        if (self) self->set_active(false);
    });
}

}  // namespace torvane
