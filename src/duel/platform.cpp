/*
 * Moves a platform by an eased ride or an immediate jump.
 */
#include "duel/platform.h"

#include "engine/tween.h"
#include "services/network/network_view.h"

namespace torvane {

void platform::requestownership() {
    if (auto* v = obj().get<services::network_view>()) v->request_ownership();
}

void platform::move(engine::vec3 position) {
    engine::tweens::move(&obj(), position, ridetime).set_ease(engine::ease::in_out_sine);
}

void platform::positionelevator(engine::vec3 position) {
    // A ride still under way would keep moving the platform away from the new place.
    engine::tweens::stop(&obj());
    obj().set_position(position);
}

}  // namespace torvane
