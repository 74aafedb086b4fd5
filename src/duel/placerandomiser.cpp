/*
 * Handles the "positionplacement" call by storing the position in the movement and putting the
 * body on that position's spot.
 */
#include "duel/placerandomiser.h"

#include "duel/movement.h"
#include "services/network/network_view.h"
#include "support/log.h"

namespace torvane {

void placerandomiser::awake() {
    auto* view = obj().get<services::network_view>();
    if (!view) return;
    view->calls.add("positionplacement", [this](const services::call_reader& r) {
        int v = r.i(0, -1);
        if (r.ok()) positionplacement(v);
    });
}

void placerandomiser::positionplacement(int value) {
    auto* mv = obj().get<movement>();
    // A value outside 0 to 3 is dropped before position or body changes.
    if (!mv || value < 0 || value > 3) return;
    mv->position = value;
    obj().set_position(mv->spot(value));
    log::post("randomizelocationecho rpc from " + obj().name() + " for " + std::to_string(value));
}

}  // namespace torvane
