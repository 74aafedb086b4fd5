// The title backend client of the game: the cloud save of the profile as player statistics.
// (Login, the loading of the save, title data and leaderboards join this class later.)
// It survives scene loads; a later copy destroys itself. The backend is the game's service
// `services::title_backend_api`.
#pragma once

#include <vector>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "services/title_backend_api.h"

namespace torvane {

class playfabmanager : public engine::behaviour, public engine::singleton<playfabmanager> {
  public:
    // ---- cloud save ----
    // Asks for an update; every request made before the next physics step sends one update, built
    // from the values of that moment.
    void save();
    // Builds the ten statistics and sends them as one update.
    void saveuserdata();
    // The ten statistics in the order every update lists them, with their current values.
    static std::vector<services::statistic_update> buildstatistics();
    // `save()` on the current game's instance, if there is one.
    static void requestsave();

    // ---- login, load, title data, leaderboards: to come ----

    void awake() override;

  private:
    engine::routine delayedsave();
    services::title_backend_api* backend() const;
};

}  // namespace torvane
