// The pictures of a thrown knife, seen from just behind it. Once it has landed anywhere but in the
// duellist it killed, its pictures are of no use and go.
#pragma once

#include "presentation/replaysave.h"

namespace torvane {

class knife;

class knifereplaysave : public replaysave {
  public:
    void savescreenshot() override;
    void destroysave() override;

    void on_destroy() override;

  protected:
    bool capturing() const override;
};

}  // namespace torvane
