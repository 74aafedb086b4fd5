// Keys 1 to 6 cross-fade the model to its first six clips, for checking the blends by hand.
#pragma once

#include <string>
#include <vector>

#include "engine/object.h"

namespace torvane {

class animtest : public engine::behaviour {
public:
    std::vector<std::string> animations;

    void update() override;
};

}  // namespace torvane
