#include "scenes/mapvisuals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <glm/gtc/matrix_transform.hpp>
#include <random>

#include "render/components.h"
#include "scenes/models/elevatormodel.h"
#include "scenes/models/meshbuilder.h"

namespace torvane {

namespace {

using engine::mat4;
using engine::vec2;
using engine::vec3;
using engine::vec4;

// Scatter that is the same on both clients and on every run, and draws nothing from the game's
// own generator.
class scatter {
  public:
    explicit scatter(const std::string& seed) : gen_(std::hash<std::string>{}(seed)) {}
    float range(float a, float b) { return std::uniform_real_distribution<float>(a, b)(gen_); }
    float jitter(float amount) { return range(-amount, amount); }

  private:
    std::mt19937 gen_;
};

// A smooth pseudo-random field: a few sines of incommensurate frequencies.
float field(float x, float z) {
    return 0.5f * std::sin(x * 0.11f + 1.3f) * std::cos(z * 0.13f - 0.4f) + 0.3f * std::sin(x * 0.27f + z * 0.21f) +
           0.2f * std::sin(z * 0.43f - x * 0.37f + 2.1f);
}

vec4 shade(vec4 c, float k) { return {std::min(1.f, c.r * k), std::min(1.f, c.g * k), std::min(1.f, c.b * k), c.a}; }
vec4 mixc(vec4 a, vec4 b, float t) { return a + (b - a) * std::clamp(t, 0.f, 1.f); }
vec4 rgb(float r, float g, float b) { return {r, g, b, 1}; }

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

struct palette {
    vec4 grass, grassdry, dirt, rock, rockdark, snow, trunk, leaves, leaveslight, roof, plaster, iron, tint;
    vec3 sunangles, suncolor;
    float sunintensity;
    engine::environment env;
};

palette paletteof(maptheme t) {
    palette p;
    if (t == maptheme::quarry) {
        p.grass = rgb(0.66f, 0.52f, 0.34f);
        p.grassdry = rgb(0.74f, 0.60f, 0.40f);
        p.dirt = rgb(0.58f, 0.42f, 0.28f);
        p.rock = rgb(0.78f, 0.52f, 0.36f);
        p.rockdark = rgb(0.58f, 0.36f, 0.26f);
        p.snow = rgb(0.90f, 0.74f, 0.56f);
        p.trunk = rgb(0.42f, 0.30f, 0.22f);
        p.leaves = rgb(0.46f, 0.52f, 0.28f);
        p.leaveslight = rgb(0.58f, 0.60f, 0.32f);
        p.roof = rgb(0.62f, 0.28f, 0.18f);
        p.plaster = rgb(0.86f, 0.76f, 0.60f);
        p.iron = rgb(0.28f, 0.27f, 0.28f);
        p.tint = rgb(0.86f, 0.58f, 0.40f);
        p.sunangles = {16, 62, 0};
        p.suncolor = {1.0f, 0.74f, 0.50f};
        p.sunintensity = 1.15f;
        auto& e = p.env;
        e.sky_zenith = {0.32f, 0.38f, 0.66f};
        e.sky_horizon = {1.0f, 0.66f, 0.42f};
        e.ground_color = {0.52f, 0.36f, 0.26f};
        e.ambient_sky = {0.56f, 0.54f, 0.70f};
        e.ambient_ground = {0.46f, 0.32f, 0.22f};
        e.ambient_intensity = 0.58f;
        e.fog_color = {0.93f, 0.66f, 0.47f};
        e.fog_density = 0.017f;
    } else {
        p.grass = rgb(0.42f, 0.56f, 0.27f);
        p.grassdry = rgb(0.60f, 0.62f, 0.32f);
        p.dirt = rgb(0.56f, 0.44f, 0.30f);
        p.rock = rgb(0.62f, 0.56f, 0.50f);
        p.rockdark = rgb(0.46f, 0.42f, 0.40f);
        p.snow = rgb(0.96f, 0.90f, 0.86f);
        p.trunk = rgb(0.40f, 0.27f, 0.18f);
        p.leaves = rgb(0.20f, 0.42f, 0.26f);
        p.leaveslight = rgb(0.30f, 0.52f, 0.28f);
        p.roof = rgb(0.72f, 0.30f, 0.20f);
        p.plaster = rgb(0.92f, 0.84f, 0.70f);
        p.iron = rgb(0.30f, 0.31f, 0.34f);
        p.tint = rgb(0.80f, 0.66f, 0.50f);
        p.sunangles = {21, 72, 0};
        p.suncolor = {1.0f, 0.84f, 0.62f};
        p.sunintensity = 1.1f;
        auto& e = p.env;
        e.sky_zenith = {0.30f, 0.46f, 0.76f};
        e.sky_horizon = {0.99f, 0.76f, 0.54f};
        e.ground_color = {0.40f, 0.36f, 0.28f};
        e.ambient_sky = {0.52f, 0.58f, 0.74f};
        e.ambient_ground = {0.40f, 0.34f, 0.24f};
        e.ambient_intensity = 0.56f;
        e.fog_color = {0.95f, 0.77f, 0.60f};
        e.fog_density = 0.016f;
    }
    return p;
}

// ---- blocks -------------------------------------------------------------------------------------

// Every block model is built in the block's own frame (centred, unrotated), so the knife-facing
// surfaces stay on the collider's faces; details stand out from them by a few centimetres only.
struct blockmodel {
    meshbuilder& m;
    vec3 h;  // half size
    vec4 c;
    scatter& rnd;

    void plainbox() { m.box({0, 0, 0}, h, c); }

    // A wooden crate: the body, a frame along its twelve edges and a middle board on each side.
    void crate() {
        m.box({0, 0, 0}, h * 0.985f, c);
        vec4 frame = shade(c, 0.62f);
        float t = std::min({h.x, h.y, h.z}) * 0.16f;
        for (float sx : {-1.f, 1.f})
            for (float sz : {-1.f, 1.f}) m.box({sx * (h.x - t), 0, sz * (h.z - t)}, {t, h.y, t}, frame);
        for (float sy : {-1.f, 1.f}) {
            for (float sz : {-1.f, 1.f}) m.box({0, sy * (h.y - t), sz * (h.z - t)}, {h.x - 2 * t, t, t}, frame);
            for (float sx : {-1.f, 1.f}) m.box({sx * (h.x - t), sy * (h.y - t), 0}, {t, t, h.z - 2 * t}, frame);
        }
        vec4 board = shade(c, 1.12f);
        m.box({0, 0, 0}, {h.x + 0.004f, t * 0.8f, h.z + 0.004f}, board);
    }

    // A barrel: staves as a prism, two iron hoops and a lighter lid.
    void barrel() {
        float r = std::min(h.x, h.z);
        m.cylinder({0, -h.y, 0}, 2 * h.y, r * 0.92f, r * 0.92f, 10, c);
        m.cylinder({0, -h.y * 0.35f, 0}, h.y * 0.7f, r, r, 10, shade(c, 1.08f));
        for (float y : {-0.7f, 0.55f}) m.cylinder({0, h.y * y, 0}, h.y * 0.12f, r * 0.97f, r * 0.97f, 10, rgb(0.2f, 0.2f, 0.22f));
        m.cylinder({0, h.y - 0.02f, 0}, 0.025f, r * 0.8f, r * 0.8f, 10, shade(c, 1.3f));
    }

    // A faceted boulder filling the box: rings of jittered radius.
    void boulder() {
        std::vector<std::vector<vec3>> rings;
        const int sides = 7;
        const float ys[] = {-1.f, -0.55f, 0.25f, 0.8f, 1.f};
        const float rs[] = {0.8f, 1.f, 0.95f, 0.62f, 0.f};
        float twist = rnd.range(0, 1);
        for (int k = 0; k < 5; ++k) {
            std::vector<vec3> ring;
            for (int i = 0; i < sides; ++i) {
                double a = 2 * 3.14159265 * (i + twist) / sides;
                float r = rs[k] * (k == 4 ? 1.f : rnd.range(0.86f, 1.f));
                ring.push_back({h.x * r * float(std::cos(a)), h.y * ys[k], h.z * r * float(std::sin(a))});
            }
            rings.push_back(ring);
        }
        m.loft(rings, std::vector<vec4>{shade(c, 0.9f), c, shade(c, 1.06f), shade(c, 1.12f)});
    }

    // A stone wall: plinth, body with pilasters and a coping stone.
    void wall() {
        vec4 cap = shade(c, 1.15f), plinth = shade(c, 0.8f), pier = shade(c, 0.94f);
        m.box({0, 0, 0}, h, c);
        float e = 0.04f;
        m.box({0, -h.y + 0.15f, 0}, {h.x + e, 0.15f, h.z + e}, plinth);
        m.box({0, h.y - 0.06f, 0}, {h.x + e * 1.5f, 0.08f, h.z + e * 1.5f}, cap);
        bool alongx = h.x >= h.z;
        float len = alongx ? h.x : h.z;
        int piers = std::max(0, int(len / 2.5f));
        for (int i = -piers; i <= piers; ++i) {
            float at = len * float(i) / float(std::max(1, piers)) * 0.9f;
            vec3 p = alongx ? vec3{at, 0, 0} : vec3{0, 0, at};
            vec3 s = alongx ? vec3{0.18f, h.y - 0.05f, h.z + e} : vec3{h.x + e, h.y - 0.05f, 0.18f};
            m.box(p, s, pier);
        }
    }

    // A quarry face: horizontal strata of alternating tone, some set back a little.
    void strata(const palette& pal) {
        float y = -h.y;
        int band = 0;
        while (y < h.y - 1e-3f) {
            float t = std::min(h.y - y, rnd.range(0.6f, 1.4f));
            float inset = band % 3 == 1 ? 0.05f : 0.f;
            vec4 col = mixc(c, band % 2 ? pal.rock : pal.rockdark, 0.35f);
            col = shade(col, rnd.range(0.92f, 1.08f));
            m.box({0, y + t * 0.5f, 0}, {h.x - inset, t * 0.5f, h.z - inset}, col);
            y += t;
            ++band;
        }
        // Loose blocks along the top edge.
        for (float x = -h.x + 0.6f; x < h.x - 0.4f; x += rnd.range(1.2f, 2.4f)) {
            float s = rnd.range(0.15f, 0.3f);
            m.box({x, h.y + s * 0.5f, rnd.jitter(h.z * 0.6f)}, {s * 1.4f, s * 0.5f, s}, shade(c, 0.9f));
        }
    }

    // A plank or beam: the board with darker grain strips along its length.
    void plank() {
        m.box({0, 0, 0}, h, c);
        bool alongx = h.x >= h.z;
        vec4 grain = shade(c, 0.8f);
        for (float o : {-0.45f, 0.1f, 0.5f}) {
            if (alongx)
                m.box({0, h.y, o * h.z}, {h.x * 0.96f, 0.006f, h.z * 0.06f}, grain);
            else
                m.box({o * h.x, h.y, 0}, {h.x * 0.06f, 0.006f, h.z * 0.96f}, grain);
        }
    }

    // A metal girder: a web with top and bottom flanges.
    void girder() {
        vec4 flange = shade(c, 1.15f);
        bool alongx = h.x >= h.z;
        vec3 web = alongx ? vec3{h.x, h.y * 0.8f, h.z * 0.35f} : vec3{h.x * 0.35f, h.y * 0.8f, h.z};
        m.box({0, 0, 0}, web, c);
        m.box({0, h.y * 0.9f, 0}, {h.x, h.y * 0.1f, h.z}, flange);
        m.box({0, -h.y * 0.9f, 0}, {h.x, h.y * 0.1f, h.z}, flange);
    }

    // A ramp: the slab with treads across it.
    void ramp() {
        m.box({0, 0, 0}, h, c);
        vec4 tread = shade(c, 0.78f);
        bool alongz = h.z >= h.x;
        float len = alongz ? h.z : h.x;
        for (float t = -len + 0.3f; t < len - 0.2f; t += 0.5f) {
            if (alongz)
                m.box({0, h.y, t}, {h.x * 0.92f, 0.015f, 0.05f}, tread);
            else
                m.box({t, h.y, 0}, {0.05f, 0.015f, h.z * 0.92f}, tread);
        }
    }

    // A stone well: a round curb with a dark water disc and a small gallows.
    void well(const palette& pal) {
        float r = std::min(h.x, h.z);
        m.box({0, -h.y + 0.05f, 0}, {h.x, 0.05f, h.z}, shade(c, 0.85f));
        m.cylinder({0, -h.y, 0}, 2 * h.y, r * 0.96f, r * 0.92f, 12, c);
        m.cylinder({0, h.y - 0.08f, 0}, 0.1f, r, r, 12, shade(c, 1.15f));
        m.cylinder({0, h.y - 0.01f, 0}, 0.02f, r * 0.7f, r * 0.7f, 12, rgb(0.12f, 0.18f, 0.22f));
        for (float s : {-1.f, 1.f}) m.box({s * r * 0.8f, h.y + 0.6f, 0}, {0.05f, 0.6f, 0.05f}, pal.trunk);
        m.box({0, h.y + 1.18f, 0}, {r * 0.85f, 0.05f, 0.05f}, pal.trunk);
        m.frustum({0, h.y + 1.22f, 0}, 0.35f, {r * 0.95f, 0.45f}, {r * 0.95f, 0.02f}, pal.roof);
    }

    // A mine cart: the tub on a chassis with four wheels.
    void cart(const palette& pal) {
        m.frustum({0, -h.y + 0.3f, 0}, 2 * h.y - 0.3f, {h.x * 0.85f, h.z * 0.85f}, {h.x, h.z}, c);
        m.box({0, -h.y + 0.25f, 0}, {h.x * 0.7f, 0.06f, h.z * 0.9f}, pal.iron);
        m.box({0, h.y - 0.02f, 0}, {h.x * 0.8f, 0.03f, h.z * 0.8f}, shade(pal.rockdark, 0.9f));  // the load
        mat4 keep = m.frame;
        for (float sx : {-1.f, 1.f})
            for (float sz : {-0.6f, 0.6f}) {
                m.frame = keep * glm::translate(mat4(1), vec3{sx * h.x * 0.8f, -h.y + 0.18f, sz * h.z}) *
                          glm::rotate(mat4(1), glm::radians(90.f), vec3{0, 0, 1});
                m.cylinder({0, -0.05f, 0}, 0.1f, 0.18f, 0.18f, 8, pal.iron);
            }
        m.frame = keep;
    }

    // A post with a cap and a lantern bracket.
    void post() {
        m.box({0, 0, 0}, h, c);
        m.box({0, h.y + 0.04f, 0}, {h.x + 0.05f, 0.04f, h.z + 0.05f}, shade(c, 1.2f));
        m.box({0, -h.y + 0.1f, 0}, {h.x + 0.06f, 0.1f, h.z + 0.06f}, shade(c, 0.8f));
    }

    // A rock pile: a few boulders within the box.
    void rockpile() {
        vec3 full = h;
        const vec3 spots[] = {{-0.45f, -0.15f, 0.1f}, {0.35f, -0.2f, -0.2f}, {0.05f, 0.2f, 0.05f}, {0.55f, -0.35f, 0.45f}};
        const float sizes[] = {0.6f, 0.62f, 0.55f, 0.35f};
        mat4 keep = m.frame;
        for (int i = 0; i < 4; ++i) {
            vec3 sz = full * sizes[i];
            vec3 at = spots[i] * full;
            m.frame = keep * glm::translate(mat4(1), at) *
                      glm::rotate(mat4(1), glm::radians(rnd.range(0, 360)), vec3{0, 1, 0});
            blockmodel b{m, sz, shade(c, rnd.range(0.9f, 1.1f)), rnd};
            b.boulder();
        }
        m.frame = keep;
        m.box({0, -full.y * 0.4f, 0}, full * vec3{0.85f, 0.6f, 0.8f}, shade(c, 0.85f));
    }

    // A ledge the duellists stand on: strata below, a worn floor of flagstones on top.
    void ledge(const palette& pal) {
        strata(pal);
        for (float x = -h.x + 0.5f; x < h.x; x += 1.0f)
            for (float z = -h.z + 0.5f; z < h.z; z += 1.0f) {
                float k = 0.5f + 0.5f * field(x * 3.1f, z * 2.7f);
                m.box({x, h.y + 0.005f, z}, {0.47f, 0.006f, 0.47f}, shade(mixc(c, pal.snow, 0.25f), 0.9f + 0.15f * k));
            }
    }
};

// ---- the ground and the land around it ----------------------------------------------------------

// Static geometry split by where it lies, so that a view skips the parts behind it: by the angle
// around the map's centre (land and scenery) or by the side of the map (the blocks).
struct sectors {
    static constexpr int count = 8;
    meshbuilder part[count];
    meshbuilder& at(vec3 p) {
        float a = std::atan2(p.z, p.x) + 3.14159265f;
        return part[std::clamp(int(a / 6.2831853f * count), 0, count - 1)];
    }
};
struct bands {
    meshbuilder part[3];
    meshbuilder& at(vec3 p) { return part[p.z < -4 ? 0 : p.z > 4 ? 2 : 1]; }
};

struct landshape {
    vec2 lo, hi;  // the playable ground's rectangle
    maptheme theme;

    // Height of the land: flat on the ground's rectangle, rising away from it into hills and,
    // far off, mountains; the quarry's rim climbs steeper.
    float at(float x, float z) const {
        float dx = std::max({lo.x - x, 0.f, x - hi.x});
        float dz = std::max({lo.y - z, 0.f, z - hi.y});
        float d = std::sqrt(dx * dx + dz * dz);
        if (d <= 0) return -0.03f;
        float n = field(x, z);
        float rise = theme == maptheme::quarry ? 0.55f : 0.3f;
        float hills = d * rise + n * std::min(d, 12.f) * 0.35f;
        float far = std::max(0.f, d - 45.f);
        float mountains = far * (0.55f + 0.35f * std::sin(x * 0.031f + 0.7f) * std::cos(z * 0.027f));
        return std::max(-0.03f, hills + mountains);
    }
};

vec4 landcolour(const palette& pal, maptheme theme, float x, float z, float y) {
    float n = 0.5f + 0.5f * field(x * 1.9f + 3.f, z * 1.7f);
    if (theme == maptheme::quarry) {
        vec4 c = mixc(pal.grass, pal.grassdry, n);
        if (y > 6) c = mixc(c, pal.rock, (y - 6) / 6);
        if (y > 22) c = mixc(pal.rock, pal.rockdark, 0.3f + 0.3f * n);
        return c;
    }
    vec4 c = mixc(pal.grass, pal.grassdry, n * 0.8f);
    if (y > 10) c = mixc(c, pal.rock, (y - 10) / 8);
    if (y > 30) c = mixc(pal.rock, pal.snow, (y - 30) / 6);
    return c;
}

void landgrid(sectors& out, const landshape& land, const palette& pal, float extent, float cell, float skip,
              float drop) {
    int n = int(std::round(2 * extent / cell));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            float x0 = -extent + cell * float(i), z0 = -extent + cell * float(j);
            float x1 = x0 + cell, z1 = z0 + cell;
            // Cells that lie wholly on the playable ground, or inside the finer grid, are left out.
            if (x0 >= land.lo.x - 1e-3f && x1 <= land.hi.x + 1e-3f && z0 >= land.lo.y - 1e-3f && z1 <= land.hi.y + 1e-3f)
                continue;
            if (skip > 0 && x0 >= -skip && x1 <= skip && z0 >= -skip && z1 <= skip) continue;
            auto p = [&](float x, float z) { return vec3{x, land.at(x, z) - drop, z}; };
            vec3 a = p(x0, z0), b = p(x0, z1), c = p(x1, z1), d = p(x1, z0);
            vec3 mid = (a + b + c + d) * 0.25f;
            vec4 col = landcolour(pal, land.theme, mid.x, mid.z, mid.y);
            meshbuilder& m = out.at(mid);
            if ((i + j) % 2) {
                m.triangle(a, b, c, col);
                m.triangle(a, c, d, shade(col, 0.96f));
            } else {
                m.triangle(a, b, d, col);
                m.triangle(b, c, d, shade(col, 0.96f));
            }
        }
}

// The playable ground's top as tiles of varying tone, worn toward dirt where the duellists walk.
void groundtop(meshbuilder& m, const leveldata::block& b, const palette& pal, const leveldata& level, maptheme theme) {
    vec3 h = b.size * 0.5f;
    float top = b.center.y + h.y;
    float cell = 2.f;
    int nx = std::max(1, int(std::round(b.size.x / cell))), nz = std::max(1, int(std::round(b.size.z / cell)));
    float sx = b.size.x / float(nx), sz = b.size.z / float(nz);
    vec4 base = mixc(b.color, pal.grass, 0.35f);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < nz; ++j) {
            float x0 = b.center.x - h.x + sx * float(i), z0 = b.center.z - h.z + sz * float(j);
            float x1 = x0 + sx, z1 = z0 + sz;
            float cx = (x0 + x1) * 0.5f, cz = (z0 + z1) * 0.5f;
            float near = 99;
            for (auto& side : level.sides)
                for (auto& path : side.paths)
                    for (auto& p : path) near = std::min(near, std::hypot(p.x - cx, p.z - cz));
            float n = 0.5f + 0.5f * field(cx * 2.3f, cz * 1.9f);
            vec4 c = mixc(base, pal.grassdry, n * 0.6f);
            c = mixc(c, pal.dirt, std::clamp(1.f - (near - 1.f) / 3.f, 0.f, 1.f) * (theme == maptheme::quarry ? 0.4f : 0.8f));
            vec3 a{x0, top, z0}, bb{x0, top, z1}, cc{x1, top, z1}, d{x1, top, z0};
            m.triangle(a, bb, cc, c);
            m.triangle(a, cc, d, shade(c, 0.97f));
        }
    // The slab's sides (for the rare view over its edge) and bottom close the tiles into a solid.
    // They are cut cell by cell as the tiles are: a face as large as the slab would make the
    // piece of this mesh the renderer draws it with as large as the slab, and a full-size top
    // under the tiles would have every pixel of the ground shaded twice.
    const float x0 = b.center.x - h.x, z0 = b.center.z - h.z, bottom = b.center.y - h.y;
    const vec4 sidecolour = shade(base, 0.7f);
    auto xat = [&](int i) { return x0 + sx * float(i); };
    auto zat = [&](int j) { return z0 + sz * float(j); };
    // Outward when p0 -> p1 turns clockwise seen from above.
    auto strip = [&](vec3 p0, vec3 p1) { m.quad(p0, {p0.x, top, p0.z}, {p1.x, top, p1.z}, p1, sidecolour); };
    for (int i = 0; i < nx; ++i) {
        strip({xat(i), bottom, zat(0)}, {xat(i + 1), bottom, zat(0)});
        strip({xat(i + 1), bottom, zat(nz)}, {xat(i), bottom, zat(nz)});
        for (int j = 0; j < nz; ++j)
            m.quad({xat(i), bottom, zat(j)}, {xat(i + 1), bottom, zat(j)}, {xat(i + 1), bottom, zat(j + 1)},
                   {xat(i), bottom, zat(j + 1)}, sidecolour);
    }
    for (int j = 0; j < nz; ++j) {
        strip({xat(0), bottom, zat(j + 1)}, {xat(0), bottom, zat(j)});
        strip({xat(nx), bottom, zat(j)}, {xat(nx), bottom, zat(j + 1)});
    }
}

// Grass tufts or pebbles over the ground, clear of every block and path.
void tufts(meshbuilder& m, const leveldata& level, const leveldata::block& ground, const palette& pal, maptheme theme,
           scatter& rnd) {
    vec3 h = ground.size * 0.5f;
    float top = ground.center.y + h.y;
    for (int i = 0; i < 160; ++i) {
        float x = ground.center.x + rnd.jitter(h.x - 0.5f), z = ground.center.z + rnd.jitter(h.z - 0.5f);
        bool clear = true;
        for (auto& b : level.geometry) {
            if (&b == &ground || b.kind == "ground") continue;
            vec3 bh = b.size * 0.5f + vec3{0.4f};
            if (std::fabs(x - b.center.x) < bh.x && std::fabs(z - b.center.z) < bh.z) clear = false;
        }
        for (auto& side : level.sides)
            for (auto& path : side.paths)
                for (auto& p : path)
                    if (std::hypot(p.x - x, p.z - z) < 1.6f) clear = false;
        if (!clear) continue;
        float s = rnd.range(0.12f, 0.26f);
        if (theme == maptheme::quarry) {
            m.frustum({x, top, z}, s * 0.5f, {s * 0.7f, s * 0.5f}, {s * 0.35f, s * 0.25f}, shade(pal.rockdark, rnd.range(0.9f, 1.2f)));
        } else {
            vec4 c = mixc(pal.grass, pal.grassdry, rnd.range(0, 1));
            m.cylinder({x, top, z}, s * 1.6f, s * 0.6f, 0.f, 3, shade(c, 0.9f));
            m.cylinder({x + s * 0.4f, top, z + s * 0.2f}, s * 1.2f, s * 0.45f, 0.f, 3, c);
        }
    }
}

// ---- scenery ------------------------------------------------------------------------------------

void pine(meshbuilder& m, vec3 at, float s, const palette& pal, scatter& rnd) {
    m.cylinder(at, 1.0f * s, 0.16f * s, 0.11f * s, 5, pal.trunk);
    vec4 a = shade(pal.leaves, rnd.range(0.85f, 1.1f)), b = shade(pal.leaveslight, rnd.range(0.9f, 1.1f));
    m.cylinder(at + vec3{0, 0.8f * s, 0}, 2.0f * s, 1.25f * s, 0.f, 7, a);
    m.cylinder(at + vec3{0, 1.8f * s, 0}, 1.6f * s, 0.95f * s, 0.f, 7, b);
    m.cylinder(at + vec3{0, 2.7f * s, 0}, 1.2f * s, 0.6f * s, 0.f, 6, a);
}

void broadleaf(meshbuilder& m, vec3 at, float s, const palette& pal, scatter& rnd) {
    m.cylinder(at, 1.3f * s, 0.14f * s, 0.1f * s, 5, pal.trunk);
    vec4 c = shade(pal.leaveslight, rnd.range(0.85f, 1.15f));
    std::vector<std::vector<vec3>> rings;
    const float ys[] = {1.0f, 1.5f, 2.3f, 2.9f};
    const float rs[] = {0.5f, 1.2f, 1.0f, 0.f};
    for (int k = 0; k < 4; ++k) {
        std::vector<vec3> ring;
        for (int i = 0; i < 6; ++i) {
            double a = 2 * 3.14159265 * i / 6;
            float r = rs[k] * s * (k == 3 ? 1.f : rnd.range(0.85f, 1.f));
            ring.push_back(at + vec3{r * float(std::cos(a)), ys[k] * s, r * float(std::sin(a))});
        }
        rings.push_back(ring);
    }
    m.loft(rings, std::vector<vec4>{shade(c, 0.85f), c, shade(c, 1.1f)});
}

void house(meshbuilder& m, vec3 at, float yaw, const palette& pal) {
    mat4 keep = m.frame;
    m.frame = glm::translate(mat4(1), at) * glm::rotate(mat4(1), glm::radians(yaw), vec3{0, 1, 0});
    m.box({0, 1.3f, 0}, {2.2f, 1.3f, 1.6f}, pal.plaster);
    m.box({0, 0.15f, 0}, {2.3f, 0.15f, 1.7f}, shade(pal.rock, 0.9f));
    // The roof: a prism along x.
    vec4 r = pal.roof;
    vec3 a{-2.5f, 2.6f, -1.9f}, b{2.5f, 2.6f, -1.9f}, c{2.5f, 3.9f, 0}, d{-2.5f, 3.9f, 0};
    vec3 e{-2.5f, 2.6f, 1.9f}, f{2.5f, 2.6f, 1.9f};
    m.quad(a, d, c, b, r);
    m.quad(e, f, c, d, shade(r, 0.9f));
    m.triangle(a, e, d, shade(r, 0.8f));
    m.triangle(b, c, f, shade(r, 0.8f));
    m.quad(a, b, f, e, shade(r, 0.6f));
    m.box({0, 0.8f, -1.61f}, {0.4f, 0.8f, 0.02f}, pal.trunk);  // door
    for (float x : {-1.3f, 1.3f}) m.box({x, 1.5f, -1.61f}, {0.3f, 0.3f, 0.02f}, rgb(0.95f, 0.75f, 0.4f));
    m.box({1.2f, 3.9f, 0.6f}, {0.22f, 0.6f, 0.22f}, shade(pal.rock, 0.8f));  // chimney
    m.frame = keep;
}

void mesa(meshbuilder& m, vec3 at, float w, float hgt, const palette& pal, scatter& rnd) {
    float y = at.y;
    float r = w;
    for (int k = 0; k < 3; ++k) {
        float t = hgt / 3 * rnd.range(0.8f, 1.2f);
        m.cylinder({at.x, y, at.z}, t, r, r * 0.88f, 7, shade(k % 2 ? pal.rock : pal.rockdark, rnd.range(0.9f, 1.1f)));
        y += t;
        r *= 0.86f;
    }
}

void torchprop(meshbuilder& m, vec3 at, const palette& pal) {
    m.cylinder(at, 1.5f, 0.06f, 0.05f, 5, pal.trunk);
    m.cylinder(at + vec3{0, 1.5f, 0}, 0.22f, 0.08f, 0.17f, 6, pal.iron);
}

// ---- assembly -----------------------------------------------------------------------------------

engine::object* batch(engine::game& g, const std::string& name, engine::object* parent, meshbuilder& m, bool casts,
                      float coat = 0) {
    engine::object* o = g.create(name, parent);
    auto* r = o->add<engine::mesh_renderer>();
    r->set_mesh(m.take());
    r->cast_shadows = casts;
    r->material().coat = coat;
    return o;
}

engine::particle_system* fire(engine::game& g, const std::string& name, engine::object* parent, vec3 at) {
    return engine::add_particle_loop(g, name, parent, at,
                                     {.rate = 26, .start_speed = 1.1f, .gravity = -1.4f, .spread_degrees = 22,
                                      .start_lifetime = 0.55f, .start_size = 0.32f, .end_size_factor = 0.25f,
                                      .start_color = {1, 0.78f, 0.35f, 1}, .end_color = {1, 0.25f, 0.08f, 0},
                                      .max_particles = 40});
}

engine::particle_system* dust(engine::game& g, const std::string& name, engine::object* parent, vec3 at, vec4 colour) {
    return engine::add_particle_loop(g, name, parent, at,
                                     {.rate = 3, .start_speed = 0.7f, .gravity = -0.03f, .spread_degrees = 100,
                                      .start_lifetime = 7, .start_size = 0.07f, .end_size_factor = 0.6f,
                                      .start_color = colour, .end_color = {colour.r, colour.g, colour.b, 0},
                                      .max_particles = 30, .additive = false});
}

bool inside(vec2 lo, vec2 hi, float x, float z, float margin) {
    return x > lo.x - margin && x < hi.x + margin && z > lo.y - margin && z < hi.y + margin;
}

}  // namespace

maptheme themeof(const leveldata& level) {
    for (auto& s : level.sides)
        if (s.elevator) return maptheme::quarry;
    return has(level.name, "quarry") || level.name == "map2" ? maptheme::quarry : maptheme::meadow;
}

engine::object* dressmap(engine::game& g, const leveldata& level) {
    engine::game::scope sc(g);
    const maptheme theme = themeof(level);
    const palette pal = paletteof(theme);
    scatter rnd("mapvisuals " + level.name);

    engine::object* root = g.create("mapvisuals");

    auto& world = engine::render_world::of(g);
    world.environment = pal.env;
    engine::object* sun = g.create("sun", root);
    sun->set_euler_angles(pal.sunangles);
    auto* l = sun->add<engine::light>();
    l->type = engine::light_type::directional;
    l->color = pal.suncolor;
    l->intensity = pal.sunintensity;
    l->shadows = true;
    l->shadow_distance = 52;

    // The playable ground's rectangle: the largest ground block, else the borders' inside.
    const leveldata::block* ground = nullptr;
    for (auto& b : level.geometry)
        if (b.kind == "ground" && (!ground || b.size.x * b.size.z > ground->size.x * ground->size.z)) ground = &b;
    vec2 lo{-20, -24}, hi{20, 24};
    if (ground) {
        lo = {ground->center.x - ground->size.x * 0.5f, ground->center.z - ground->size.z * 0.5f};
        hi = {ground->center.x + ground->size.x * 0.5f, ground->center.z + ground->size.z * 0.5f};
    }

    meshbuilder flat;
    bands props;
    sectors land, farland, scenery;
    for (auto& b : level.geometry) {
        // The plain box the scene builder gave the block is replaced by the batched model.
        if (engine::object* o = g.find(b.name))
            if (auto* r = o->get<engine::mesh_renderer>()) r->set_enabled(false);
        if (b.kind == "ground") {
            groundtop(flat, b, pal, level, theme);
            continue;
        }
        meshbuilder& pm = props.at(b.center);
        pm.frame = glm::translate(mat4(1), b.center) * glm::mat4_cast(engine::euler(b.rotation));
        // The level's colours, warmed toward the map's light and a little livelier.
        vec4 colour = mixc(b.color, pal.tint, 0.3f);
        float grey = (colour.r + colour.g + colour.b) / 3.f;
        colour = vec4{grey, grey, grey, 1} + (colour - vec4{grey, grey, grey, 1}) * 1.35f;
        colour.a = 1;
        blockmodel bm{pm, b.size * 0.5f, colour, rnd};
        const std::string& n = b.name;
        if (has(n, "crate"))
            bm.crate();
        else if (has(n, "barrel"))
            bm.barrel();
        else if (has(n, "rockpile"))
            bm.rockpile();
        else if (has(n, "rock"))
            bm.boulder();
        else if (has(n, "well"))
            bm.well(pal);
        else if (has(n, "cart"))
            bm.cart(pal);
        else if (has(n, "ledge"))
            bm.ledge(pal);
        else if (has(n, "cliff"))
            bm.strata(pal);
        else if (has(n, "post") || has(n, "leg"))
            bm.post();
        else if (has(n, "crane") || (b.kind == "plank" && b.color.r < 0.45f && std::fabs(b.color.r - b.color.b) < 0.08f))
            bm.girder();
        else if (b.kind == "wall")
            bm.wall();
        else if (b.kind == "ramp")
            bm.ramp();
        else if (b.kind == "plank")
            bm.plank();
        else
            bm.plainbox();
    }
    for (auto& m : props.part) m.frame = mat4(1);
    if (ground) tufts(flat, level, *ground, pal, theme, rnd);

    // The land around the ground: a fine ring near it, a coarse one out to the mountains, the
    // coarse one a little lower where they overlap so that no seam shows through.
    landshape shape{lo, hi, theme};
    // The two rings are batched apart: the fine one lies in the sun's shadow map and the coarse
    // one mostly beyond it, and a batch holding both would be drawn in pieces as wide as the
    // coarse cells, each paying for the shadow lookup wherever its near end enters the map.
    landgrid(land, shape, pal, 64, 4, 0, 0);
    landgrid(farland, shape, pal, 240, 24, 48, 0.4f);

    // The land's far rim rises and falls with the mountains, and where it dips below the top of a
    // duellist's view the sky showed through as a notch. A ring standing inside the land's last
    // cells closes the horizon for good. It lies beyond the distance at which the fog has taken
    // everything, so it looks like the fogged mountains around it, and it lets the renderer leave
    // out the sky the ring hides (and anything as far). Its top is a low ridge of its own, high
    // enough to hide the sky a little above the top of a level view from anywhere on the map;
    // looking higher, the mountains behind still stand out above it wherever they rise further.
    {
        float reach = 0, height = 0;
        for (vec2 c : {lo, hi, vec2{lo.x, hi.y}, vec2{hi.x, lo.y}}) reach = std::max(reach, glm::length(c));
        for (auto& b : level.geometry) height = std::max(height, b.center.y + b.size.y * 0.5f);
        reach += 8;    // the borders stand a few units outside the ground
        height += 25;  // room above the highest block for the overview camera
        const float radius = 236, covered = 36;  // degrees above the level
        const float lowest = height + (radius + reach) * std::tan(glm::radians(covered));
        const int sectors = 8, segments = 9, rows = 8;
        auto top = [&](float a) {
            float x = std::cos(a) * radius, z = std::sin(a) * radius;
            return lowest + 28 * (0.5f + 0.5f * field(x * 0.9f + 11.f, z * 0.9f - 7.f));
        };
        for (int k = 0; k < sectors; ++k) {
            meshbuilder ring;
            for (int i = 0; i < segments; ++i) {
                float a0 = 6.2831853f * float(k * segments + i) / float(sectors * segments);
                float a1 = 6.2831853f * float(k * segments + i + 1) / float(sectors * segments);
                vec3 p0{std::cos(a0) * radius, 0, std::sin(a0) * radius};
                vec3 p1{std::cos(a1) * radius, 0, std::sin(a1) * radius};
                float t0 = top(a0), t1 = top(a1);
                for (int j = 0; j < rows; ++j) {
                    // From under the lowest land up to the top, in rows so that each piece the
                    // renderer makes of it stays small and can be judged on its own.
                    float f0 = float(j) / float(rows), f1 = float(j + 1) / float(rows);
                    ring.quad(p0 + vec3{0, -1 + (t0 + 1) * f0, 0}, p0 + vec3{0, -1 + (t0 + 1) * f1, 0},
                              p1 + vec3{0, -1 + (t1 + 1) * f1, 0}, p1 + vec3{0, -1 + (t1 + 1) * f0, 0},
                              vec4{pal.env.fog_color, 1});
                }
            }
            engine::object* o = batch(g, "maphorizon" + std::to_string(k), root, ring, false);
            auto& m = o->get<engine::mesh_renderer>()->material();
            m.unlit = true;
            m.double_sided = true;
        }
        world.environment.horizon_reach = reach;
        world.environment.horizon_height = height;
        world.environment.horizon_distance = radius + reach;
        world.environment.horizon_elevation = covered;
    }

    // Scenery beyond the borders: woods and a few houses, or mesas and scrub.
    for (int i = 0; i < 150; ++i) {
        float a = rnd.range(0, 6.2831853f), d = rnd.range(6, 40);
        vec2 c = (lo + hi) * 0.5f, half = (hi - lo) * 0.5f;
        float x = c.x + std::cos(a) * (half.x + d), z = c.y + std::sin(a) * (half.y + d);
        if (inside(lo, hi, x, z, 4)) continue;
        vec3 at{x, shape.at(x, z) - 0.1f, z};
        float s = rnd.range(0.9f, 1.6f);
        meshbuilder& sm = scenery.at(at);
        if (theme == maptheme::quarry) {
            if (i % 3 == 0)
                broadleaf(sm, at, s * 0.8f, pal, rnd);
            else {
                blockmodel b{sm, vec3{s * 0.8f, s * 0.6f, s * 0.7f}, shade(pal.rock, rnd.range(0.85f, 1.1f)), rnd};
                mat4 keep = sm.frame;
                sm.frame = glm::translate(mat4(1), at + vec3{0, s * 0.4f, 0});
                b.boulder();
                sm.frame = keep;
            }
        } else if (i % 4 == 0) {
            broadleaf(sm, at, s, pal, rnd);
        } else {
            pine(sm, at, s * 1.2f, pal, rnd);
        }
    }
    if (theme == maptheme::quarry) {
        for (int i = 0; i < 9; ++i) {
            float a = 6.2831853f * (float(i) + rnd.range(0, 0.6f)) / 9.f;
            float x = std::cos(a) * rnd.range(95, 140), z = std::sin(a) * rnd.range(95, 140);
            vec3 at{x, shape.at(x, z) - 1, z};
            mesa(scenery.at(at), at, rnd.range(10, 18), rnd.range(16, 30), pal, rnd);
        }
    } else {
        const vec3 houses[] = {{-30, 0, 8}, {-33, 0, -6}, {31, 0, -10}, {34, 0, 12}};
        for (int i = 0; i < 4; ++i) {
            vec3 at = houses[i];
            at.y = shape.at(at.x, at.z) - 0.2f;
            house(scenery.at(at), at, at.x < 0 ? 90.f + float(i) * 12 : -90.f - float(i) * 9, pal);
        }
    }

    // Fire on both sides: torches before the back walls, braziers on the ledges.
    std::vector<vec3> flames;
    for (size_t s = 0; s < level.sides.size(); ++s) {
        const auto& side = level.sides[s];
        if (side.paths.empty() || side.paths[0].empty()) continue;
        vec3 first = side.paths.front().front(), last = side.paths.back().back();
        float back = first.z < 0 ? -1.f : 1.f;
        for (vec3 p : {first, last}) {
            vec3 at = p + vec3{(p.x < 0 ? -1.6f : 1.6f), 0, back * 1.2f};
            torchprop(props.at(at), at, pal);
            flames.push_back(at + vec3{0, 1.78f, 0});
        }
    }

    // Batches named by their role and part: mapprops0..2, mapground, mapland0..7, maplandfar0..7,
    // mapscenery0..7, maphorizon0..7.
    for (int i = 0; i < 3; ++i)
        if (!props.part[i].data().positions.empty())
            batch(g, "mapprops" + std::to_string(i), root, props.part[i], true, 0.08f);
    batch(g, "mapground", root, flat, false);
    for (int i = 0; i < sectors::count; ++i) {
        if (!land.part[i].data().positions.empty())
            batch(g, "mapland" + std::to_string(i), root, land.part[i], false);
        if (!farland.part[i].data().positions.empty())
            batch(g, "maplandfar" + std::to_string(i), root, farland.part[i], false);
        if (!scenery.part[i].data().positions.empty())
            batch(g, "mapscenery" + std::to_string(i), root, scenery.part[i], false);
    }

    for (size_t i = 0; i < flames.size(); ++i) fire(g, "torchflame" + std::to_string(i), root, flames[i]);
    vec4 mote = theme == maptheme::quarry ? vec4{0.95f, 0.80f, 0.62f, 0.55f} : vec4{1.0f, 0.95f, 0.78f, 0.6f};
    const vec3 motes[] = {{-8, 1.5f, -6}, {8, 1.8f, -4}, {0, 2.2f, 0}, {-6, 1.6f, 6}, {7, 2.0f, 7}, {0, 3, -9}, {0, 3, 9}};
    int k = 0;
    for (vec3 p : motes) dust(g, "dust" + std::to_string(k++), root, p, mote);

    // The elevators: a cage on each lower stop, the riding platform's model on the platform the
    // scene builder made (it moves, so it is its own mesh).
    for (size_t s = 0; s < level.sides.size(); ++s) {
        const auto& side = level.sides[s];
        if (!side.elevator) continue;
        const auto& e = *side.elevator;
        std::string n = std::to_string(s);
        float height = (e.upper.y - e.lower.y) + 2.4f;
        vec3 base = e.lower + vec3{0, e.size.y * 0.5f, 0};
        elevatorparts parts = buildelevator(g, "elevator" + n, base, height, root);
        float yaw = side.yaw;
        parts.cage->set_local_euler_angles({0, yaw, 0});
        if (engine::object* p = g.find("platform" + n)) {
            if (auto* r = p->get<engine::mesh_renderer>()) r->set_enabled(false);
            parts.platform->set_parent(p, false);
            parts.platform->set_local_position({0, e.size.y * 0.5f, 0});
            parts.platform->set_local_euler_angles({0, yaw, 0});
        } else {
            parts.platform->set_local_euler_angles({0, yaw, 0});
        }
    }
    return root;
}

}  // namespace torvane
