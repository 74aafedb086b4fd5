/*
 * Builds two sibling objects, a fixed frame and a floor with rails that fits between its posts.
 * Both get the same local position, so their meshes share one origin at the base and moving the
 * platform never touches the cage. Each mesh is gathered in its own builder and handed to a
 * renderer once complete.
 */
#include "scenes/models/elevatormodel.h"

#include <algorithm>

#include "render/components.h"
#include "scenes/models/meshbuilder.h"

namespace torvane {

elevatorparts buildelevator(engine::game& g, const std::string& name, engine::vec3 base, float height, engine::object* parent) {
    const engine::vec4 timber{0.50f, 0.33f, 0.18f, 1}, dark{0.33f, 0.21f, 0.12f, 1}, iron{0.30f, 0.31f, 0.34f, 1},
        plank{0.66f, 0.46f, 0.26f, 1}, rope{0.85f, 0.74f, 0.52f, 1}, paint{0.88f, 0.62f, 0.16f, 1};
    const float half = 0.95f, post = 0.07f;
    elevatorparts out;

    out.cage = g.create(name + " cage", parent);
    out.cage->set_local_position(base);
    meshbuilder c;
    for (float x : {-half, half})
        for (float z : {-half, half}) c.box({x, height / 2, z}, {post, height / 2, post}, timber);
    // Beams at the top and a ring every two units, braces on the back face.
    for (float y = 2.f; y <= height + 0.01f; y += 2.f) {
        // Keeps a ring at full height below the head beam: for height 4 the rings sit at 2 and
        // 3.93. The +Z side gets no beams.
        float yy = std::min(y, height - post);
        c.box({0, yy, -half}, {half, post * 0.8f, post * 0.8f}, dark);
        c.box({-half, yy, 0}, {post * 0.8f, post * 0.8f, half}, dark);
        c.box({half, yy, 0}, {post * 0.8f, post * 0.8f, half}, dark);
    }
    c.box({0, height + post, 0}, {half + post, post, post * 1.5f}, dark);  // the head beam
    c.cylinder({0, height - 0.05f, 0}, 0.2f, 0.18f, 0.18f, 8, iron);       // the pulley
    // Spans y 0.2 to `height`; being part of the cage mesh, it stays still when the platform
    // moves.
    c.box({0, height / 2 + 0.1f, 0}, {0.015f, height / 2 - 0.1f, 0.015f}, rope);
    out.cage->add<engine::mesh_renderer>()->set_mesh(c.take());

    out.platform = g.create(name + " platform", parent);
    out.platform->set_local_position(base);
    meshbuilder p;
    for (int i = 0; i < 5; ++i) {
        float z = -half + 0.1f + 0.36f * float(i);
        // Slat tops lie at y 0, so the platform's origin is its floor level. The half-width of
        // 0.85 clears the posts' inner faces at 0.88.
        p.box({0, -0.05f, z + 0.17f}, {half - 0.1f, 0.05f, 0.17f}, i % 2 ? plank : plank * 0.9f);
    }
    p.box({0, -0.12f, 0}, {half - 0.08f, 0.03f, 0.06f}, iron);
    for (float x : {-half + 0.12f, half - 0.12f}) {
        p.box({x, 0.45f, -half + 0.12f}, {0.03f, 0.45f, 0.03f}, iron);
        p.box({x, 0.45f, half - 0.12f}, {0.03f, 0.45f, 0.03f}, iron);
        p.box({x, 0.9f, 0}, {0.035f, 0.03f, half - 0.1f}, paint);  // the rail, painted for a warning
    }
    out.platform->add<engine::mesh_renderer>()->set_mesh(p.take());
    return out;
}

}  // namespace torvane
