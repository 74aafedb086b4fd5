// A ribbon behind a moving object: sections dropped along its path, each living `time` seconds,
// rebuilt into one strip mesh after every frame and fading from `startColor` to `endColor`.
#pragma once

#include <vector>

#include "engine/object.h"
#include "render/mesh_data.h"

namespace torvane {

class trail : public engine::behaviour {
public:
    struct TronTrailSection {
        engine::vec3 point{0};
        engine::vec3 upDir{0, 1, 0};
        double time = 0;
    };

    float height = 2;
    float time = 2;
    bool alwaysUp = false;
    float minDistance = 0.1f;
    engine::vec4 startColor{1, 1, 1, 1};
    engine::vec4 endColor{1, 1, 1, 0};
    std::vector<TronTrailSection> sections;  // newest first

    void colorit(engine::vec4 newcolor);

    // The strip built after the last frame (the object's mesh renderer shows the same data).
    const engine::mesh_data& meshdata() const;

    void awake() override;
    void late_update() override;

private:
    engine::mesh_data& target();
    engine::mesh_data own_;
};

}  // namespace torvane
