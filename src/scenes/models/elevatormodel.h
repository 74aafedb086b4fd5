// An elevator beside a duellist's position: a timber cage (posts, beams, cross braces) standing on
// the lower stop and a platform that rides inside it. The two are separate objects because the
// platform moves (over the network) while the cage stays.
#pragma once

#include <string>

#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

struct elevatorparts {
    engine::object* cage = nullptr;
    engine::object* platform = nullptr;
};

// The cage is `height` tall with its base at `base`; the platform (a 1.6 x 1.6 floor with a rail)
// starts at the base. Both are children of `parent`.
elevatorparts buildelevator(engine::game& g, const std::string& name, engine::vec3 base, float height,
                            engine::object* parent = nullptr);

}  // namespace torvane
