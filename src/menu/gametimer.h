// The trusted clock: whole seconds since 1970-01-01 as the time endpoint reports them, kept in the
// local store under "stamptime" and advanced by one each second while the game runs, and on it the
// free chest's cool-down. Fetched at start and whenever the application regains focus. Until one
// fetch of this run has succeeded the clock is not trusted: the chests wait and cannot be opened,
// and the fetch is retried with a growing pause. It survives scene loads; a later copy destroys
// itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace services {
class web_client;
}

namespace torvane {

class gametimer : public engine::behaviour, public engine::singleton<gametimer> {
  public:
    static constexpr int firstchestdelay = 210;  // a new player's first free chest
    static constexpr int maxcooldown = 10800;
    // Pauses between attempts while no fetch has succeeded yet: doubling from the first, capped.
    static constexpr double firstretry = 2, maxretry = 60;

    // Seconds until the free chest is ready, 0 to 10800; recomputed every second.
    int curtime = 0;
    // Length of the free chest's cool-down; also the delay of the reminders that follow it.
    int waitingtime = 3600;
    // The time endpoint; empty: taken from the game's settings at creation.
    std::string timeaddress;

    gametimer();
    ~gametimer() override;

    // The free chest's cool-down starts now: "curtime" = "stamptime" + `waitingtime`.
    void updatetime();
    // `curtime` again from the stored ready time (after something else, a cloud load, wrote it).
    void recompute();
    // Stops a running fetch and starts a new one.
    void startgettime();
    // A fetch of this run has succeeded, so "stamptime" is the endpoint's time (give or take the
    // seconds counted since).
    bool timeknown() const { return timeknown_; }
    // A request to the time endpoint is out and its answer not yet taken.
    bool waitingforanswer() const { return waiting_; }

    // The endpoint's answer as a time: decimal digits only, within 32 bits, above zero.
    static std::optional<int> parsetime(std::string_view body);

    void awake() override;
    void start() override;
    void update() override;
    void on_focus(bool focused) override;

  private:
    engine::routine gettime();
    engine::routine increasestamptime();
    engine::routine focusroutine(bool focused);

    std::unique_ptr<services::web_client> web_;
    bool timeknown_ = false;
    bool waiting_ = false;
    uint64_t fetchserial_ = 0;
};

}  // namespace torvane
