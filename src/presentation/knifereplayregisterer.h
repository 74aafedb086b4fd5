// Records a thrown knife's pose every physics step into the kill-cam register. A knife that goes
// takes its track with it unless it decided the match.
#pragma once

#include "presentation/replayregisterer.h"

namespace torvane {

class knifereplayregisterer : public replayregisterer {
  public:
    void start() override;
    void fixed_update() override;
    void on_destroy() override;

  private:
    int id_ = 0;
};

}  // namespace torvane
