/*
 * Builds meshes out of flat-shaded triangles. Every shape ends in tri(), which gives each triangle
 * three vertices of its own and takes their normal from the corner order, so that order decides
 * which way a face looks. append() joins finished meshes into one.
 */
#include "render/primitives.h"

#include <cmath>

namespace engine::primitives {

namespace {

void tri(mesh_data& m, vec3 a, vec3 b, vec3 c, vec4 ca, vec4 cb, vec4 cc) {
    vec3 n = glm::cross(b - a, c - a);
    float l = glm::length(n);
    // A triangle without area has no direction; up stands in, as dividing by zero would give NaN
    // normals.
    n = l > 0 ? n / l : vec3{0, 1, 0};
    auto base = uint32_t(m.positions.size());
    for (auto& p : {a, b, c}) {
        m.positions.push_back(p);
        m.normals.push_back(n);
    }
    m.colors.push_back(ca);
    m.colors.push_back(cb);
    m.colors.push_back(cc);
    m.indices.push_back(base);
    m.indices.push_back(base + 1);
    m.indices.push_back(base + 2);
}

void quad(mesh_data& m, vec3 a, vec3 b, vec3 c, vec3 d, vec4 col) {
    tri(m, a, b, c, col, col, col);
    tri(m, a, c, d, col, col, col);
}

}  // namespace

mesh_data box(vec3 s, vec4 col) {
    mesh_data m;
    vec3 h = s * 0.5f;
    // Corners 0 to 3 go round the -z face and 4 to 7 repeat them at +z. The quads list them so
    // that normals point outwards; reversing a list turns its face inwards.
    vec3 p[8] = {{-h.x, -h.y, -h.z}, {h.x, -h.y, -h.z}, {h.x, h.y, -h.z}, {-h.x, h.y, -h.z},
                 {-h.x, -h.y, h.z},  {h.x, -h.y, h.z},  {h.x, h.y, h.z},  {-h.x, h.y, h.z}};
    quad(m, p[0], p[3], p[2], p[1], col);  // back (-z)
    quad(m, p[4], p[5], p[6], p[7], col);  // front (+z)
    quad(m, p[0], p[4], p[7], p[3], col);  // left
    quad(m, p[1], p[2], p[6], p[5], col);  // right
    quad(m, p[3], p[7], p[6], p[2], col);  // top
    quad(m, p[0], p[1], p[5], p[4], col);  // bottom
    return m;
}

mesh_data ground(float size, int cells, float (*height)(float, float), vec4 (*tint)(float, float, float)) {
    mesh_data m;
    cells = cells < 1 ? 1 : cells;
    float step = size / float(cells), o = -size * 0.5f;
    // Neighbouring cells compute a shared corner from the same i and j, so they meet without gaps.
    // Size 10 with 4 cells runs from -5 to 5 in steps of 2.5.
    auto at = [&](int i, int j) {
        float x = o + float(i) * step, z = o + float(j) * step;
        return vec3{x, height ? height(x, z) : 0.f, z};
    };
    auto colour = [&](vec3 a, vec3 b, vec3 c) {
        // One sample at the triangle's middle keeps each facet a single colour; tint takes x, z
        // and then the height.
        vec3 ctr = (a + b + c) / 3.f;
        return tint ? tint(ctr.x, ctr.z, ctr.y) : vec4{1};
    };
    m.positions.reserve(size_t(cells) * cells * 6);
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            vec3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            // Alternate the diagonal so the facets do not line up in stripes.
            if ((i + j) % 2) {
                vec4 c1 = colour(a, d, c), c2 = colour(a, c, b);
                tri(m, a, d, c, c1, c1, c1);
                tri(m, a, c, b, c2, c2, c2);
            } else {
                vec4 c1 = colour(a, d, b), c2 = colour(b, d, c);
                tri(m, a, d, b, c1, c1, c1);
                tri(m, b, d, c, c2, c2, c2);
            }
        }
    return m;
}

// Stands on y = 0. A top above zero gives a cut cone with a lid, top equal to r a cylinder;
// otherwise the sides meet in a point.
mesh_data cone(float r, float top, float hgt, int sides, vec4 col) {
    mesh_data m;
    sides = sides < 3 ? 3 : sides;
    for (int i = 0; i < sides; ++i) {
        float a0 = 6.2831853f * float(i) / float(sides), a1 = 6.2831853f * float(i + 1) / float(sides);
        vec3 b0{r * std::cos(a0), 0, r * std::sin(a0)}, b1{r * std::cos(a1), 0, r * std::sin(a1)};
        if (top > 0) {
            vec3 t0{top * std::cos(a0), hgt, top * std::sin(a0)}, t1{top * std::cos(a1), hgt, top * std::sin(a1)};
            quad(m, b0, t0, t1, b1, col);
            tri(m, vec3{0, hgt, 0}, t1, t0, col, col, col);
        } else {
            tri(m, b0, vec3{0, hgt, 0}, b1, col, col, col);
        }
        tri(m, vec3{0}, b0, b1, col, col, col);
    }
    return m;
}

void append(mesh_data& a, const mesh_data& b, vec3 offset) {
    // Taken before a grows, since b's indices shift by a's old size: with 24 vertices in a, index
    // 0 becomes 24. a and b must be different objects, as b is read while a grows.
    auto base = uint32_t(a.positions.size());
    bool colors = !b.colors.empty() || !a.colors.empty();
    // Colours must match vertices one to one, so an uncoloured a is filled with white before b's
    // are added.
    if (colors && a.colors.size() < a.positions.size()) a.colors.resize(a.positions.size(), vec4{1});
    for (auto& p : b.positions) a.positions.push_back(p + offset);
    for (size_t i = 0; i < b.positions.size(); ++i) a.normals.push_back(i < b.normals.size() ? b.normals[i] : vec3{0, 1, 0});
    if (colors)
        for (size_t i = 0; i < b.positions.size(); ++i) a.colors.push_back(i < b.colors.size() ? b.colors[i] : vec4{1});
    for (auto i : b.indices) a.indices.push_back(base + i);
}

}  // namespace engine::primitives
