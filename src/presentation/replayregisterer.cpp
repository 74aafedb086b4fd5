/*
 * Finds what a recording object needs from its surroundings: its animation component, its view id
 * and the shared register.
 */
#include "presentation/replayregisterer.h"

#include "duel/animation.h"
#include "presentation/replayregister.h"
#include "services/network/network_view.h"

namespace torvane {

void replayregisterer::start() {
    if (!animations) animations = obj().get<torvane::animation>();
}

void replayregisterer::disableenable() {
    // Disabling comes first, so a component in both lists ends up enabled.
    for (auto* b : objectsdisable)
        if (b) b->set_enabled(false);
    for (auto* b : objectsenable)
        if (b) b->set_enabled(true);
}

int replayregisterer::viewid() const {
    auto* v = obj().get<services::network_view>();
    return v ? v->view_id() : 0;
}

replayregister* replayregisterer::reg() {
    return replayregister::ins();
}

}  // namespace torvane
