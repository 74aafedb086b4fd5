// Low-poly shapes as mesh data, with face normals (each triangle its own vertices).
#pragma once

#include "render/mesh_data.h"

namespace engine::primitives {

// An axis-aligned box centred on the origin; `color` on every vertex.
mesh_data box(vec3 size, vec4 color = vec4{1});
// A grid of quads in the XZ plane, `cells` per side, heights from `height(x, z)` (may be null),
// colours from `tint(x, z, y)` (may be null: white).
mesh_data ground(float size, int cells, float (*height)(float, float) = nullptr,
                 vec4 (*tint)(float, float, float) = nullptr);
// A cone (or a cylinder with top_radius > 0) standing on the origin along +Y.
mesh_data cone(float radius, float top_radius, float height, int sides, vec4 color = vec4{1});
// Appends b to a, moved by `offset`.
void append(mesh_data& a, const mesh_data& b, vec3 offset = vec3{0});

}  // namespace engine::primitives
