// The render components a scene puts on its objects. They are plain data with lifecycle hooks that
// enter them in their game's render_world; the renderer (when a window is open) draws that world.
#pragma once

#include <memory>
#include <vector>

#include "engine/object.h"
#include "engine/random.h"
#include "render/resources.h"

namespace engine {

class camera;
class mesh_renderer;
class light;
class particle_system;

// Everything of one game the renderer looks at.
class render_world {
public:
    static render_world& of(game& g);
    static render_world* find(const game& g);

    std::vector<camera*> cameras;
    std::vector<mesh_renderer*> renderers;
    std::vector<light*> lights;
    std::vector<particle_system*> particles;
    engine::environment environment;

    template <class T>
    static void add(std::vector<T*>& v, T* c) {
        v.push_back(c);
    }
    template <class T>
    static void remove(std::vector<T*>& v, T* c);
};

enum class clear_mode { sky, solid_color, depth_only };

class camera : public behaviour {
public:
    float field_of_view = 60;  // vertical, degrees
    float near_clip = 0.1f, far_clip = 500;
    clear_mode clear = clear_mode::sky;
    vec4 clear_color{0.1f, 0.1f, 0.12f, 1};
    // Cameras draw in ascending depth; the screen shows the last one that draws to it on top.
    float depth = 0;
    // Null: the screen.
    std::shared_ptr<render_texture> target_texture;

    void awake() override;
    void on_destroy() override;

    // Draws this camera into its target once, now (no-op without a window).
    void render();

    // Width over height of what the camera draws into (the screen's when it has no target).
    float aspect() const;
    mat4 view_matrix() const;
    mat4 projection_matrix() const;
    // A point in pixels of the camera's target (origin bottom left) as a world ray direction.
    vec3 screen_point_to_direction(vec2 pixel) const;
    // A world point in pixels of the target (z: distance along the view).
    vec3 world_to_screen_point(vec3 world) const;
};

class mesh_renderer : public behaviour {
public:
    std::shared_ptr<engine::mesh> mesh;
    bool cast_shadows = true;

    void awake() override;
    void on_destroy() override;

    // The material shared with other renderers.
    const std::shared_ptr<engine::material>& shared_material() const { return material_; }
    void set_shared_material(std::shared_ptr<engine::material> m) { material_ = std::move(m); }
    // This renderer's own material: copied from the shared one on first use, so that changing
    // it changes only this renderer.
    engine::material& material();

    // Shorthands for building: a new mesh from data and a new material of one colour.
    void set_mesh(mesh_data d);
    void set_color(vec4 c);

private:
    std::shared_ptr<engine::material> material_;
    bool own_material_ = false;
};

enum class light_type { directional, point };

class light : public behaviour {
public:
    light_type type = light_type::directional;
    vec3 color{1, 0.9f, 0.78f};
    float intensity = 1;
    float range = 10;  // point lights
    bool shadows = true;  // directional light
    // How far from the camera shadows are drawn.
    float shadow_distance = 45;

    void awake() override;
    void on_destroy() override;
};

// Particles simulated on the CPU (so headless runs see the same counts) and drawn as camera-facing
// quads. A burst emits its count once per play(); a loop emits `rate` per second while playing.
class particle_system : public behaviour {
public:
    struct particle {
        vec3 position, velocity;
        float age, lifetime, size;
    };
    bool looping = false;
    bool play_on_awake = true;
    float rate = 20;          // loop: per second
    int burst_count = 30;     // burst: per play()
    float duration = 1;       // loop: seconds per cycle; a non-looping system stops after it
    float start_lifetime = 1;
    float start_speed = 3;
    float start_size = 0.2f;
    float end_size_factor = 0.2f;
    vec4 start_color{1, 0.8f, 0.4f, 1};
    vec4 end_color{1, 0.3f, 0.1f, 0};
    float gravity = 4;
    float spread_degrees = 180;  // around the object's up; 180 is a sphere
    bool additive = true;
    int max_particles = 512;

    void awake() override;
    void start() override;
    void on_destroy() override;
    void update() override;

    void play();
    void stop(bool clear = false);
    void emit(int count);
    bool is_playing() const { return playing_; }
    bool is_alive() const { return playing_ || !particles_.empty(); }
    const std::vector<particle>& particles() const { return particles_; }
    // Advances the simulation by dt (update() calls it with the frame time).
    void simulate(float dt);

private:
    std::vector<particle> particles_;
    // Its own generator, seeded from its name: scattering particles must not move the game's
    // random sequence, which the duel's own draws (and tests of them) depend on.
    random_source random_{1};
    bool playing_ = false;
    float emit_accumulator_ = 0, time_ = 0;
};

// The settings of a looping effect as a scene authors it (fields in this order, so that designated
// initializers read like the effect).
struct particle_look {
    float rate = 20;
    float start_speed = 3;
    float gravity = 4;
    float spread_degrees = 180;
    float start_lifetime = 1;
    float start_size = 0.2f;
    float end_size_factor = 0.2f;
    vec4 start_color{1, 0.8f, 0.4f, 1};
    vec4 end_color{1, 0.3f, 0.1f, 0};
    int max_particles = 512;
    bool additive = true;
};

// A looping effect on a new object `name` under `parent`, placed at the world position `at`.
particle_system* add_particle_loop(game& g, const std::string& name, object* parent, vec3 at,
                                   const particle_look& look);

template <class T>
void render_world::remove(std::vector<T*>& v, T* c) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == c) {
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

}  // namespace engine
