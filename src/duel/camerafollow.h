// A camera that is the child of a moving object: it sits 0.75 behind the object's last motion and
// 0.5 above, looking at it.
#pragma once

#include "engine/object.h"

namespace torvane {

class camerafollow : public engine::behaviour {
public:
    engine::vec3 previousPosition{0};

    void start() override;
    void late_update() override;
};

}  // namespace torvane
