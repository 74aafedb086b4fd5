/*
 * Runs the ending of a draw: stops the recording, waits for the short opening, then pays with
 * situation 1.
 */
#include "presentation/drawui.h"

namespace torvane {

void drawui::draw() {
    begin();
    if (opened > 1) return;  // one run per match
    start_routine("sequence", sequence());
}

engine::routine drawui::sequence() {
    stoprecording(false);
    co_await shortopening();
    co_await paysteps({.situation = 1, .signedtext = true, .wincounters = false, .goldlimit = false,
                       .validrecord = false});
}

}  // namespace torvane
