// Low-poly, flat-shaded meshes from a few closed primitives: every face has its own three vertices
// with the face's normal and a colour, so the look stays faceted under any light.
#pragma once

#include <vector>

#include "engine/math.h"
#include "render/mesh_data.h"

namespace torvane {

class meshbuilder {
public:
    // Where the next primitives go (a part's local frame within the mesh).
    engine::mat4 frame{1.f};

    void triangle(engine::vec3 a, engine::vec3 b, engine::vec3 c, engine::vec4 color);
    void quad(engine::vec3 a, engine::vec3 b, engine::vec3 c, engine::vec3 d, engine::vec4 color);
    // An axis-aligned box (in `frame`) around `center`.
    void box(engine::vec3 center, engine::vec3 half, engine::vec4 color);
    // A box whose top face is `top_half` (x, z) wide and bottom `bottom_half`, from y0 up to y1.
    void frustum(engine::vec3 base, float height, engine::vec2 bottom_half, engine::vec2 top_half, engine::vec4 color);
    // A prism of `sides` faces along Y, radius r0 at the bottom, r1 at the top.
    void cylinder(engine::vec3 base, float height, float r0, float r1, int sides, engine::vec4 color);
    // Rings of equal point counts joined in order; the first and last rings are capped (a ring
    // that has shrunk to a point needs no cap). Each ring should be convex, and wound so that
    // seen from the far end of the loft its points turn clockwise (x toward z for a loft up Y,
    // y toward x for a loft along Z): then every face points outward.
    void loft(const std::vector<std::vector<engine::vec3>>& rings, engine::vec4 color);
    // As loft, with a colour per band between ring i and i+1 (caps take the nearest band's).
    void loft(const std::vector<std::vector<engine::vec3>>& rings, const std::vector<engine::vec4>& band_colors);

    engine::mesh_data take() { return std::move(data_); }
    const engine::mesh_data& data() const { return data_; }

private:
    void cap(const std::vector<engine::vec3>& ring, bool reversed, engine::vec4 color);
    engine::mesh_data data_;
};

}  // namespace torvane
