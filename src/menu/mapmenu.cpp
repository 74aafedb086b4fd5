/*
 * Shows the map panel, first hiding the quarry's lock if either the rating or the stored
 * quarryopened key allows it.
 */
#include "menu/mapmenu.h"

#include "data/keys.h"
#include "data/register_.h"

namespace torvane {

void mapmenu::openmapmenu() {
    auto* r = register_::ins();
    const bool open =
        (r && r->rating >= register_::quarryrating) || keys::quarryopened.holds_one(owner_game().store());
    if (quarrylock) quarrylock->set_active(!open);
    obj().set_active(true);
}

}  // namespace torvane
