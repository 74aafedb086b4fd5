// Rewarded adverts for the chests: starts the advert service, and for a chest that asks waits for a
// video to be ready behind the menu's loading cover (five seconds at most), shows it and pays that
// chest only when the video was watched to the end. Each request takes one answer; a second answer,
// or one that arrives when the menu's chest controller is gone, is logged and dropped. It survives
// scene loads; a later copy destroys itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "adverts/adverts.h"
#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace torvane {

class adsmanager : public engine::behaviour, public engine::singleton<adsmanager> {
  public:
    static constexpr const char* placement = "rewardedVideo";
    static constexpr double loadingtimeout = 5;
    static constexpr double pollseconds = 0.1;

    // The advert service's game identifier per device type (0 iOS, 1 Android); from the settings
    // when left empty.
    std::array<std::string, 2> gameid;

    void showad();
    void showadforcombatchest();
    // A request is waiting for a video or for the answer of the one shown.
    bool busy() const { return busy_; }
    // The back key belongs to the advert: while a request is out, and in the frame its answer came
    // (the key that closed the video must not also act on the menu).
    bool takeskeys() const;

    void awake() override;
    void start() override;

  private:
    enum class forchest { free, combat };
    engine::routine initialiseroutine();
    engine::routine waitforreadyads();
    engine::routine timeoutforloadingpanel();
    engine::routine waitforreadyadsforcombatchest();
    engine::routine timeoutforloadingpanelforcombatchest();
    engine::routine waitforready(forchest chest, const char* timeoutname);
    engine::routine timeout(const char* waitname);
    void request(forchest chest, const char* waitname);
    void showloadingcover(bool on);
    void answer(forchest chest, uint64_t serial, engine::advert_result result);
    engine::advert_service& service();

    bool busy_ = false;
    uint64_t serial_ = 0;  // the request whose answer is awaited
    uint64_t answeredframe_ = UINT64_MAX;
};

}  // namespace torvane
