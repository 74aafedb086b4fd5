// Both duellists side by side as the match left them: names, emblems and the health points still
// held. It reads the profile and the duellists on its first frame, so it shows the state of the
// moment its panel first appears (the result cards carry one).
#pragma once

#include <vector>

#include "engine/object.h"

namespace engine::ui {
class image;
class text;
}  // namespace engine::ui

namespace torvane {

class menuhealthui : public engine::behaviour {
  public:
    engine::ui::text* playername = nullptr;
    engine::ui::image* playeremblem = nullptr;
    std::vector<engine::ui::image*> playerhealthcircles;
    engine::ui::text* opponentname = nullptr;
    engine::ui::image* opponentemblem = nullptr;
    std::vector<engine::ui::image*> enemyhealthcircles;

    void start() override;
};

}  // namespace torvane
