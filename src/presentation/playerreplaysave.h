// The pictures of this client's own duellist, seen from in front of it: what the loser is shown.
#pragma once

#include "presentation/replaysave.h"

namespace torvane {

class playerreplaysave : public replaysave {
  public:
    void savescreenshot() override { takepicture(); }

  protected:
    bool capturing() const override;
};

}  // namespace torvane
