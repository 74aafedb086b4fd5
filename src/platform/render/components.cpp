/*
 * Implements the drawable side of the scene: resources with device identities, and components for
 * cameras, meshes, lights and particles. Each component enters itself in the game's render_world
 * in awake() and leaves it in on_destroy(). The renderer is looked up at each use and may be
 * absent, in which case drawing is skipped and pixel reads yield black or leave the old content.
 * Particle systems also run their own simulation, once per update.
 */
#include "render/components.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <glm/gtc/matrix_transform.hpp>
#include <string>

#include "engine/game.h"
#include "render/renderer.h"

namespace engine {

// ---- resources ----------------------------------------------------------------------------------

namespace {
// Atomic so that resources made on different threads still get distinct ids. Counting starts at 1,
// so 0 is not handed out at first.
std::atomic<uint64_t> next_resource_id{1};
}

gpu_resource::gpu_resource() : id_(next_resource_id++) {}
// A copy is a new resource: it must not share the original's device objects.
gpu_resource::gpu_resource(const gpu_resource&) : id_(next_resource_id++) {}
// Keeps this object's own id, like the copy constructor, and marks it dirty because its content is
// being replaced.
gpu_resource& gpu_resource::operator=(const gpu_resource&) {
    mark_dirty();
    return *this;
}

// Computes the bounding sphere when first asked after a version change. The centre is that of the
// bounding box and the radius reaches the farthest vertex: (0,0,0), (4,0,0) and (0,3,0) give
// centre (2,1.5,0) and radius 2.5. It encloses every vertex but need not be the smallest such
// sphere.
void mesh::bound() const {
    if (bounded_version_ == version()) return;
    // Recorded before the early return, so an empty mesh is remembered too, with radius 0.
    bounded_version_ = version();
    center_ = vec3{0};
    radius_ = 0;
    if (data.positions.empty()) return;
    vec3 lo = data.positions[0], hi = lo;
    for (auto& p : data.positions) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    center_ = (lo + hi) * 0.5f;
    float r2 = 0;
    for (auto& p : data.positions) r2 = std::max(r2, glm::dot(p - center_, p - center_));
    radius_ = std::sqrt(r2);
}

vec3 mesh::center() const {
    bound();
    return center_;
}

float mesh::radius() const {
    bound();
    return radius_;
}

// Both names reach the same field; other names are ignored without an error.
void material::set_color(const std::string& name, vec4 c) {
    if (name == "_MainColor" || name == "_Color") color = c;
}
// Unknown names give all zeros, so use has_property() to tell a missing property from a black,
// transparent colour.
vec4 material::get_color(const std::string& name) const {
    return (name == "_MainColor" || name == "_Color") ? color : vec4{0, 0, 0, 0};
}
void material::set_float(const std::string& name, float v) {
    if (name == "_Coat") coat = v;
}
float material::get_float(const std::string& name) const { return name == "_Coat" ? coat : 0.f; }
bool material::has_property(const std::string& name) const {
    return name == "_MainColor" || name == "_Color" || name == "_Coat";
}

// Returns three bytes per pixel. The buffer is zeroed first, so without a game or a renderer the
// result is black.
std::vector<uint8_t> render_texture::read_rgb() const {
    std::vector<uint8_t> out(size_t(width) * height * 3, 0);
    if (game* g = game::current())
        if (auto* r = g->service<renderer>()) r->read_rgb(*this, out.data());
    return out;
}

// Equal sizes are read straight into rgb, which must already hold width * height * 3 bytes.
// Otherwise only the overlap from the first row and column is copied, without scaling: an 8 by 2
// source fills the first two rows of a 4 by 4 texture, and the other two keep their old content.
void texture::read_pixels(const render_texture& src) {
    if (src.width == width && src.height == height) {
        if (game* g = game::current())
            if (auto* r = g->service<renderer>()) r->read_rgb(src, rgb.data());
    } else {
        auto all = src.read_rgb();
        int w = std::min(width, src.width), h = std::min(height, src.height);
        for (int y = 0; y < h; ++y)
            std::copy_n(all.begin() + (size_t(y) * src.width * 3), size_t(w) * 3, rgb.begin() + size_t(y) * width * 3);
    }
    apply();
}

// ---- the world ----------------------------------------------------------------------------------

render_world& render_world::of(game& g) {
    // The world is created the first time a component asks for it.
    if (auto* w = g.service<render_world>()) return *w;
    return *g.set_service(std::make_unique<render_world>());
}

// Unlike of(), never creates a world. The on_destroy() methods use it so that tearing a game down
// does not bring a new one into being.
render_world* render_world::find(const game& g) { return g.service<render_world>(); }

// ---- camera -------------------------------------------------------------------------------------

void camera::awake() { render_world::add(render_world::of(owner_game()).cameras, this); }
void camera::on_destroy() {
    if (auto* w = render_world::find(owner_game())) render_world::remove(w->cameras, this);
}

void camera::render() {
    if (auto* r = owner_game().service<renderer>()) r->render_camera(*this);
}

float camera::aspect() const {
    // A camera drawing into a texture takes its shape from that texture, not from the screen. The
    // max() guards against a height of 0.
    if (target_texture) return float(target_texture->width) / float(std::max(1, target_texture->height));
    const auto& d = owner_game().device();
    return float(d.screen_width) / float(std::max(1, d.screen_height));
}

// The world is left-handed (+Z forward); OpenGL's eye space looks down -Z, so the view mirrors Z.
mat4 camera::view_matrix() const {
    // Built from position and rotation only, so the object's scale does not distort the view.
    mat4 world = glm::translate(mat4(1), obj().position()) * glm::mat4_cast(obj().rotation());
    return glm::scale(mat4(1), vec3(1, 1, -1)) * glm::inverse(world);
}

mat4 camera::projection_matrix() const {
    return glm::perspective(glm::radians(field_of_view), aspect(), near_clip, far_clip);
}

// Turns a pixel into a world direction of length 1. Pixel (0,0) is the bottom left corner. On an
// 800 by 600 screen with a 60 degree field of view, pixel (800,300) gives ndc (1,0), t = 0.577 and
// the local direction (0.77, 0, 1).
vec3 camera::screen_point_to_direction(vec2 pixel) const {
    float w, h;
    if (target_texture) {
        w = float(target_texture->width);
        h = float(target_texture->height);
    } else {
        w = float(owner_game().device().screen_width);
        h = float(owner_game().device().screen_height);
    }
    vec2 ndc{pixel.x / w * 2 - 1, pixel.y / h * 2 - 1};
    float t = std::tan(glm::radians(field_of_view) * 0.5f);
    // Forward is +Z here, because this direction never passes through the mirrored view matrix.
    vec3 local{ndc.x * t * aspect(), ndc.y * t, 1};
    return glm::normalize(obj().rotation() * local);
}

// Returns pixels in x and y, and in z the distance along the camera's forward axis. A point 10
// units straight ahead on an 800 by 600 screen gives (400, 300, 10). Behind the camera z is
// negative and x and y are mirrored, so check z before using them.
vec3 camera::world_to_screen_point(vec3 p) const {
    vec4 c = projection_matrix() * view_matrix() * vec4(p, 1);
    float w, h;
    if (target_texture) {
        w = float(target_texture->width);
        h = float(target_texture->height);
    } else {
        w = float(owner_game().device().screen_width);
        h = float(owner_game().device().screen_height);
    }
    // A point in the camera's own plane has no place on the screen, and dividing by its w would
    // blow up.
    if (std::fabs(c.w) < 1e-6f) return {0, 0, 0};
    vec3 n = vec3(c) / c.w;
    return {(n.x + 1) * 0.5f * w, (n.y + 1) * 0.5f * h, c.w};
}

// ---- mesh renderer ------------------------------------------------------------------------------

void mesh_renderer::awake() { render_world::add(render_world::of(owner_game()).renderers, this); }
void mesh_renderer::on_destroy() {
    if (auto* w = render_world::find(owner_game())) render_world::remove(w->renderers, this);
    if (auto* r = owner_game().service<renderer>()) r->forget(*this);
}

// Gives a material that this renderer may change freely. A shared one is cloned at the first call,
// even if the caller only reads, and later calls return that same clone. set_color() goes through
// here, so it does not recolour other objects.
engine::material& mesh_renderer::material() {
    if (!material_) {
        material_ = std::make_shared<engine::material>();
        own_material_ = true;
    } else if (!own_material_) {
        material_ = std::make_shared<engine::material>(*material_);
        own_material_ = true;
    }
    return *material_;
}

void mesh_renderer::set_mesh(mesh_data d) { mesh = std::make_shared<engine::mesh>(std::move(d)); }

void mesh_renderer::set_color(vec4 c) { material().color = c; }

// ---- light --------------------------------------------------------------------------------------

void light::awake() { render_world::add(render_world::of(owner_game()).lights, this); }
void light::on_destroy() {
    if (auto* w = render_world::find(owner_game())) render_world::remove(w->lights, this);
}

// ---- particles ----------------------------------------------------------------------------------

void particle_system::awake() {
    render_world::add(render_world::of(owner_game()).particles, this);
    // Seeding from the object's name makes systems with different names differ, while the same
    // name repeats the same sequence.
    random_.seed(std::hash<std::string>{}(obj().name()) ^ 0x9e3779b97f4a7c15ull);
    // A negative limit cast to size_t would ask for an enormous block.
    particles_.reserve(size_t(std::max(0, max_particles)));
}

// At the first frame rather than at creation, so that the settings made after add() count.
void particle_system::start() {
    // Does nothing if play() or emit() was already used, so a system started by hand is not
    // restarted.
    if (play_on_awake && !playing_ && particles_.empty()) play();
}

void particle_system::on_destroy() {
    if (auto* w = render_world::find(owner_game())) render_world::remove(w->particles, this);
}

// Restarts the clock but keeps living particles. A one-shot system emits its burst here; a looping
// one emits from simulate() at its rate.
void particle_system::play() {
    playing_ = true;
    time_ = 0;
    emit_accumulator_ = 0;
    if (!looping) emit(burst_count);
}

// Without `clear`, emission ends but the particles in flight live out their time.
void particle_system::stop(bool clear) {
    playing_ = false;
    if (clear) particles_.clear();
}

// Adds up to `count` particles; those beyond max_particles are silently left out. Position and
// direction are fixed in world space here, so moving the object later does not drag them along.
void particle_system::emit(int count) {
    random_source& rnd = random_;
    vec3 origin = obj().position();
    quat rot = obj().rotation();
    // The lower bound for z: 0 degrees leaves only straight up, 90 a half sphere and 180 the full
    // sphere.
    float cos_spread = std::cos(glm::radians(std::clamp(spread_degrees, 0.f, 180.f)));
    for (int i = 0; i < count && int(particles_.size()) < max_particles; ++i) {
        // A direction in the cone around up, uniform over the cap's area.
        float z = rnd.range(cos_spread, 1.f);
        float a = rnd.range(0.f, 6.2831853f);
        // Rounding could make 1 - z * z slightly negative, and its root would then be NaN.
        float r = std::sqrt(std::max(0.f, 1 - z * z));
        vec3 dir = rot * vec3{r * std::cos(a), z, r * std::sin(a)};
        float speed = start_speed * rnd.range(0.6f, 1.f);
        float life = start_lifetime * rnd.range(0.7f, 1.f);
        particles_.push_back({origin, dir * speed, 0.f, life, start_size * rnd.range(0.7f, 1.2f)});
    }
}

void particle_system::update() { simulate(owner_game().delta_time()); }

// Emits what is due, then ages and moves all particles, the new ones included.
void particle_system::simulate(float dt) {
    if (playing_) {
        time_ += dt;
        if (looping) {
            // The fraction left over is carried to the next frame, so low rates still come out
            // right. At rate 6 and dt 0.25 the sum is 1.5: one particle is emitted and 0.5 stays,
            // and the next step reaches 2 and emits two.
            emit_accumulator_ += rate * dt;
            int n = int(emit_accumulator_);
            emit_accumulator_ -= float(n);
            if (n > 0) emit(n);
        } else if (time_ >= duration) {
            playing_ = false;
        }
    }
    // Packs the survivors to the front in one pass and in order. w never passes i, so only entries
    // already read are overwritten.
    size_t w = 0;
    for (size_t i = 0; i < particles_.size(); ++i) {
        particle p = particles_[i];
        p.age += dt;
        if (p.age >= p.lifetime) continue;
        // Velocity changes before position, so gravity already acts on the particle in its first
        // step.
        p.velocity.y -= gravity * dt;
        p.position += p.velocity * dt;
        particles_[w++] = p;
    }
    particles_.resize(w);
}

// Creates an object holding a looping particle system and copies the look into it, so changing
// `look` afterwards has no effect.
particle_system* add_particle_loop(game& g, const std::string& name, object* parent, vec3 at,
                                   const particle_look& look) {
    object* o = g.create(name, parent);
    o->set_position(at);
    auto* p = o->add<particle_system>();
    // Set before the first frame, when start() decides on playing; play() then sees `looping` and
    // emits no burst.
    p->looping = true;
    p->rate = look.rate;
    p->start_speed = look.start_speed;
    p->gravity = look.gravity;
    p->spread_degrees = look.spread_degrees;
    p->start_lifetime = look.start_lifetime;
    p->start_size = look.start_size;
    p->end_size_factor = look.end_size_factor;
    p->start_color = look.start_color;
    p->end_color = look.end_color;
    p->max_particles = look.max_particles;
    p->additive = look.additive;
    return p;
}

}  // namespace engine
