// Records a duellist's pose and its playing clip every physics step into the kill-cam register.
#pragma once

#include "presentation/replayregisterer.h"

namespace torvane {

class playerreplayregisterer : public replayregisterer {
  public:
    void start() override;
    void fixed_update() override;

  private:
    int id_ = 0;
};

}  // namespace torvane
