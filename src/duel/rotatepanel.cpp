/*
 * Turns the owning finger's drags into an aim change: pointerdown claims the panel, drag writes
 * delta, late_update zeroes it, and other pointer ids are ignored.
 */
#include "duel/rotatepanel.h"

namespace torvane {

void rotatepanel::awake() { claim_singleton<rotatepanel>(); }

void rotatepanel::pointerdown(int pointerid) {
    if (moving) return;  // a second finger while the first is down
    touchid = pointerid;
    moving = true;
}

void rotatepanel::pointerup(int pointerid) {
    if (!moving || pointerid != touchid) return;
    moving = false;
    firstdelta = true;
}

void rotatepanel::drag(int pointerid, engine::vec2 motion) {
    if (!moving || pointerid != touchid) return;
    if (firstdelta) {
        firstdelta = false;
        return;
    }
    // The axes swap: at 0.25, motion (8, 4) gives pitch -1 and yaw 2.
    delta = engine::vec2{-motion.y, motion.x} * sensitivity;
}

void rotatepanel::late_update() { delta = {0, 0}; }

}  // namespace torvane
