/*
 * Keeps a list of recent path points and rebuilds a ribbon mesh from it in late_update. Each pass
 * drops expired sections from the back, adds one at the front when the object has moved far
 * enough, then writes two vertices per section and two triangles per gap. The result goes to the
 * renderer's mesh, or to own_ when there is none.
 */
#include "duel/trail.h"

#include <algorithm>

#include "engine/game.h"
#include "render/components.h"

namespace torvane {

void trail::awake() {
    sections.reserve(64);
    if (auto* r = obj().get<engine::mesh_renderer>(); r && !r->mesh) r->mesh = std::make_shared<engine::mesh>();
}

void trail::colorit(engine::vec4 newcolor) {
    startColor = newcolor;
    endColor = {newcolor.r, newcolor.g, newcolor.b, 0.1f};
}

engine::mesh_data& trail::target() {
    if (auto* r = obj().get<engine::mesh_renderer>(); r && r->mesh) return r->mesh->data;
    return own_;
}

const engine::mesh_data& trail::meshdata() const { return const_cast<trail*>(this)->target(); }

void trail::late_update() {
    double now = owner_game().time();
    while (!sections.empty() && now > sections.back().time + time) sections.pop_back();

    engine::vec3 position = obj().position();
    // Squared lengths avoid a square root: with minDistance 0.1 the squared step must exceed 0.01.
    if (sections.empty() || glm::dot(sections.front().point - position, sections.front().point - position) >
                                minDistance * minDistance) {
        TronTrailSection s;
        s.point = position;
        s.upDir = alwaysUp ? engine::vec3{0, 1, 0} : obj().up();
        s.time = now;
        sections.insert(sections.begin(), s);
    }

    engine::mesh_data& m = target();
    m.clear();
    // Marked before the early return, so a strip that has died out is flagged as changed too.
    if (auto* r = obj().get<engine::mesh_renderer>(); r && r->mesh) r->mesh->mark_dirty();
    if (sections.size() < 2) return;

    const size_t n = sections.size();
    // Sections are stored in world space but the mesh hangs on the moving object; without the
    // inverse the old ribbon would move along with it.
    const engine::mat4 toLocal = glm::inverse(obj().world_matrix());
    auto local = [&toLocal](engine::vec3 p) { return engine::vec3(toLocal * engine::vec4(p, 1)); };
    m.positions.resize(2 * n);
    m.uvs.resize(2 * n);
    m.colors.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const auto& s = sections[i];
        // Age over lifetime: 0.5 of 2 seconds gives 0.25, a quarter of the way to endColor.
        float u = i == 0 ? 0.f : std::clamp(static_cast<float>((now - s.time) / time), 0.f, 1.f);
        m.positions[2 * i] = local(s.point);
        m.positions[2 * i + 1] = local(s.point + s.upDir * height);
        m.uvs[2 * i] = {u, 0};
        m.uvs[2 * i + 1] = {u, 1};
        engine::vec4 c = startColor + (endColor - startColor) * u;
        m.colors[2 * i] = c;
        m.colors[2 * i + 1] = c;
    }
    // Three sections make 6 vertices and 12 indices; neighbouring quads share an edge.
    m.indices.resize(6 * (n - 1));
    for (size_t j = 0; j + 1 < n; ++j) {
        auto b = static_cast<uint32_t>(2 * j);
        uint32_t* t = &m.indices[6 * j];
        t[0] = b;
        t[1] = b + 1;
        t[2] = b + 2;
        t[3] = b + 2;
        t[4] = b + 1;
        t[5] = b + 3;
    }
}

}  // namespace torvane
