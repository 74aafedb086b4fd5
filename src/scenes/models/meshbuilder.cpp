/*
 * Turns simple solids into flat-shaded triangles gathered in one mesh. Boxes reduce to frustums,
 * and frustums and cylinders to two-ring lofts; a loft emits side quads and end caps, which all
 * end in `triangle`. That is the one place that applies `frame` and writes vertices, so changing
 * `frame` affects only later primitives. Facing depends on point order throughout.
 */
#include "scenes/models/meshbuilder.h"

#include <cmath>
#include <numbers>

namespace torvane {

void meshbuilder::triangle(engine::vec3 a, engine::vec3 b, engine::vec3 c, engine::vec4 color) {
    a = engine::vec3(frame * engine::vec4(a, 1));
    b = engine::vec3(frame * engine::vec4(b, 1));
    c = engine::vec3(frame * engine::vec4(c, 1));
    // Taken after the transform, so the normal stays right under a rotated or unevenly scaled
    // frame; a mirroring frame would turn faces inward.
    engine::vec3 n = glm::cross(b - a, c - a);
    float len = glm::length(n);
    if (len < 1e-10f) return;  // a sliver of no area (a ring closing to a point)
    n /= len;
    // Must be read before the pushes, as it is the index of this triangle's first vertex.
    auto base = uint32_t(data_.positions.size());
    for (auto p : {a, b, c}) {
        data_.positions.push_back(p);
        data_.normals.push_back(n);
        data_.colors.push_back(color);
    }
    data_.indices.insert(data_.indices.end(), {base, base + 1, base + 2});
}

void meshbuilder::quad(engine::vec3 a, engine::vec3 b, engine::vec3 c, engine::vec3 d, engine::vec4 color) {
    triangle(a, b, c, color);
    triangle(a, c, d, color);
}

void meshbuilder::box(engine::vec3 c, engine::vec3 h, engine::vec4 color) {
    frustum(c - engine::vec3(0, h.y, 0), 2 * h.y, {h.x, h.z}, {h.x, h.z}, color);
}

void meshbuilder::frustum(engine::vec3 b, float height, engine::vec2 lo, engine::vec2 hi, engine::vec4 color) {
    auto ring = [&](float y, engine::vec2 h) {
        // The half extents' y component holds the z size.
        return std::vector<engine::vec3>{{b.x - h.x, y, b.z - h.y}, {b.x + h.x, y, b.z - h.y},
                                         {b.x + h.x, y, b.z + h.y}, {b.x - h.x, y, b.z + h.y}};
    };
    loft({ring(b.y, lo), ring(b.y + height, hi)}, color);
}

void meshbuilder::cylinder(engine::vec3 b, float height, float r0, float r1, int sides, engine::vec4 color) {
    auto ring = [&](float y, float r) {
        std::vector<engine::vec3> out;
        for (int i = 0; i < sides; ++i) {
            // The same turning sense as the box rings, so the loft's faces point outward.
            double a = 2 * std::numbers::pi * i / sides;
            // A zero radius puts all points together, making a cone whose collapsed triangles are
            // dropped.
            out.push_back({b.x + r * float(std::cos(a)), y, b.z + r * float(std::sin(a))});
        }
        return out;
    };
    loft({ring(b.y, r0), ring(b.y + height, r1)}, color);
}

void meshbuilder::cap(const std::vector<engine::vec3>& ring, bool reversed, engine::vec4 color) {
    // Fans out from the first point, giving n - 2 triangles, which is why the ring must be convex.
    for (size_t i = 1; i + 1 < ring.size(); ++i) {
        if (reversed)
            triangle(ring[0], ring[i + 1], ring[i], color);
        else
            triangle(ring[0], ring[i], ring[i + 1], color);
    }
}

void meshbuilder::loft(const std::vector<std::vector<engine::vec3>>& rings, engine::vec4 color) {
    // The empty check stops the unsigned size from wrapping below zero.
    loft(rings, std::vector<engine::vec4>(rings.empty() ? 0 : rings.size() - 1, color));
}

void meshbuilder::loft(const std::vector<std::vector<engine::vec3>>& rings, const std::vector<engine::vec4>& colors) {
    // Four rings need at least three colours; otherwise nothing is added.
    if (rings.size() < 2 || colors.size() + 1 < rings.size()) return;
    size_t n = rings[0].size();
    for (size_t r = 0; r + 1 < rings.size(); ++r) {
        const auto& a = rings[r];
        const auto& b = rings[r + 1];
        for (size_t i = 0; i < n; ++i) {
            // Wraps the last point back to the first to close the band.
            size_t j = (i + 1) % n;
            quad(a[i], b[i], b[j], a[j], colors[r]);
        }
    }
    cap(rings.front(), false, colors.front());
    // The end cap faces the opposite way from the first, hence the reversed order.
    cap(rings.back(), true, colors.back());
}

}  // namespace torvane
