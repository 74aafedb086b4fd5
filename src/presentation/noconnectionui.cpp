/*
 * Runs the ending of a lost connection: stops the recording, waits for the short opening, then
 * pays with situation 0 and no valid record.
 */
#include "presentation/noconnectionui.h"

namespace torvane {

void noconnectionui::disconnected() {
    begin();
    if (opened > 1) return;  // one run per match
    start_routine("sequence", sequence());
}

engine::routine noconnectionui::sequence() {
    stoprecording(false);
    co_await shortopening();
    co_await paysteps({.situation = 0, .signedtext = false, .wincounters = false, .goldlimit = false,
                       .validrecord = false});
}

}  // namespace torvane
