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
    if (!recorder().start()) {
        log::post("Everyplay; Record could not start");
        return;
    }
    log::post("Everyplay; Record Started");
    recording = true;
    sharingoffered = false;
}

void everyplaymanager::stoprecording(bool valid) {
    // Whatever runs stops, even when the switch went off meanwhile; a record that was never
    // started keeps the verdict of the last one.
    if (!recording && !recorder().is_recording()) return;
    log::post("Everyplay; Record Stopped");
    recording = false;
    validrecord = valid;
    sharingoffered = false;
    recorder().stop();
}

void everyplaymanager::showsharing() {
    if (!recordingswitchon() || !validrecord || sharingoffered) return;
    // The file is finished a moment after the recording stops: offer it once it is complete.
    stop_routine("sharingroutine");
    start_routine("sharingroutine", sharingroutine());
}

engine::routine everyplaymanager::sharingroutine() {
    auto& r = recorder();
    for (int i = 0; i < 600 && r.finishing(); ++i) co_await engine::next_frame();
    if (r.finishing() || sharingoffered || !validrecord) co_return;
    sharingoffered = true;
    log::post("Everyplay; Module Shown");
    r.show_sharing();
}

void everyplaymanager::on_scene_loaded(int index) {
    // Back in the menu with a recording still running (a match that never reached its result
    // screen): it ends here, not worth sharing.
    if (index == 0 && recording) stoprecording(false);
}

void everyplaymanager::showeveryplay() {
    recorder().show_main_view();
}

}  // namespace torvane
