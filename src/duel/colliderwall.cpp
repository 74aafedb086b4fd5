/*
 * Searches the entering collider's object and its parents for a knife, which then removes itself.
 */
#include "duel/colliderwall.h"

#include "duel/knife.h"
#include "physics/collider.h"

namespace torvane {

void colliderwall::on_trigger_enter(engine::collider& other) {
    if (auto* k = other.obj().get_in_parent<knife>()) k->crashedborder();
}

}  // namespace torvane
