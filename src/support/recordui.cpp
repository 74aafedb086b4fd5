/*
 * Keeps the stored recording flag and the indicator image in step by sending both the start and
 * each press through apply.
 */
#include "support/recordui.h"

#include "data/keys.h"
#include "support/everyplaymanager.h"
#include "support/log.h"

namespace torvane {

void recordui::start() {
    apply(keys::recording.get(owner_game().store()));
}

void recordui::apply(int value) {
    auto& s = owner_game().store();
    // Any value other than 1 counts as off and is stored back as 0.
    const bool on = value == 1;
    keys::recording.set(s, on ? 1 : 0);
    log::post(on ? "Everyplay; Recording is on" : "Everyplay; Recording is off");
    if (recordonimage) recordonimage->set_active(on);
}

void recordui::recordbuttonpressed() {
    apply((keys::recording.get(owner_game().store()) + 1) % 2);
}

void recordui::showeveryplay() {
    if (auto* e = everyplaymanager::ins()) e->showeveryplay();
}

}  // namespace torvane
