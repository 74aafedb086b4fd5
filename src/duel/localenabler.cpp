/*
 * Switches on one list of behaviours and off another, independent list, skipping null entries.
 */
#include "duel/localenabler.h"

namespace torvane {

void localenabler::enable() {
    for (auto* b : enablingobjects)
        if (b) b->set_enabled(true);
}

void localenabler::disable() {
    for (auto* b : disablingobjects)
        if (b) b->set_enabled(false);
}

}  // namespace torvane
