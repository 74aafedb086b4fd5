// The menu's recording switch: turns gameplay recording on and off ("recording" in the local store)
// and shows whether it is on; a second control opens the recording service's own view.
#pragma once

#include "engine/object.h"

namespace torvane {

class recordui : public engine::behaviour {
  public:
    engine::object* recordonimage = nullptr;

    void recordbuttonpressed();
    void showeveryplay();

    void start() override;

  private:
    void apply(int value);
};

}  // namespace torvane
