/*
 * Plays a video for one of two chests and hands out the reward when it was watched to its end.
 * request starts a routine that polls until an advert is ready, and that routine starts a second
 * one that gives up after loadingtimeout; whichever finishes first stops the other by name. busy_
 * covers the whole request, until the timeout or the answer clears it. answer then passes the
 * reward to the menu's chest manager.
 */
#include "menu/adsmanager.h"

#include "data/register_.h"
#include "menu/chestmanager.h"
#include "menu/menumanager.h"
#include "services/backend/settings.h"
#include "support/log.h"

namespace torvane {

void adsmanager::awake() {
    if (!claim_singleton<adsmanager>()) {
        engine::destroy(&obj());
        return;
    }
    obj().dont_destroy_on_load();
    auto& g = owner_game();
    const services::settings defaults;
    const auto* s = g.service<services::settings>();
    // Without a settings service the built-in defaults apply, so the code below can read s
    // unchecked.
    if (!s) s = &defaults;
    // An id already set on this object wins; the settings only fill an empty one. Index 0 is iOS
    // and index 1 Android.
    if (gameid[0].empty()) gameid[0] = s->advert_game_id_ios;
    if (gameid[1].empty()) gameid[1] = s->advert_game_id_android;
    if (!g.service<engine::advert_service>()) {
        engine::standin_config c;
        if (!engine::parse_standin_behaviour(s->advert_behaviour, c.behaviour))
            log::post("Mavro Ads : Unknown stand-in behaviour " + s->advert_behaviour + ", watching");
        c.ready_after = s->advert_ready_after;
        c.length = s->advert_length;
        g.set_service<engine::advert_service>(std::make_unique<engine::standin_adverts>(g, c));
    }
}

engine::advert_service& adsmanager::service() {
    return engine::advert_service::of(owner_game());
}

void adsmanager::start() {
    start_routine("initialiseroutine", initialiseroutine());
}

engine::routine adsmanager::initialiseroutine() {
    auto* r = register_::ins();
    // Any device type other than 1, and a missing profile, selects index 0.
    const int type = r && r->devicetype == 1 ? 1 : 0;
    service().initialize(gameid[type], false);
    while (!service().is_initialized()) co_await engine::wait(pollseconds);
    log::post("Mavro Ads : Waiting for an ad to load");
}

void adsmanager::showad() {
    request(forchest::free, "waitforreadyads");
}

void adsmanager::showadforcombatchest() {
    request(forchest::combat, "waitforreadyadsforcombatchest");
}

void adsmanager::request(forchest chest, const char* waitname) {
    // One request at a time: a second press while a video loads or plays asks for nothing.
    if (busy_) return;
    busy_ = true;
    log::post("Mavro Ads : Ad Showing");
    // The routine runs under the name that the matching timeout passes to stop_routine, so the
    // strings have to agree.
    start_routine(waitname, chest == forchest::free ? waitforreadyads() : waitforreadyadsforcombatchest());
}

engine::routine adsmanager::waitforreadyads() {
    return waitforready(forchest::free, "timeoutforloadingpanel");
}

engine::routine adsmanager::waitforreadyadsforcombatchest() {
    return waitforready(forchest::combat, "timeoutforloadingpanelforcombatchest");
}

engine::routine adsmanager::timeoutforloadingpanel() {
    return timeout("waitforreadyads");
}

engine::routine adsmanager::timeoutforloadingpanelforcombatchest() {
    return timeout("waitforreadyadsforcombatchest");
}

engine::routine adsmanager::waitforready(forchest chest, const char* timeoutname) {
    showloadingcover(true);
    start_routine(timeoutname, chest == forchest::free ? timeoutforloadingpanel()
                                                       : timeoutforloadingpanelforcombatchest());
    for (;;) {
        if (service().is_ready(placement)) {
            showloadingcover(false);
            // The timeout must end before the video starts, or it would clear busy_ during
            // playback and the answer would be ignored.
            stop_routine(timeoutname);
            // The number is raised before show is called, so an answer given from inside that call
            // already matches.
            const uint64_t serial = ++serial_;
            service().show(placement, [this, chest, serial](engine::advert_result result) {
                answer(chest, serial, result);
            });
            co_return;
        }
        co_await engine::wait(pollseconds);
    }
}

engine::routine adsmanager::timeout(const char* waitname) {
    co_await engine::wait(loadingtimeout);
    // Stopping the poll first keeps a video from starting after the cover is gone and a new
    // request is allowed.
    stop_routine(waitname);
    showloadingcover(false);
    busy_ = false;
}

// Stays true for the rest of the frame in which the answer came, so a key press that closed the
// advert is not also taken by the menu. An answer in frame 500 frees the keys in frame 501.
bool adsmanager::takeskeys() const {
    return busy_ || answeredframe_ == owner_game().frame_count();
}

void adsmanager::answer(forchest chest, uint64_t serial, engine::advert_result result) {
    // A second answer to the same advert finds busy_ already false. An answer numbered 7 that
    // comes while advert 8 is playing differs from serial_.
    if (serial != serial_ || !busy_) {
        log::post("Mavro Ads : A second answer to one advert was ignored.");
        return;
    }
    // Cleared before the result is looked at, so a failed or skipped video also allows a new
    // request.
    busy_ = false;
    answeredframe_ = owner_game().frame_count();
    switch (result) {
        case engine::advert_result::failed:
            log::post("Mavro Ads : The ad failed to be shown.");
            return;
        case engine::advert_result::skipped:
            log::post("Mavro Ads : The ad was skipped before reaching the end.");
            return;
        case engine::advert_result::finished:
            log::post("Mavro Ads : Ad is shown.");
            break;
    }
    // The chest manager is reached through the menu, so without a loaded menu there is nothing to
    // give the reward to.
    auto* m = menumanager::ins();
    auto* c = m ? m->chestmanager : nullptr;
    if (!c) {
        log::post("Mavro Ads : No chest to reward; the reward was dropped.");
        return;
    }
    if (chest == forchest::free) {
        c->startfreeopenchestroutine();
    } else {
        c->combatchestvideowatched();
    }
}

void adsmanager::showloadingcover(bool on) {
    auto* m = menumanager::ins();
    if (m && m->freevideoloadingpanel) m->freevideoloadingpanel->set_active(on);
}

}  // namespace torvane
