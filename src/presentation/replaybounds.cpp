/*
 * Builds world-aligned boxes around bodies and pushes a point out of them. Both builders turn the
 * eight corners of a local box into world space and gather them through `grow`, so a turned body
 * gets a box that encloses it with some room to spare. `keepoutside` works on plain boxes and a
 * point and moves no object itself.
 */
#include "presentation/replaybounds.h"

#include <algorithm>
#include <limits>

#include "render/components.h"
#include "render/resources.h"

namespace torvane {

namespace {

void grow(replaybox& b, engine::vec3 p, bool& any) {
    if (!any) {
        b.min = b.max = p;
        any = true;
        return;
    }
    b.min = glm::min(b.min, p);
    b.max = glm::max(b.max, p);
}

}  // namespace

replaybox bodybox(engine::vec3 position, engine::quat rotation) {
    constexpr engine::vec3 lo{-0.45f, 0, -0.3f}, hi{0.45f, 1.9f, 0.3f};
    replaybox b;
    bool any = false;
    for (int i = 0; i < 8; ++i) {
        // The bits of `i` pick the corner: 5 (binary 101) takes hi.x, lo.y and hi.z.
        engine::vec3 c{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
        grow(b, position + rotation * c, any);
    }
    return b;
}

bool drawnbox(const engine::object& o, replaybox& out) {
    bool any = false;
    for (auto* r : o.get_all_in_children<engine::mesh_renderer>(false)) {
        if (!r->enabled() || !r->obj().active_in_hierarchy() || !r->mesh) continue;
        const auto& pts = r->mesh->data.positions;
        if (pts.empty()) continue;
        engine::vec3 lo = pts.front(), hi = pts.front();
        for (const auto& p : pts) {
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        // The extent is found in mesh space first, so only eight corners per mesh need the matrix.
        const engine::mat4 m = r->obj().world_matrix();
        for (int i = 0; i < 8; ++i) {
            engine::vec3 c{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
            // The first corner overwrites what `out` held; when nothing is shown, `out` stays
            // untouched.
            grow(out, engine::vec3(m * engine::vec4(c, 1)), any);
        }
    }
    return any;
}

engine::vec3 keepoutside(engine::vec3 p, std::span<const replaybox> boxes, float margin) {
    for (int pass = 0; pass < 2; ++pass)
        for (const replaybox& b : boxes) {
            if (!b.contains(p, margin)) continue;
            // The nearest way out: the four sides and the top.
            const float out[5] = {p.x - (b.min.x - margin), (b.max.x + margin) - p.x, p.z - (b.min.z - margin),
                                  (b.max.z + margin) - p.z, (b.max.y + margin) - p.y};
            // With max.x 0.45, margin 0.2 and p.x 0.5, the way out through that side is 0.15; if
            // that is the shortest, p.x becomes 0.651.
            const int i = static_cast<int>(std::min_element(out, out + 5) - out);
            // A hair beyond the grown face, so the result reads as outside.
            const float e = 1e-3f;
            switch (i) {
                case 0: p.x = b.min.x - margin - e; break;
                case 1: p.x = b.max.x + margin + e; break;
                case 2: p.z = b.min.z - margin - e; break;
                case 3: p.z = b.max.z + margin + e; break;
                default: p.y = b.max.y + margin + e; break;
            }
        }
    return p;
}

}  // namespace torvane
