// A mesh on the CPU side: what procedural models produce and what the renderer uploads. Headless
// runs build the same data and simply never draw it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/math.h"

namespace engine {

struct mesh_data {
    std::vector<vec3> positions;
    std::vector<vec3> normals;
    std::vector<vec4> colors;  // per vertex, linear RGBA; empty means white
    std::vector<vec2> uvs;     // may be empty
    std::vector<uint32_t> indices;  // triangles

    void clear() {
        positions.clear();
        normals.clear();
        colors.clear();
        uvs.clear();
        indices.clear();
    }
    size_t triangle_count() const { return indices.size() / 3; }
};

}  // namespace engine
