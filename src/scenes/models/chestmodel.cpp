/*
 * Builds a chest from a fixed base and a hinged lid, with an animator on their root. The combat
 * flag changes only the colours, so both kinds share one geometry and one set of clips. The clips
 * address the lid by name, so the child and the tracks must keep the same one.
 */
#include "scenes/models/chestmodel.h"

#include "render/components.h"
#include "scenes/models/meshbuilder.h"

namespace torvane {

namespace {
using engine::vec4;

// Filled by position in buildchest, so reordering the fields would swap colours.
struct chestcolors {
    vec4 wood, band, lock, inside;
};

void attach(engine::object* o, meshbuilder& m) { o->add<engine::mesh_renderer>()->set_mesh(m.take()); }
}  // namespace

engine::anim_clip_set chestclips() {
    using engine::anim_key;
    // Built once, on the first call. Opening overshoots to -118 degrees at 0.45 s, then settles at
    // -108.
    static const engine::anim_clip_set clips = engine::make_clip_set({
        {"open", 0.6f, false, {{"lid", {anim_key{0, {0, 0, 0}}, anim_key{0.45f, {-118, 0, 0}}, anim_key{0.6f, {-108, 0, 0}}}}}},
        {"closed", 0.1f, false, {{"lid", {anim_key{0, {0, 0, 0}}}}}},
    });
    return clips;
}

engine::object* buildchest(engine::game& g, const std::string& name, bool combat, engine::object* parent) {
    const chestcolors c = combat ? chestcolors{{0.22f, 0.20f, 0.22f, 1}, {0.72f, 0.16f, 0.14f, 1}, {0.95f, 0.75f, 0.3f, 1}, {0.1f, 0.06f, 0.05f, 1}}
                                 : chestcolors{{0.55f, 0.33f, 0.16f, 1}, {0.92f, 0.68f, 0.26f, 1}, {0.85f, 0.85f, 0.8f, 1}, {0.2f, 0.12f, 0.06f, 1}};
    // w and d are half sizes but h is the full height, hence h / 2 in the boxes.
    const float w = 0.4f, d = 0.27f, h = 0.42f;
    auto* root = g.create(name, parent);

    auto* base = g.create("base", root);
    meshbuilder b;
    b.box({0, h / 2, 0}, {w, h / 2, d}, c.wood);
    // Its top is at 0.422, just above the wood's 0.42, so the wood doesn't cover it.
    b.box({0, h - 0.01f, 0}, {w - 0.03f, 0.012f, d - 0.03f}, c.inside);  // the dark inside seen when open
    for (float x : {-w * 0.62f, w * 0.62f}) b.box({x, h / 2, 0}, {0.035f, h / 2 + 0.005f, d + 0.008f}, c.band);
    b.box({0, 0.02f, 0}, {w + 0.01f, 0.02f, d + 0.01f}, c.band);
    b.box({0, h - 0.07f, d + 0.015f}, {0.05f, 0.06f, 0.015f}, c.lock);
    attach(base, b);

    // The lid's pivot is the back edge of the top; its mesh reaches forward from there.
    auto* lid = g.create("lid", root);
    lid->set_local_position({0, h, -d});
    meshbuilder l;
    const float lh = 0.16f;
    // A faceted barrel top: a box under a roof of two slopes.
    l.box({0, 0.04f, d}, {w, 0.04f, d}, c.wood);
    // The roof rises from 0.08 to 0.16 while its half depth narrows from 0.27 to about 0.12.
    l.frustum({0, 0.08f, d}, lh - 0.08f, {w, d}, {w, d * 0.45f}, c.wood);
    for (float x : {-w * 0.62f, w * 0.62f}) {
        l.box({x, 0.04f, d}, {0.036f, 0.045f, d + 0.008f}, c.band);
        // The extra 0.005 of height keeps the bands proud of the roof.
        l.frustum({x, 0.08f, d}, lh - 0.075f, {0.036f, d + 0.008f}, {0.036f, d * 0.45f + 0.008f}, c.band);
    }
    l.box({0, 0.02f, 2 * d + 0.012f}, {0.04f, 0.035f, 0.012f}, c.lock);  // the hasp
    attach(lid, l);

    auto* a = root->add<engine::animator>();
    a->clips = chestclips();
    a->default_clip = "closed";
    return root;
}

}  // namespace torvane
