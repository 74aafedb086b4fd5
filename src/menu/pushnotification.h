// Local reminders of the game: the free chest is ready again, the combat chest has a new day, and
// a call back to the game. One reminder of each kind waits at a time; scheduling a kind again
// replaces it. What the notification service made of a reminder that fell due is logged. It
// survives scene loads; a later copy destroys itself.
#pragma once

#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

class pushnotification : public engine::behaviour, public engine::singleton<pushnotification> {
  public:
    static constexpr const char* title = "Torvane";
    static constexpr const char* freechesttext = "Free chest is ready for collection.";
    static constexpr const char* combatchesttext = "Daily Combat Chest has been reset. Win 5 times to open.";
    static const std::vector<std::string>& returntexts();
    // The reminder kinds, as the notification service keys them.
    static constexpr const char *freekind = "freechest", *combatkind = "combatchest", *returnkind = "return";

    // Delay of the call back to the game; from the settings when left negative.
    double returnseconds = -1;

    // When the free chest's cool-down ends (on the trusted clock).
    void sendpush();
    // When the combat chest's day ends.
    void sendpushfordailycombatchest();
    // After `returnseconds`, with one of the three texts drawn anew each time.
    void sendpushafter4896hours();

    void awake() override;
    void start() override;
    void update() override;

  private:
    void schedule(const char* kind, double delay, const std::string& text);
};

}  // namespace torvane
