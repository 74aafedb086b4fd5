// A sprite is named by its asset path under assets/sprites (without ".svg"). The renderer rasterises
// and caches it on first use; headless runs only carry the name.
#pragma once

#include <string>

namespace engine {

struct sprite {
    std::string name;
    bool empty() const { return name.empty(); }
    bool operator==(const sprite&) const = default;
};

}  // namespace engine
