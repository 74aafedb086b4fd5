// A border trigger of the map: a knife that flies into it has left the playable volume.
#pragma once

#include "engine/object.h"
#include "physics/contact.h"

namespace torvane {

class colliderwall : public engine::behaviour, public engine::physics_listener {
public:
    void on_trigger_enter(engine::collider& other) override;
};

}  // namespace torvane
