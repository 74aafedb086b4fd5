#include "scenes/models/knifemodels.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "render/components.h"
#include "scenes/models/meshbuilder.h"

namespace torvane {

namespace {

using engine::vec2;
using engine::vec3;
using engine::vec4;

struct palette {
    vec4 blade, bladedark, grip, gripaccent, metal;
};

// Tier one: bright steel with a model's own grip colour; tier two: gold on black.
palette paletteof(int model, bool gold) {
    static const vec4 grips[knifemodelcount] = {
        {0.32f, 0.20f, 0.11f, 1}, {0.18f, 0.30f, 0.20f, 1}, {0.22f, 0.24f, 0.16f, 1},
        {0.45f, 0.28f, 0.14f, 1}, {0.80f, 0.22f, 0.14f, 1}, {0.13f, 0.33f, 0.55f, 1},
        {0.38f, 0.22f, 0.12f, 1}, {0.20f, 0.20f, 0.22f, 1}, {0.85f, 0.45f, 0.10f, 1}};
    static const vec4 accents[knifemodelcount] = {
        {0.55f, 0.38f, 0.20f, 1}, {0.90f, 0.62f, 0.20f, 1}, {0.35f, 0.38f, 0.25f, 1},
        {0.85f, 0.25f, 0.15f, 1}, {0.95f, 0.85f, 0.70f, 1}, {0.95f, 0.55f, 0.15f, 1},
        {0.85f, 0.70f, 0.35f, 1}, {0.95f, 0.35f, 0.10f, 1}, {0.20f, 0.20f, 0.24f, 1}};
    if (gold)
        return {{0.98f, 0.76f, 0.28f, 1}, {0.78f, 0.52f, 0.16f, 1}, {0.08f, 0.08f, 0.09f, 1},
                {0.72f, 0.10f, 0.12f, 1}, {0.95f, 0.80f, 0.40f, 1}};
    return {{0.80f, 0.82f, 0.86f, 1}, {0.58f, 0.61f, 0.66f, 1}, grips[model], accents[model], {0.52f, 0.54f, 0.58f, 1}};
}

// One cross-section of a blade: the spine point and the edge point in the blade's plane (z, y),
// and the thickness at the spine.
struct station {
    vec2 spine, edge;
    float t;
};

// A single-edged section: a flat spine, flat faces that bevel down to the edge.
std::vector<vec3> singleedge(const station& s) {
    vec2 mid = s.spine + (s.edge - s.spine) * 0.5f;
    float h = s.t * 0.5f;
    return {{-h, s.spine.y, s.spine.x}, {h, s.spine.y, s.spine.x}, {h, mid.y, mid.x},
            {0, s.edge.y, s.edge.x},    {-h, mid.y, mid.x}};
}

// A double-edged section (spear points): sharp top and bottom.
std::vector<vec3> doubleedge(const station& s) {
    vec2 a = s.spine + (s.edge - s.spine) * 0.3f, b = s.spine + (s.edge - s.spine) * 0.7f;
    float h = s.t * 0.5f;
    return {{0, s.spine.y, s.spine.x}, {h, a.y, a.x}, {h, b.y, b.x}, {0, s.edge.y, s.edge.x}, {-h, b.y, b.x}, {-h, a.y, a.x}};
}

void blade(meshbuilder& m, const std::vector<station>& st, bool twoedges, vec4 face, vec4 edgecolor) {
    std::vector<std::vector<vec3>> rings;
    for (auto& s : st) rings.push_back(twoedges ? doubleedge(s) : singleedge(s));
    std::vector<vec4> bands;
    for (size_t i = 0; i + 1 < st.size(); ++i) bands.push_back(i % 2 ? face : face * 0.94f + edgecolor * 0.06f);
    m.loft(rings, bands);
    (void)edgecolor;
}

// A grip along -Z from the origin: elliptical rings (rx, ry) at z, banded by colour.
struct gripring {
    float z, rx, ry;
};
void grip(meshbuilder& m, const std::vector<gripring>& rs, const std::vector<vec4>& bands, int sides = 8) {
    std::vector<std::vector<vec3>> rings;
    // From the far end (the pommel) toward the blade, so the loft runs along +Z.
    for (auto it = rs.rbegin(); it != rs.rend(); ++it) {
        std::vector<vec3> ring;
        for (int i = 0; i < sides; ++i) {
            double a = std::numbers::pi / 2 - 2 * std::numbers::pi * i / sides;
            ring.push_back({it->rx * float(std::cos(a)), it->ry * float(std::sin(a)), it->z});
        }
        rings.push_back(ring);
    }
    std::vector<vec4> b;
    for (size_t i = 0; i + 1 < rings.size(); ++i) b.push_back(bands[i % bands.size()]);
    m.loft(rings, b);
}

// A straight blade from z0 to the tip: `spine(f)` and `edge(f)` give the heights at fraction f.
template <class S, class E>
std::vector<station> straight(float z0, float length, int steps, float t, S spine, E edge) {
    std::vector<station> out;
    for (int i = 0; i <= steps; ++i) {
        float f = float(i) / float(steps);
        float z = z0 + length * f;
        float thick = t * (1.f - 0.75f * f * f);
        if (i == steps) thick = 0;
        out.push_back({{z, spine(f)}, {z, edge(f)}, thick});
    }
    return out;
}

void bayonet(meshbuilder& m, const palette& p) {
    auto st = straight(0.015f, 0.2f, 8, 0.006f, [](float f) { return f < 0.8f ? 0.012f : 0.012f - (f - 0.8f) * 0.1f; },
                       [](float f) { return f < 0.7f ? -0.016f : -0.016f + (f - 0.7f) * (0.024f / 0.3f); });
    st.back().spine.y = st.back().edge.y = -0.008f;
    blade(m, st, false, p.blade, p.bladedark);
    m.box({0, 0.004f, 0.008f}, {0.012f, 0.034f, 0.007f}, p.metal);  // cross-guard
    m.cylinder({0, 0.036f, 0.0f}, 0.012f, 0.008f, 0.008f, 6, p.metal);  // muzzle ring stub
    grip(m, {{0.001f, 0.012f, 0.016f}, {-0.03f, 0.013f, 0.018f}, {-0.06f, 0.012f, 0.017f}, {-0.09f, 0.013f, 0.018f},
             {-0.115f, 0.012f, 0.016f}, {-0.125f, 0.008f, 0.01f}},
         {p.grip, p.gripaccent, p.grip, p.gripaccent, p.metal});
}

void droppoint(meshbuilder& m, const palette& p) {
    auto st = straight(0.012f, 0.16f, 8, 0.007f, [](float f) { return 0.014f - 0.02f * f * f * f; },
                       [](float f) { return -0.02f + 0.016f * f * f; });
    st.back().spine.y = st.back().edge.y = -0.006f;
    blade(m, st, false, p.blade, p.bladedark);
    m.box({0, -0.002f, 0.006f}, {0.011f, 0.026f, 0.006f}, p.metal);
    grip(m, {{0.0f, 0.012f, 0.018f}, {-0.04f, 0.014f, 0.021f}, {-0.08f, 0.012f, 0.018f}, {-0.105f, 0.013f, 0.02f},
             {-0.115f, 0.007f, 0.012f}},
         {p.grip, p.gripaccent, p.grip, p.metal});
}

void m9(meshbuilder& m, const palette& p) {
    auto st = straight(0.015f, 0.19f, 8, 0.0065f, [](float f) { return f < 0.65f ? 0.013f : 0.013f - (f - 0.65f) * 0.06f; },
                       [](float f) { return -0.018f + 0.02f * f * f; });
    st.back().spine.y = st.back().edge.y = -0.006f;
    blade(m, st, false, p.blade, p.bladedark);
    // The saw-back: teeth along the spine.
    for (int i = 0; i < 6; ++i) m.frustum({0, 0.013f, 0.04f + 0.016f * float(i)}, 0.005f, {0.002f, 0.005f}, {0.001f, 0.001f}, p.bladedark);
    m.box({0, 0.0f, 0.008f}, {0.013f, 0.03f, 0.007f}, p.metal);
    grip(m, {{0.001f, 0.014f, 0.017f}, {-0.02f, 0.012f, 0.015f}, {-0.04f, 0.014f, 0.017f}, {-0.06f, 0.012f, 0.015f},
             {-0.08f, 0.014f, 0.017f}, {-0.1f, 0.012f, 0.015f}, {-0.12f, 0.013f, 0.016f}, {-0.128f, 0.008f, 0.01f}},
         {p.grip, p.gripaccent});
}

void tomahawk(meshbuilder& m, const palette& p) {
    // A long haft with the head at the far end, the edge facing down the throw.
    grip(m, {{0.2f, 0.011f, 0.014f}, {0.1f, 0.012f, 0.015f}, {0.0f, 0.013f, 0.016f}, {-0.08f, 0.014f, 0.017f},
             {-0.1f, 0.016f, 0.019f}},
         {p.grip, p.grip, p.gripaccent, p.gripaccent});
    // The head: sections along -Y, each a segment across z, thinning to the edge.
    std::vector<std::vector<vec3>> rings;
    struct sec {
        float y, zfront, zback, t;
    } secs[] = {{0.02f, 0.235f, 0.19f, 0.016f}, {-0.02f, 0.232f, 0.195f, 0.011f}, {-0.05f, 0.245f, 0.18f, 0.007f},
                {-0.075f, 0.262f, 0.165f, 0.003f}};
    for (auto& s : secs) {
        float h = s.t * 0.5f;
        // A lozenge section. The loft runs down, so the ring turns the other way from a loft up
        // Y (z toward x) for its faces to point outward.
        rings.push_back({{0, s.y, s.zfront}, {h, s.y, (s.zfront + s.zback) * 0.5f}, {0, s.y, s.zback}, {-h, s.y, (s.zfront + s.zback) * 0.5f}});
    }
    m.loft(rings, std::vector<vec4>{p.bladedark, p.blade, p.blade});
    m.box({0, 0.03f, 0.212f}, {0.014f, 0.012f, 0.03f}, p.metal);  // the eye around the haft
    m.frustum({0, 0.042f, 0.212f}, 0.03f, {0.006f, 0.012f}, {0.002f, 0.003f}, p.metal);  // the spike on top
}

void throwingknife(meshbuilder& m, const palette& p) {
    // One piece: a double-edged spear point and a flat tang wrapped in cord.
    auto st = straight(0.0f, 0.17f, 8, 0.006f, [](float f) { return 0.015f * (1 - f * f); }, [](float f) { return -0.015f * (1 - f * f); });
    blade(m, st, true, p.blade, p.bladedark);
    m.box({0, 0, -0.055f}, {0.003f, 0.011f, 0.055f}, p.bladedark);
    for (int i = 0; i < 7; ++i) m.box({0, 0, -0.012f - 0.014f * float(i)}, {0.0055f, 0.0125f, 0.0055f}, i % 2 ? p.gripaccent : p.grip);
    m.cylinder({0, -0.004f, -0.118f}, 0.008f, 0.01f, 0.01f, 6, p.metal);
}

void karambit(meshbuilder& m, const palette& p) {
    // A claw: the blade sweeps down and forward along an arc, edge on the inside of the curve.
    std::vector<station> st;
    const int steps = 9;
    for (int i = 0; i <= steps; ++i) {
        float f = float(i) / steps;
        float a = 0.2f + 1.25f * f;  // the arc's angle from vertical
        vec2 centre{0.0f, -0.1f};
        float rout = 0.115f, width = 0.022f * (1 - f * 0.95f);
        vec2 dir{std::sin(a), std::cos(a)};
        vec2 spine = centre + dir * rout, edge = centre + dir * (rout - width);
        st.push_back({spine, edge, i == steps ? 0.f : 0.007f * (1 - 0.6f * f)});
    }
    st.back().edge = st.back().spine;
    blade(m, st, false, p.blade, p.bladedark);
    grip(m, {{0.02f, 0.01f, 0.014f}, {-0.02f, 0.012f, 0.017f}, {-0.06f, 0.011f, 0.016f}, {-0.085f, 0.012f, 0.018f}},
         {p.grip, p.gripaccent, p.grip});
    // The finger ring at the end of the grip.
    const int segs = 8;
    for (int i = 0; i < segs; ++i) {
        float a = 2 * std::numbers::pi_v<float> * (float(i) + 0.5f) / segs;
        m.box({0, 0.024f * std::sin(a), -0.11f + 0.024f * std::cos(a)}, {0.006f, 0.006f, 0.006f}, p.metal);
    }
}

void kukri(meshbuilder& m, const palette& p) {
    // Bent forward and widening toward the belly, heavy at the front.
    std::vector<station> st;
    const int steps = 9;
    for (int i = 0; i <= steps; ++i) {
        float f = float(i) / steps;
        float z = 0.012f + 0.2f * f;
        float bend = -0.05f * f * f;
        float width = (0.02f + 0.03f * std::sin(f * 2.6f)) * (i == steps ? 0.f : 1.f);
        float top = 0.012f + bend;
        st.push_back({{z, top}, {z + 0.004f * f, top - width}, i == steps ? 0.f : 0.009f * (1 - 0.7f * f)});
    }
    st.back().edge = st.back().spine = {st.back().spine.x, st.back().spine.y - 0.01f};
    blade(m, st, false, p.blade, p.bladedark);
    m.box({0, -0.002f, 0.006f}, {0.012f, 0.022f, 0.006f}, p.metal);
    grip(m, {{0.0f, 0.013f, 0.016f}, {-0.04f, 0.015f, 0.02f}, {-0.08f, 0.013f, 0.016f}, {-0.11f, 0.016f, 0.022f},
             {-0.12f, 0.01f, 0.012f}},
         {p.grip, p.gripaccent, p.grip, p.metal});
}

void ballistic(meshbuilder& m, const palette& p) {
    auto st = straight(0.02f, 0.14f, 7, 0.006f, [](float f) { return 0.012f * (1 - f * f); }, [](float f) { return -0.012f * (1 - f * f); });
    blade(m, st, true, p.blade, p.bladedark);
    // The launcher tube, its trigger lever and spring cap.
    grip(m, {{0.02f, 0.016f, 0.016f}, {-0.03f, 0.017f, 0.017f}, {-0.08f, 0.017f, 0.017f}, {-0.12f, 0.016f, 0.016f},
             {-0.13f, 0.011f, 0.011f}},
         {p.metal, p.grip, p.gripaccent, p.metal}, 10);
    m.box({0, -0.022f, -0.01f}, {0.004f, 0.007f, 0.012f}, p.gripaccent);
    m.box({0, 0.02f, -0.06f}, {0.005f, 0.004f, 0.03f}, p.metal);
}

void butterfly(meshbuilder& m, const palette& p) {
    auto st = straight(0.01f, 0.15f, 8, 0.005f, [](float f) { return f < 0.6f ? 0.01f : 0.01f - (f - 0.6f) * 0.045f; },
                       [](float f) { return -0.012f + 0.012f * f * f; });
    st.back().spine.y = st.back().edge.y = -0.004f;
    blade(m, st, false, p.blade, p.bladedark);
    // Two handle halves either side of the blade's tang, with a latch.
    for (float side : {-1.f, 1.f}) {
        m.box({side * 0.007f, 0, -0.06f}, {0.003f, 0.012f, 0.06f}, p.grip);
        for (int i = 0; i < 4; ++i) m.box({side * 0.0105f, 0, -0.025f - 0.025f * float(i)}, {0.0006f, 0.007f, 0.007f}, p.gripaccent);
    }
    m.box({0, 0, 0.004f}, {0.011f, 0.013f, 0.004f}, p.metal);
    m.box({0, -0.015f, -0.118f}, {0.003f, 0.004f, 0.006f}, p.metal);
}

}  // namespace

const char* knifemodelname(int model) {
    static const char* names[knifemodelcount] = {"bayonet", "droppoint", "m9", "tomahawk", "throwingknife",
                                                 "karambit", "kukri", "ballistic", "butterfly"};
    return model >= 0 && model < knifemodelcount ? names[model] : "";
}

engine::mesh_data knifemesh(int knife) {
    if (knife < 0 || knife >= knifecount) return {};
    int model = knife / 2;
    palette p = paletteof(model, knife % 2 == 1);
    meshbuilder m;
    switch (model) {
        case 0: bayonet(m, p); break;
        case 1: droppoint(m, p); break;
        case 2: m9(m, p); break;
        case 3: tomahawk(m, p); break;
        case 4: throwingknife(m, p); break;
        case 5: karambit(m, p); break;
        case 6: kukri(m, p); break;
        case 7: ballistic(m, p); break;
        default: butterfly(m, p); break;
    }
    return m.take();
}

knifefinish knifefinishof(int knife) {
    // The second tier's lacquer catches the light; the first is matte steel.
    return knife % 2 ? knifefinish{{1, 1, 1, 1}, 1.f} : knifefinish{{1, 1, 1, 1}, 0.25f};
}

engine::object* buildknife(engine::game& g, int knife, const std::string& name, engine::object* parent) {
    auto* root = g.create(name, parent);
    auto* mesh = g.create("mesh", root);
    auto* r = mesh->add<engine::mesh_renderer>();
    r->set_mesh(knifemesh(knife));
    auto f = knifefinishof(knife);
    r->set_color(f.maincolor);
    r->material().coat = f.coat;
    return root;
}

}  // namespace torvane
