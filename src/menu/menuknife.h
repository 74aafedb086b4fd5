// What a showcase model is: its knife, its number and the parts whose look the showcase changes.
// Data only; the showcase reads its own list of knives.
#pragma once

#include <string>
#include <vector>

#include "engine/object.h"
#include "render/components.h"

namespace torvane {

class menuknife : public engine::behaviour {
  public:
    std::string knifename;
    int id = 0;
    std::vector<engine::mesh_renderer*> kniferenderer;
    std::vector<engine::material*> knifematerial;
};

}  // namespace torvane
