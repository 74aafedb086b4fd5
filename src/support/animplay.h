// Plays each of a model's clips in turn, for checking them by eye.
#pragma once

#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/routine.h"

namespace torvane {

class animplay : public engine::behaviour {
public:
    std::vector<std::string> animations;

    void start() override;

private:
    engine::routine playall();
};

}  // namespace torvane
