#include "presentation/disconnectedui.h"

#include "ui/elements.h"

namespace torvane {

void disconnectedui::disconnected() {
    begin();
    if (opened > 1) return;  // one run per match
    start_routine("sequence", sequence());
}

void disconnectedui::connerty() {
    if (sign) sign->obj().set_active(true);
}

engine::routine disconnectedui::sequence() {
    stoprecording(false);
    co_await shortopening();
    // The opponent gave up the match: it counts as won.
    co_await paysteps({.situation = 2, .signedtext = true, .wincounters = true, .goldlimit = true,
                       .validrecord = false});
}

}  // namespace torvane
