#include "scenes/menuvisuals.h"

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <string>

#include "data/register_.h"
#include "render/components.h"
#include "scenes/models/chestmodel.h"
#include "scenes/models/duellistmodel.h"
#include "scenes/models/knifemodels.h"
#include "scenes/models/meshbuilder.h"

namespace torvane {

namespace {

using engine::mat4;
using engine::vec3;
using engine::vec4;

constexpr float tau = 6.2831853f;

vec4 rgb(float r, float g, float b) { return {r, g, b, 1}; }
vec4 shade(vec4 c, float k) { return {std::min(1.f, c.r * k), std::min(1.f, c.g * k), std::min(1.f, c.b * k), c.a}; }

// The same scatter on every run: a cheap hash of two numbers into [0, 1).
float hash(float a, float b) {
    float v = std::sin(a * 127.1f + b * 311.7f) * 43758.5453f;
    return v - std::floor(v);
}

namespace tone {
const vec4 grass = rgb(0.44f, 0.58f, 0.28f);
const vec4 grassdry = rgb(0.66f, 0.64f, 0.34f);
const vec4 dirt = rgb(0.58f, 0.44f, 0.30f);
const vec4 bark = rgb(0.40f, 0.27f, 0.18f);
const vec4 wood = rgb(0.70f, 0.50f, 0.30f);
const vec4 woodlight = rgb(0.86f, 0.68f, 0.44f);
const vec4 cream = rgb(0.98f, 0.92f, 0.80f);
const vec4 red = rgb(0.78f, 0.18f, 0.16f);
const vec4 pine = rgb(0.20f, 0.40f, 0.26f);
const vec4 pinelight = rgb(0.30f, 0.50f, 0.28f);
const vec4 rock = rgb(0.62f, 0.56f, 0.50f);
const vec4 iron = rgb(0.28f, 0.28f, 0.31f);
const vec4 hill = rgb(0.46f, 0.52f, 0.40f);
}  // namespace tone

engine::object* batch(engine::game& g, const std::string& name, engine::object* parent, meshbuilder& m, bool casts,
                      float coat = 0) {
    engine::object* o = g.create(name, parent);
    auto* r = o->add<engine::mesh_renderer>();
    r->set_mesh(m.take());
    r->cast_shadows = casts;
    r->material().coat = coat;
    return o;
}

// The clearing's height: flat where the figures stand, rising into low hills behind.
float groundheight(float x, float z) {
    float far = std::clamp((z - 4.f) / 30.f, 0.f, 1.f);
    float side = std::clamp((std::fabs(x) - 5.f) / 12.f, 0.f, 1.f);
    float wave = 0.6f * std::sin(x * 0.21f + 0.7f) * std::cos(z * 0.17f) + 0.4f * std::sin(x * 0.53f - z * 0.31f);
    return (far * 4.5f + side * 1.5f) * (0.6f + 0.4f * wave) + 0.04f * wave;
}

void ground(meshbuilder& m) {
    const float cell = 1.6f;
    for (float z = -8; z < 44; z += cell)
        for (float x = -26; x < 26; x += cell) {
            vec3 a{x, groundheight(x, z), z}, b{x + cell, groundheight(x + cell, z), z};
            vec3 c{x + cell, groundheight(x + cell, z + cell), z + cell}, d{x, groundheight(x, z + cell), z + cell};
            float k = hash(x, z);
            vec4 c0 = k < 0.25f ? tone::grassdry : tone::grass;
            // A worn patch of earth where the duellist stands and the target is walked to.
            if (std::fabs(x + 0.4f) < 2.6f && z > -1.5f && z < 1.8f && k > 0.35f) c0 = tone::dirt;
            m.triangle(a, d, c, shade(c0, 0.94f + 0.12f * k));
            m.triangle(a, c, b, shade(c0, 0.9f + 0.12f * hash(z, x)));
        }
}

void pine(meshbuilder& m, vec3 at, float s) {
    m.cylinder(at, 0.6f * s, 0.12f * s, 0.09f * s, 5, tone::bark);
    for (int i = 0; i < 3; ++i) {
        float y = at.y + (0.5f + 0.7f * float(i)) * s, r = (1.0f - 0.24f * float(i)) * s;
        m.cylinder({at.x, y, at.z}, 1.1f * s, r, 0, 7, i % 2 ? tone::pinelight : tone::pine);
    }
}

void boulder(meshbuilder& m, vec3 at, float s, float seed) {
    std::vector<std::vector<vec3>> rings;
    const float ys[] = {0.f, 0.45f, 0.9f, 1.1f};
    const float rs[] = {1.f, 1.05f, 0.6f, 0.f};
    for (int k = 0; k < 4; ++k) {
        std::vector<vec3> ring;
        for (int i = 0; i < 6; ++i) {
            float a = tau * (float(i) + seed) / 6.f;
            float r = rs[k] * s * (0.85f + 0.15f * hash(seed + float(k), float(i)));
            ring.push_back(at + vec3{r * std::cos(a), ys[k] * s * 0.7f, r * std::sin(a)});
        }
        rings.push_back(ring);
    }
    m.loft(rings, std::vector<vec4>{shade(tone::rock, 0.85f), tone::rock, shade(tone::rock, 1.1f)});
}

// A round target of planks on a trestle, its face toward -Z, painted rings on it.
void target(meshbuilder& m, vec3 centre) {
    // Legs behind the face, leaning back.
    for (float sx : {-1.f, 1.f}) {
        mat4 keep = m.frame;
        m.frame = glm::translate(mat4(1), centre + vec3{sx * 0.45f, -0.6f, 0.35f}) *
                  glm::mat4_cast(engine::euler({-12, 0, sx * 8}));
        m.box({0, 0, 0}, {0.05f, 0.75f, 0.05f}, tone::bark);
        m.frame = keep;
    }
    m.box(centre + vec3{0, -0.75f, 0.3f}, {0.55f, 0.04f, 0.04f}, tone::bark);
    mat4 keep = m.frame;
    m.frame = glm::translate(mat4(1), centre) * glm::mat4_cast(engine::euler({-90, 0, 0}));
    m.cylinder({0, -0.1f, 0}, 0.2f, 0.72f, 0.72f, 14, tone::wood);
    m.cylinder({0, 0.1f, 0}, 0.012f, 0.66f, 0.66f, 14, tone::woodlight);
    const float radii[] = {0.54f, 0.42f, 0.28f, 0.15f};
    for (int i = 0; i < 4; ++i)
        m.cylinder({0, 0.112f + 0.006f * float(i), 0}, 0.006f, radii[i], radii[i], 14, i % 2 ? tone::cream : tone::red);
    m.cylinder({0, 0.136f, 0}, 0.006f, 0.06f, 0.06f, 10, tone::cream);
    m.frame = keep;
}

void stump(meshbuilder& m, vec3 at) {
    m.cylinder(at, 0.62f, 0.44f, 0.36f, 9, tone::bark);
    m.cylinder(at + vec3{0, 0.62f, 0}, 0.02f, 0.33f, 0.33f, 9, tone::woodlight);
    m.cylinder(at + vec3{0, 0.641f, 0}, 0.004f, 0.18f, 0.18f, 9, tone::wood);
    // Roots spreading into the ground.
    for (int i = 0; i < 5; ++i) {
        float a = tau * (float(i) + 0.3f) / 5.f;
        vec3 p = at + vec3{std::cos(a) * 0.4f, 0.06f, std::sin(a) * 0.4f};
        m.box(p, {0.09f, 0.07f, 0.09f}, shade(tone::bark, 0.85f));
    }
}

void fence(meshbuilder& m, vec3 from, vec3 to, int posts) {
    for (int i = 0; i < posts; ++i) {
        vec3 p = from + (to - from) * (float(i) / float(posts - 1));
        p.y = groundheight(p.x, p.z);
        m.cylinder(p, 1.0f, 0.07f, 0.06f, 5, tone::bark);
    }
    vec3 mid = (from + to) * 0.5f, d = to - from;
    float len = glm::length(d);
    mat4 keep = m.frame;
    m.frame = glm::translate(mat4(1), mid) *
              glm::mat4_cast(engine::euler({0, glm::degrees(std::atan2(d.x, d.z)), 0}));
    for (float y : {0.45f, 0.85f}) m.box({0, y + groundheight(mid.x, mid.z), 0}, {0.03f, 0.05f, len * 0.5f}, tone::wood);
    m.frame = keep;
}

engine::particle_system* motes(engine::game& g, engine::object* parent, const std::string& name, vec3 at) {
    return engine::add_particle_loop(g, name, parent, at,
                                     {.rate = 4, .start_speed = 0.35f, .gravity = -0.02f, .spread_degrees = 120,
                                      .start_lifetime = 6, .start_size = 0.05f, .end_size_factor = 0.5f,
                                      .start_color = {1.0f, 0.93f, 0.72f, 0.7f}, .end_color = {1.0f, 0.85f, 0.6f, 0},
                                      .max_particles = 30});
}

engine::particle_system* flame(engine::game& g, engine::object* parent, vec3 at) {
    return engine::add_particle_loop(g, "torchflame", parent, at,
                                     {.rate = 26, .start_speed = 0.9f, .gravity = -1.4f, .spread_degrees = 20,
                                      .start_lifetime = 0.5f, .start_size = 0.26f, .end_size_factor = 0.25f,
                                      .start_color = {1, 0.78f, 0.35f, 1}, .end_color = {1, 0.25f, 0.08f, 0},
                                      .max_particles = 36});
}

// Glints rising around the shown knife.
engine::particle_system* glints(engine::game& g, engine::object* parent, vec3 at) {
    return engine::add_particle_loop(g, "knifeglints", parent, at,
                                     {.rate = 6, .start_speed = 0.25f, .gravity = -0.15f, .spread_degrees = 70,
                                      .start_lifetime = 2.2f, .start_size = 0.06f, .end_size_factor = 0.1f,
                                      .start_color = {1.0f, 0.85f, 0.45f, 0.9f}, .end_color = {1.0f, 0.6f, 0.2f, 0},
                                      .max_particles = 20});
}

// The idling duellist holds the knife chosen in the showcase: browsing to a knife the player owns
// puts it in the hand; a locked one leaves the last owned knife there.
class heldknife : public engine::behaviour {
  public:
    engine::object* socket = nullptr;
    engine::object* held = nullptr;
    int shown = -1;

    void update() override {
        auto* r = torvane::register_::ins();
        if (!r || !socket || r->currentknife == shown) return;
        const auto* k = r->knife(r->currentknife);
        if (!k || !k->knifeowned) return;
        if (held) owner_game().destroy_object(held);
        shown = r->currentknife;
        held = buildknife(owner_game(), shown, "handknife", socket);
    }
};

// Widens the menu camera's view on a narrow (upright) window just enough that the duellist and the
// two knives beside the centre one stay inside the picture; a wide window keeps the set's own view.
class menuframing : public engine::behaviour {
  public:
    std::vector<vec3> points;  // world points that must stay in the picture
    float basefov = 50;

    void start() override { apply(); }
    void late_update() override { apply(); }

  private:
    float aspect_ = -1;
    void apply() {
        auto* c = obj().get<engine::camera>();
        if (!c) return;
        const float aspect = c->aspect();
        if (aspect == aspect_) return;
        aspect_ = aspect;
        c->field_of_view = menufieldofview(c->view_matrix(), points, aspect, basefov);
    }
};

}  // namespace

float menufieldofview(const engine::mat4& view, const std::vector<engine::vec3>& points, float aspect,
                      float basefov) {
    constexpr float margin = 0.92f;  // of the half picture, so nothing touches the edge
    float need = std::tan(glm::radians(basefov) / 2);
    for (vec3 p : points) {
        const engine::vec4 v = view * engine::vec4(p, 1);
        const float depth = -v.z;  // in front of the camera
        if (depth <= 0.1f) continue;
        need = std::max(need, std::abs(v.x / depth) / (margin * std::max(aspect, 1e-3f)));
        need = std::max(need, std::abs(v.y / depth) / margin);
    }
    return std::min(glm::degrees(2 * std::atan(need)), 100.f);
}

engine::object* buildmenubackdrop(engine::game& g, int knife, showcaseparts* out) {
    engine::game::scope sc(g);
    knife = std::clamp(knife, 0, knifecount - 1);
    engine::object* root = g.create("menuvisuals");

    // Warm late-afternoon light: a low sun from behind the camera's right, shadows falling long
    // toward the woods, fog thick enough that the hills are shapes only.
    auto& env = engine::render_world::of(g).environment;
    env = engine::environment{};
    env.sky_zenith = {0.30f, 0.46f, 0.76f};
    env.sky_horizon = {0.99f, 0.74f, 0.52f};
    env.ground_color = {0.40f, 0.36f, 0.28f};
    env.ambient_sky = {0.54f, 0.58f, 0.74f};
    env.ambient_ground = {0.42f, 0.34f, 0.24f};
    env.ambient_intensity = 0.6f;
    env.fog_color = {0.96f, 0.76f, 0.58f};
    env.fog_density = 0.03f;

    engine::object* sun = g.create("menusun", root);
    sun->set_euler_angles({17, -38, 0});
    auto* l = sun->add<engine::light>();
    l->type = engine::light_type::directional;
    l->color = {1.0f, 0.82f, 0.6f};
    l->intensity = 1.15f;
    l->shadows = true;
    l->shadow_distance = 16;

    engine::object* cam = g.create("menucamera", root);
    const vec3 eye{0.15f, 1.55f, -4.3f}, look{0.1f, 1.05f, 0.4f};
    cam->set_position(eye);
    cam->set_rotation(engine::look_rotation(look - eye));
    auto* c = cam->add<engine::camera>();
    c->field_of_view = 50;
    c->far_clip = 160;
    c->clear = engine::clear_mode::sky;

    // The target stands back on the right, clear of the showcase's row.
    const vec3 targetshift{2.1f, 0, 3.2f};
    // The static set: one batch that casts shadows (props near the camera), one that only takes them.
    meshbuilder props, land;
    ground(land);
    target(props, vec3{1.75f, 1.25f, 0.9f} + targetshift);
    stump(props, {0.1f, 0, 0.35f});
    fence(props, {-4.2f, 0, 2.6f}, {-1.6f, 0, 4.4f}, 5);
    fence(props, {2.8f, 0, 3.8f}, {5.4f, 0, 2.4f}, 4);
    boulder(props, {-2.7f, 0, -0.4f}, 0.45f, 0.2f);
    boulder(props, {3.1f, 0, -0.2f}, 0.32f, 1.7f);
    boulder(props, {2.5f, 0, 2.6f}, 0.6f, 3.1f);
    // The torch by the duellist.
    props.cylinder({-2.45f, 0, 1.3f}, 1.55f, 0.06f, 0.05f, 5, tone::bark);
    props.cylinder({-2.45f, 1.55f, 1.3f}, 0.2f, 0.07f, 0.15f, 6, tone::iron);
    // Woods and hills beyond the clearing, thinning into the fog.
    for (int i = 0; i < 70; ++i) {
        float x = -24 + 48 * hash(float(i), 1.3f), z = 6 + 30 * hash(2.1f, float(i));
        if (std::fabs(x) < 2.5f && z < 10) continue;
        pine(land, {x, groundheight(x, z) - 0.1f, z}, 1.1f + 1.2f * hash(float(i), 7.7f));
    }
    for (int i = 0; i < 6; ++i) {
        float x = -60 + 24 * float(i) + 8 * hash(float(i), 4.f), z = 70 + 20 * hash(5.f, float(i));
        land.frustum({x, -2, z}, 14 + 10 * hash(float(i), 9.f), {18, 14}, {5, 4}, shade(tone::hill, 0.9f + 0.2f * hash(3.f, float(i))));
    }
    batch(g, "menuprops", root, props, true, 0.05f);
    batch(g, "menuland", root, land, false);

    // The showcase: the row of knives, the centre one above the stump, the next two toward the
    // back on the right, the rest waiting beyond the picture's edges. A holder at rest lays its
    // knife flat, pointing right with its face to the camera; the showcase tilts owned knives
    // upright and spins the centre one.
    const vec3 slots[] = {{-6.5f, 1.3f, 0.35f}, {0.1f, 1.32f, 0.35f}, {1.3f, 1.42f, 0.8f}, {2.3f, 1.95f, 2.6f},
                          {7.5f, 1.5f, 3.4f}};
    int n = 0;
    for (vec3 p : slots) {
        engine::object* slot = g.create("menuplacement" + std::to_string(n++), root);
        slot->set_position(p);
        if (out) out->slots.push_back(slot);
    }
    for (int i = 0; i < knifecount; ++i) {
        engine::object* holder = g.create("showcaseknife" + std::to_string(i), root);
        holder->set_position(slots[std::min(i + 1, 4)]);
        engine::object* model = buildknife(g, i, "model", holder);
        model->set_local_euler_angles({0, 90, 0});
        model->set_local_scale({3.2f, 3.2f, 3.2f});
        model->set_local_position({-0.2f, 0, 0});
        if (out) {
            out->knifes.push_back(holder);
            out->renderers.push_back({});
            if (auto* r = model->get_in_children<engine::mesh_renderer>(true)) out->renderers.back().push_back(r);
        }
    }
    glints(g, root, {0.1f, 0.9f, 0.35f});

    // Knives from earlier throws in the target, grips toward the camera.
    const struct {
        vec3 at, angles;
        int knife;
    } stuck[] = {{{1.62f, 1.38f, 0.64f}, {-6, 10, 20}, 4}, {{1.98f, 1.12f, 0.64f}, {8, -14, -35}, 8},
                 {{1.55f, 0.98f, 0.64f}, {4, 18, 70}, 12}};
    for (int i = 0; i < 3; ++i) {
        engine::object* k = buildknife(g, stuck[i].knife, "targetknife" + std::to_string(i), root);
        k->set_position(stuck[i].at + targetshift);
        k->set_euler_angles(stuck[i].angles);
    }

    // The duellist idling on the left, turned a little toward the knife, the chosen knife in hand.
    engine::object* figure = buildduellist(g, "menuduellist", root);
    figure->set_position({-1.45f, 0, 0.55f});
    figure->set_euler_angles({0, 152, 0});
    if (engine::object* socket = knifesocket(*figure)) {
        auto* hold = figure->add<heldknife>();
        hold->socket = socket;
        hold->shown = knife;
        hold->held = buildknife(g, knife, "handknife", socket);
    }
    // The chests beside it are the chest controller's (scenes/chestscene).

    // The figure's outline and the two knives right of the centre, at either of their looks (flat, or
    // tilted upright when owned), are what an upright window must still frame.
    auto* framing = cam->add<menuframing>();
    framing->basefov = c->field_of_view;
    for (float x : {-0.4f, 0.4f})
        for (float y : {0.f, 1.9f}) framing->points.push_back(vec3{-1.45f + x, y, 0.55f});
    for (int s : {2, 3})
        for (float x : {-0.7f, 0.3f})
            for (float y : {-0.5f, 0.5f}) framing->points.push_back(slots[s] + vec3{x, y, 0});

    flame(g, root, {-2.45f, 1.8f, 1.3f});
    const vec3 drift[] = {{-1.2f, 1.2f, -1.2f}, {1.3f, 1.6f, -0.8f}, {0, 2.2f, 1.5f}, {-2.6f, 1.0f, 2.5f}};
    int k = 0;
    for (vec3 p : drift) motes(g, root, "menumotes" + std::to_string(k++), p);
    return root;
}

}  // namespace torvane
