/*
 * Spawns short-lived particle objects where a knife lands, shakes a camera, and computes a bearing
 * and a block's colour for callers. `spawn` builds an object carrying a particle system and a
 * `burst`, the caller tunes the system, and `start` comes last because it plays the system with
 * the settings it has by then. From there the object runs itself: `burst` thaws the held system
 * and destroys the object once its particles are gone. The camera shake keeps its own clock and
 * shares only the default hold time with the sparks.
 */
#include "presentation/hitfeedback.h"

#include <cmath>

#include "engine/game.h"

#include "render/components.h"
#include "render/resources.h"

namespace torvane::hitfeedback {

using engine::vec3;
using engine::vec4;

float hintangle(vec3 eye, vec3 forward, vec3 from) {
    vec3 d = from - eye;
    // Right of a forward f on the ground is (f.z, 0, -f.x) in the engine's left-handed frame
    // (object::right() of a rotation that looks along f).
    float ahead = d.x * forward.x + d.z * forward.z;
    // With the eye at the origin, forward (0, 0, 1) and `from` at (1, 0, 0), ahead is 0 and right
    // is 1, which gives 90 degrees.
    float right = d.x * forward.z - d.z * forward.x;
    // Straight above, below or on the eye there is no bearing, so 0 stands in for it.
    if (std::abs(ahead) < 1e-6f && std::abs(right) < 1e-6f) return 0;
    return glm::degrees(std::atan2(right, ahead));
}

vec4 colourof(engine::object& block, vec4 fallback) {
    auto* r = block.get<engine::mesh_renderer>();
    if (!r) r = block.get_in_children<engine::mesh_renderer>();
    if (!r || !r->mesh) return fallback;
    // Without a material the base is white, so the vertex colour alone decides.
    vec4 c = r->shared_material() ? r->shared_material()->color : vec4{1};
    const auto& colours = r->mesh->data.colors;
    if (!colours.empty()) c *= colours.front();
    c.a = 1;
    return c;
}

namespace {

engine::particle_system* spawn(engine::game& g, const std::string& name, vec3 at, vec3 up, float hold) {
    engine::object* o = g.create(name);
    o->set_position(at);
    if (glm::length(up) > 1e-5f) {
        vec3 u = glm::normalize(up);
        // A rotation that takes the object's up to `u` (the burst's cone is around its up).
        vec3 axis = glm::cross(vec3{0, 1, 0}, u);
        float s = glm::length(axis);
        // The cross product's length is the sine of the angle and `u.y` its cosine; dividing by
        // `s` makes the axis a unit vector. An up that points straight down leaves no axis, hence
        // the half turn about x below.
        if (s > 1e-5f)
            o->set_rotation(engine::angle_axis(glm::degrees(std::atan2(s, u.y)), axis / s));
        else if (u.y < 0)
            o->set_rotation(engine::angle_axis(180, {1, 0, 0}));
    }
    auto* p = o->add<engine::particle_system>();
    p->looping = false;
    p->play_on_awake = false;
    auto* b = o->add<burst>();
    b->hold = hold;
    return p;
}

void start(engine::particle_system* p) {
    // The order matters: the burst has to be emitted before the system is disabled, or there would
    // be nothing to hold on screen. A hold of 0 skips the freeze.
    p->play();  // emits the burst now, at the stick point
    if (auto* b = p->obj().get<burst>(); b && b->hold > 0) p->set_enabled(false);
}

}  // namespace

void knifehit(engine::game& g, vec3 point, vec3 facing, engine::object* camera) {
    auto* p = spawn(g, sparksname, point, -facing, holdseconds);
    p->burst_count = 36;
    p->duration = 0.1f;
    p->start_lifetime = 0.45f;
    p->start_speed = 4.5f;
    p->start_size = 0.14f;
    p->end_size_factor = 0.3f;
    p->spread_degrees = 70;
    p->gravity = 6;
    p->start_color = {1, 0.85f, 0.55f, 1};
    p->end_color = {0.85f, 0.08f, 0.06f, 0};
    p->additive = true;
    start(p);
    if (camera) {
        auto* shake = camera->get<camerashake>();
        if (!shake) shake = camera->add<camerashake>();
        shake->kick();
    }
}

void splinters(engine::game& g, vec3 point, vec3 direction, vec4 colour) {
    auto* p = spawn(g, splintersname, point, -direction, 0);
    p->burst_count = 24;
    p->duration = 0.1f;
    p->start_lifetime = 0.7f;
    p->start_speed = 3;
    p->start_size = 0.07f;
    p->end_size_factor = 0.6f;
    p->spread_degrees = 60;
    p->gravity = 9;
    p->start_color = colour;
    p->end_color = {colour.r * 0.6f, colour.g * 0.6f, colour.b * 0.6f, 0};
    p->additive = false;
    start(p);
}

void camerashake::kick() {
    // The position at the call becomes the rest pose, so the camera must be at rest: a kick during
    // a shake would adopt a displaced position.
    rest_ = obj().position();
    elapsed_ = 0;
    active_ = true;
}

void camerashake::late_update() {
    if (!active_) return;
    elapsed_ += owner_game().delta_time();
    if (elapsed_ < hold) return;  // the hit-stop: the picture holds where the knife landed
    // With the defaults, 0.245 s after the kick t is (0.245 - 0.07) / 0.35 = 0.5, and the strength
    // below is 0.12 * 0.25 = 0.03.
    float t = (elapsed_ - hold) / seconds;
    if (t >= 1) {
        obj().set_position(rest_);
        active_ = false;
        return;
    }
    // Two unrelated sines per axis keep the shake from reading as a wobble.
    float k = amplitude * (1 - t) * (1 - t);
    float s = elapsed_ * 60;
    vec3 off{std::sin(s * 1.7f) + 0.5f * std::sin(s * 3.1f), std::sin(s * 2.3f + 1) + 0.5f * std::sin(s * 4.3f), 0};
    // Offsets start from the rest position, not the current one, so they never add up; they follow
    // the camera's own right and up.
    obj().set_position(rest_ + k * (off.x * obj().right() + off.y * obj().up()));
}

void burst::update() {
    auto* p = obj().get<engine::particle_system>();
    elapsed_ += owner_game().delta_time();
    if (p && !p->enabled() && elapsed_ >= hold) p->set_enabled(true);
    // The hold must have passed too, so a frozen burst is not removed early. Without a particle
    // system the object goes at once.
    if (!p || (elapsed_ >= hold && !p->is_alive())) engine::destroy(&obj());
}

}  // namespace torvane::hitfeedback
