/*
 * Builds a self-contained scene in a game: ground, props, two figures, a torch, a moving knife,
 * two cameras and a HUD. build_demo_scene() creates everything in one pass, using solid() for
 * meshes and rect() for HUD layout, and returns a demo_scene of handles into what it made. After
 * that, the code here runs in two places: demo_trail::update(), which moves the knife and rewrites
 * its ribbon, and the button's click handler, which counts clicks. The ground, its colours and the
 * trees depend on the same height function, hills(), so changing it moves them together.
 */
#include "window/demo_scene.h"

#include <cmath>

#include "engine/game.h"
#include "render/primitives.h"

namespace engine {

namespace {

// The two wave terms stay within 0.35 + 0.25 = 0.6 of zero, so the middle is nearly flat. Beyond a
// radius of 18 the rim climbs 0.45 per unit: at d = 28 it adds 4.5, which closes the valley in.
float hills(float x, float z) {
    float d = std::sqrt(x * x + z * z);
    float rim = d > 18 ? (d - 18) * 0.45f : 0.f;
    return 0.35f * std::sin(x * 0.35f) * std::cos(z * 0.28f) + 0.25f * std::sin(x * 0.9f + z * 0.7f) + rim;
}

// k runs from 0 to 1 and mixes the two greens in stripes. Since the waves reach 0.6 at most, a
// height above 2.2 needs at least 1.6 from the rim, so rock starts no nearer than about 21.5 from
// the centre.
vec4 grass(float x, float z, float y) {
    float k = 0.5f + 0.5f * std::sin(x * 1.7f + z * 2.3f);
    vec4 low{0.47f, 0.62f, 0.30f, 1}, high{0.62f, 0.66f, 0.34f, 1}, rock{0.62f, 0.50f, 0.42f, 1};
    vec4 c = low + (high - low) * k;
    return y > 2.2f ? rock : c;
}

// The origin is the middle of the torso. With centred boxes the legs end 0.85 + 0.4 = 1.25 below
// it, and the scene relies on that: a platform's top is at 0.6 + 0.8 = 1.4, so the figure is
// placed at 1.4 + 1.25 = 2.65. Change the leg length and that height together.
mesh_data duellist(vec4 coat) {
    mesh_data m = primitives::box({0.7f, 1.0f, 0.4f}, coat);
    primitives::append(m, primitives::box({0.45f, 0.45f, 0.45f}, {0.93f, 0.76f, 0.62f, 1}), {0, 0.8f, 0});
    primitives::append(m, primitives::box({0.22f, 0.8f, 0.25f}, {0.25f, 0.22f, 0.28f, 1}), {-0.18f, -0.85f, 0});
    primitives::append(m, primitives::box({0.22f, 0.8f, 0.25f}, {0.25f, 0.22f, 0.28f, 1}), {0.18f, -0.85f, 0});
    primitives::append(m, primitives::box({0.18f, 0.75f, 0.18f}, coat), {0.48f, 0.05f, 0});
    primitives::append(m, primitives::box({0.18f, 0.75f, 0.18f}, coat), {-0.48f, 0.05f, 0});
    return m;
}

mesh_data tree() {
    mesh_data m = primitives::cone(0.18f, 0.14f, 1.2f, 5, {0.45f, 0.30f, 0.20f, 1});
    primitives::append(m, primitives::cone(1.1f, 0, 2.2f, 6, {0.24f, 0.47f, 0.28f, 1}), {0, 1.0f, 0});
    primitives::append(m, primitives::cone(0.8f, 0, 1.6f, 6, {0.30f, 0.55f, 0.30f, 1}), {0, 2.1f, 0});
    return m;
}

// The trail of the flying knife: a ribbon rebuilt every frame along its recent path.
class demo_trail : public behaviour {
public:
    // Shared with the trail's mesh_renderer, so what update() writes here is what gets drawn. It
    // must be set before the first update(), which uses it without a check; knife may stay null.
    std::shared_ptr<mesh> ribbon;
    object* knife = nullptr;

    // The path is a pure function of game time, so the trail needs no stored history and looks the
    // same at any frame rate. The formula for p is repeated for q below; both must change together
    // or the ribbon leaves the knife.
    void update() override {
        float t = float(owner_game().time());
        vec3 p{std::sin(t * 0.8f) * 6.f, 2.6f + std::sin(t * 1.6f) * 0.4f, std::cos(t * 0.5f) * 1.5f};
        if (knife) {
            knife->set_local_position(p);
            knife->set_local_euler_angles({0, t * 140.f, t * 720.f});
        }
        auto& d = ribbon->data;
        d.clear();
        // 24 samples 0.02 s apart reach 23 * 0.02 = 0.46 s into the past.
        const int n = 24;
        for (int i = 0; i < n; ++i) {
            float tt = t - float(i) * 0.02f;
            vec3 q{std::sin(tt * 0.8f) * 6.f, 2.6f + std::sin(tt * 1.6f) * 0.4f, std::cos(tt * 0.5f) * 1.5f};
            // Width and opacity shrink linearly towards the tail: at i = 0 the half width is 0.12,
            // at i = 23 it is 0.12 / 24 = 0.005.
            float w = 0.12f * (1 - float(i) / n);
            float a = 0.85f * (1 - float(i) / n);
            d.positions.push_back(q + vec3{0, w, 0});
            d.positions.push_back(q - vec3{0, w, 0});
            d.normals.push_back({0, 0, 1});
            d.normals.push_back({0, 0, 1});
            d.colors.push_back({1, 0.95f, 0.7f, a});
            d.colors.push_back({1, 0.6f, 0.3f, a});
            // Each sample adds an upper and a lower vertex, and from the second one on, two
            // triangles join it to the sample before. For i = 1, b is 2 and the triangles are 0,
            // 1, 2 and 1, 3, 2.
            if (i > 0) {
                uint32_t b = uint32_t(i * 2);
                d.indices.insert(d.indices.end(), {b - 2, b - 1, b, b - 1, b + 1, b});
            }
        }
        // The arrays were edited in place, so the mesh has to be told that they changed.
        ribbon->mark_dirty();
    }
};

object* solid(game& g, const char* name, mesh_data data, vec3 pos, vec3 euler = vec3{0}, float coat = 0) {
    object* o = g.create(name);
    o->set_local_position(pos);
    o->set_local_euler_angles(euler);
    auto* r = o->add<mesh_renderer>();
    r->set_mesh(std::move(data));
    r->material().coat = coat;
    return o;
}

// Puts both anchors on one point, which makes size the full size of the rectangle. A caller that
// wants stretching has to spread the anchors afterwards, as the top bar does.
ui::rect_transform* rect(object* o, vec2 anchor, vec2 pos, vec2 size, vec2 pivot = {0.5f, 0.5f}) {
    auto* r = o->add<ui::rect_transform>();
    r->anchor_min = r->anchor_max = anchor;
    r->pivot = pivot;
    r->anchored_position = pos;
    r->size_delta = size;
    return r;
}

}  // namespace

std::shared_ptr<demo_scene> build_demo_scene(game& g, int variant) {
    game::scope sc(g);
    auto out = std::make_shared<demo_scene>();
    auto& env = render_world::of(g).environment;
    // Starts from the defaults, so settings left by an earlier scene do not leak in and the dusk
    // variant need list just what differs.
    env = environment{};
    if (variant == 1) {
        env.sky_zenith = {0.16f, 0.16f, 0.36f};
        env.sky_horizon = {0.85f, 0.42f, 0.36f};
        env.fog_color = {0.70f, 0.40f, 0.38f};
        env.ambient_sky = {0.40f, 0.38f, 0.60f};
        env.fog_density = 0.02f;
    }

    object* sun = g.create("sun");
    sun->set_local_euler_angles(variant == 1 ? vec3{12, 230, 0} : vec3{24, -62, 0});
    auto* l = sun->add<light>();
    l->color = variant == 1 ? vec3{1.0f, 0.6f, 0.45f} : vec3{1.0f, 0.86f, 0.66f};
    l->intensity = 1.05f;
    l->shadow_distance = 50;

    // The ground receives shadows; casting them too would only fill the shadow map with itself.
    solid(g, "ground", primitives::ground(70, 28, hills, grass), {0, 0, 0})->get<mesh_renderer>()->cast_shadows = false;
    vec4 stone{0.78f, 0.66f, 0.52f, 1}, wood{0.62f, 0.40f, 0.24f, 1};
    // Runs for side = -1 and 1, mirroring the set at x = -7 and 7. Subtracting side * 2.3 puts
    // each step on the inner side of its platform, at -4.7 and 4.7, and the figures are turned 90
    // degrees in opposite directions.
    for (int side = -1; side <= 1; side += 2) {
        float x = float(side) * 7.f;
        solid(g, side < 0 ? "platformleft" : "platformright", primitives::box({3.2f, 1.6f, 3.2f}, stone), {x, 0.6f, 0});
        solid(g, side < 0 ? "stepleft" : "stepright", primitives::box({1.6f, 0.8f, 2.2f}, stone),
              {x - float(side) * 2.3f, 0.2f, 1.2f});
        vec4 coat = side < 0 ? vec4{0.86f, 0.22f, 0.18f, 1} : vec4{0.20f, 0.42f, 0.85f, 1};
        solid(g, side < 0 ? "duellist1" : "duellist2", duellist(coat), {x, 2.65f, 0}, {0, float(side) * -90.f, 0},
              0.3f);
    }
    const vec3 crates[] = {{-3.5f, 0.5f, 3.0f}, {3.0f, 0.5f, -3.2f}, {0.4f, 0.5f, 4.2f}, {-1.0f, 0.5f, -4.5f}};
    for (int i = 0; i < 4; ++i)
        solid(g, "crate", primitives::box({1, 1, 1}, wood), crates[i], {0, float(i) * 23.f, 0});
    for (int i = 0; i < 14; ++i) {
        // The trees ring the point (0, 4) at radii 12, 14.5, 17 and 19.5. For i = 4, a = 3.9 and r
        // = 12 give x = -8.7, z = -4.3, about 3.6 from the first camera, so that tree is skipped.
        // Both cameras are tested whatever the variant, which keeps the trees the same in both.
        float a = float(i) * 0.9f + 0.3f, r = 12.f + float(i % 4) * 2.5f;
        float x = std::cos(a) * r, z = std::sin(a) * r + 4;
        // Keep the space in front of both views clear.
        if (std::hypot(x + 11.5f, z + 6.5f) < 8 || std::hypot(x - 11.5f, z + 7.5f) < 8) continue;
        // Stands on the ground's own height function, sunk by 0.1 so the trunk's base does not
        // show on a slope.
        solid(g, "tree", tree(), {x, hills(x, z) - 0.1f, z}, {0, float(i) * 40.f, 0});
    }
    solid(g, "rock", primitives::cone(1.4f, 0.4f, 1.1f, 5, {0.66f, 0.58f, 0.56f, 1}), {2.0f, -0.1f, 6.5f});
    solid(g, "rock", primitives::cone(0.9f, 0.2f, 0.8f, 5, {0.60f, 0.52f, 0.50f, 1}), {-6.0f, -0.1f, 5.0f});

    object* torch = solid(g, "torch", primitives::cone(0.08f, 0.06f, 1.6f, 5, wood), {-2.2f, 0.f, 2.0f});
    object* flame = g.create("flame", torch);
    // Local to the torch, so flame, particles and light follow if the torch is moved.
    flame->set_local_position({0, 1.7f, 0});
    auto* fire = flame->add<particle_system>();
    fire->looping = true;
    fire->rate = 40;
    fire->start_speed = 1.2f;
    fire->gravity = -1.5f;
    fire->spread_degrees = 25;
    fire->start_lifetime = 0.7f;
    fire->start_size = 0.35f;
    fire->play();
    auto* glow = flame->add<light>();
    glow->type = light_type::point;
    glow->color = {1.0f, 0.55f, 0.2f};
    glow->intensity = 1.6f;
    glow->range = 5;

    // The knife with its trail and its follow camera.
    object* knife = solid(g, "knife", primitives::box({0.5f, 0.06f, 0.12f}, {0.85f, 0.88f, 0.92f, 1}), {0, 2.6f, 0},
                          vec3{0}, 0.9f);
    // The handle joins the blade's mesh, so both turn as one object and share one material. It
    // spans x from -0.45 to -0.23 and overlaps the blade's end at -0.25, leaving no gap.
    primitives::append(knife->get<mesh_renderer>()->mesh->data,
                       primitives::box({0.22f, 0.09f, 0.14f}, {0.35f, 0.18f, 0.1f, 1}), {-0.34f, 0, 0});
    object* trail = g.create("trail");
    auto* tr = trail->add<mesh_renderer>();
    tr->mesh = std::make_shared<mesh>();
    // The ribbon fades through its vertex alpha, which needs blending.
    tr->material().transparent = true;
    tr->material().unlit = true;
    tr->cast_shadows = false;
    auto* dt = trail->add<demo_trail>();
    dt->ribbon = tr->mesh;
    dt->knife = knife;

    object* cam = g.create("maincamera");
    if (variant == 1) {
        cam->set_local_position({11.5f, 4.6f, -7.5f});
        cam->look_at({-4, 1.6f, 1});
    } else {
        cam->set_local_position({-11.5f, 4.4f, -6.5f});
        cam->look_at({5, 1.5f, 1.5f});
    }
    auto* c = cam->add<camera>();
    c->field_of_view = 55;
    out->main_camera = cam;

    // Square like the picture that shows it in the HUD, so the image is not distorted.
    out->knife_view = std::make_shared<render_texture>(256, 256);
    object* kc = g.create("knifecamera");
    kc->set_local_position({0, 6.f, -9.f});
    kc->look_at({0, 2.f, 0});
    out->knife_camera = kc->add<camera>();
    out->knife_camera->target_texture = out->knife_view;
    out->knife_camera->depth = -1;
    out->knife_camera->field_of_view = 50;

    // The HUD.
    object* hud = g.create("hud");
    hud->add<ui::canvas>();
    object* bar = g.create("topbar", hud);
    auto* br = rect(bar, {0.5f, 1}, {0, 0}, {0, 120}, {0.5f, 1});
    // Spreads the anchors that rect() had put on one point. The bar now spans the parent's width,
    // its size of 0 adds nothing to that, and the pivot at the top lets its 120 units of height
    // hang down from the edge.
    br->anchor_min = {0, 1};
    br->anchor_max = {1, 1};
    auto* bi = bar->add<ui::image>();
    bi->color = {0.12f, 0.09f, 0.10f, 0.55f};

    object* title = g.create("title", bar);
    rect(title, {0.5f, 0.5f}, {0, 0}, {700, 100});
    out->title = title->add<ui::text>();
    out->title->value = variant == 1 ? "Dusk Duel  1:12" : "Torvane  1:58";
    out->title->font_size = 64;
    out->title->bold = true;
    out->title->alignment = ui::text_anchor::middle_center;
    out->title->color = {1, 0.93f, 0.8f, 1};

    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 3; ++i) {
            object* h = g.create("healthcircle", bar);
            // Row 0 counts inwards from the left edge at 70, 150 and 230; row 1 mirrors it from
            // the right at -70, -150 and -230.
            rect(h, {row == 0 ? 0.f : 1.f, 0.5f}, {(row == 0 ? 70.f : -70.f) + float(row == 0 ? i : -i) * 80.f, 0},
                 {60, 60});
            auto* im = h->add<ui::image>();
            im->type = ui::image_type::filled;
            im->method = ui::fill_method::radial_360;
            // The innermost circle on the right is partly filled, so the scene also exercises a
            // radial fill that is neither full nor empty.
            im->fill_amount = (row == 1 && i == 2) ? 0.35f : 1.f;
            im->color = row == 0 ? vec4{0.95f, 0.3f, 0.25f, 1} : vec4{0.3f, 0.55f, 1.0f, 1};
        }

    object* view = g.create("camimage", hud);
    rect(view, {1, 0}, {-30, 30}, {360, 360}, {1, 0});
    auto* frame = view->add<ui::image>();
    frame->color = {1, 0.9f, 0.7f, 0.9f};
    object* viewin = g.create("camimagepicture", view);
    auto* vr = viewin->add<ui::rect_transform>();
    vr->stretch();
    // Makes the picture 360 - 12 = 348 units each way, so the frame's image behind it shows as a
    // border.
    vr->size_delta = {-12, -12};
    out->knife_image = viewin->add<ui::raw_image>();
    out->knife_image->set_texture(out->knife_view);

    object* btn = g.create("shootbutton", hud);
    rect(btn, {0, 0}, {60, 60}, {240, 110}, {0, 0});
    auto* bimg = btn->add<ui::image>();
    bimg->color = {0.95f, 0.62f, 0.18f, 0.95f};
    out->button = btn->add<ui::button>();
    // The button keeps the handler, so a strong pointer in it would keep the demo_scene alive as
    // well. With the weak one, a click after the caller has let go does nothing.
    std::weak_ptr<demo_scene> weak = out;
    out->button->on_click.add([weak] {
        if (auto s = weak.lock()) ++s->clicks;
    });
    object* blabel = g.create("label", btn);
    blabel->add<ui::rect_transform>()->stretch();
    auto* bt = blabel->add<ui::text>();
    bt->value = "SHOOT";
    bt->font_size = 44;
    bt->bold = true;
    bt->alignment = ui::text_anchor::middle_center;
    bt->color = {0.18f, 0.08f, 0.05f, 1};

    object* cross = g.create("crosshair", hud);
    rect(cross, {0.5f, 0.5f}, {0, 0}, {14, 14});
    // A quarter of a right angle's double turn is not needed: 45 degrees makes the 14 unit square
    // a diamond about 19.8 across.
    cross->set_local_euler_angles({0, 0, 45});
    cross->add<ui::image>()->color = {1, 1, 1, 0.85f};
    return out;
}

}  // namespace engine
