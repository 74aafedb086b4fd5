#include "support/everyplaymanager.h"

#include "data/keys.h"
#include "support/log.h"

namespace torvane {

void everyplaymanager::awake() {
    if (!claim_singleton<everyplaymanager>()) {
        engine::destroy(&obj());
        return;
    }
    obj().dont_destroy_on_load();
}

bool everyplaymanager::recordingswitchon() const {
    return keys::recording.get(owner_game().store()) != 0;
}

engine::recording_service& everyplaymanager::recorder() const {
    return engine::recording_service::of(owner_game());
}

void everyplaymanager::startrecording() {
    if (recording || !recordingswitchon()) return;
    log::post("Everyplay; Record Started");
    recording = true;
    recorder().start();
}

void everyplaymanager::stoprecording(bool valid) {
    // A record that was never started keeps the verdict of the last one.
    if (!recording || !recordingswitchon()) return;
    log::post("Everyplay; Record Stopped");
    recording = false;
    validrecord = valid;
    recorder().stop();
}

void everyplaymanager::showsharing() {
    if (!recordingswitchon() || !validrecord) return;
    log::post("Everyplay; Module Shown");
    recorder().show_sharing();
}

void everyplaymanager::showeveryplay() {
    recorder().show_main_view();
}

}  // namespace torvane
