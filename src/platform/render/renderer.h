// The OpenGL 3.3 renderer of one game: a per-game service that draws the game's render_world each
// frame (shadow map, cameras by depth into the screen or their render textures, sky, fog,
// transparent objects after opaque ones, particles) and then the screen overlays (the UI).
// It needs a current OpenGL context; without a window there is no renderer and nothing draws.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "render/components.h"
#include "render/draw_list.h"

namespace engine {

class game;

struct render_stats {
    uint64_t frames = 0;
    int draw_calls = 0;
    int triangles = 0;
    // Seconds of the last frame spent in our own preparation (gathering, sorting, building
    // particle and overlay geometry), apart from the time inside the driver's calls.
    double prepare_seconds = 0;
    double frame_seconds = 0;
    // Frames whose shadow map was drawn again (the rest reused the last one).
    uint64_t shadow_redraws = 0;
    // Draws of the last frame that looked up the shadow map.
    int shadow_fetch_draws = 0;
    // Triangles drawn with the shadow lookup in the last frame.
    int shadow_fetch_triangles = 0;
    // Camera draws whose sky was left out because the scene's backdrop hid all of it.
    uint64_t skies_hidden = 0;
    // With renderer::measure_parts on: CPU seconds of the whole process (every thread, the
    // rasteriser's too) spent on each part of the frames so far, summed over frames.
    enum part { shadows, scene, sky, overlays, part_count };
    double part_cpu_seconds[part_count] = {};
};

class renderer {
  public:
    // Creates the renderer of `g` as its service and hooks it into the end of g's frame.
    static renderer* install(game& g);
    // Destroys g's renderer (do it while the OpenGL context is still current).
    static void uninstall(game& g);

    explicit renderer(game& g);
    ~renderer();
    renderer(const renderer&) = delete;
    renderer& operator=(const renderer&) = delete;

    // The window's drawable size in pixels.
    void set_screen_size(int w, int h);
    int screen_width() const { return screen_w_; }
    int screen_height() const { return screen_h_; }

    // While off, frames run without drawing (a screenshot run draws only its last frame).
    bool drawing = true;
    // Measurements: waits for the device after each part of the frame so that the CPU time it
    // took can be charged to it (render_stats::part_cpu_seconds). Slows the frame a little.
    bool measure_parts = false;

    // Draws the whole frame into the screen (or into `fbo` when non-zero).
    void render_frame(unsigned fbo = 0);
    // Draws one camera into its target now (a picture taken between frames, as the replays take
    // theirs), from the scene as it is at this moment: its shadows are gathered again for the
    // box of the last frame's main camera, so the still casters' map is kept when nothing changed.
    void render_camera(camera& c);
    // Reads a render texture back as 24-bit RGB into `out` (width * height * 3 bytes).
    void read_rgb(const render_texture& rt, uint8_t* out);
    // Draws a frame off screen at the screen's size and returns it as RGB, rows bottom to top.
    std::vector<uint8_t> capture();

    // Screen overlays, drawn after every camera in the order added: fill the list in pixels.
    int add_overlay(std::function<void(draw_list&, int width, int height)> fn);
    void remove_overlay(int id);

    // Off: every piece a caster's disc reaches takes the shadow lookup whole, as when no caster
    // has settled yet (a reference to compare the triangle-exact lookup against).
    bool exact_shadow_reach = true;

    // A destroyed mesh renderer leaves everything kept between frames (mesh_renderer's on_destroy
    // calls it): its place in the caster lists the shadow map was last drawn from turns null, which
    // no list gathered afresh matches, so what it cast is drawn again; its track goes.
    void forget(const mesh_renderer& r);

    const render_stats& stats() const { return stats_; }
    // Waits until the device has finished every command (measurements).
    void finish();

  private:
    // A run of a mesh's triangles that lie close together, with the sphere around them in the
    // mesh's own space: a large mesh (a map's hills, its floor) is drawn piece by piece, so that
    // pieces off screen are skipped, pieces outside the shadow map's box skip the shadow fetch,
    // and near pieces are drawn before far ones.
    struct mesh_piece {
        uint32_t first = 0, count = 0;  // indices
        vec3 center{0};
        float radius = 0;
        vec3 half{0};  // the box around `center` holding every vertex
        // Once the mesh is sorted for the settled casters' grid, the first `dark` indices are the
        // piece's triangles that one of them may shade; on the rest the map reads lit.
        uint32_t dark = 0;
        // The lit run's parts by area (in the mesh's `lit_runs`).
        uint32_t runs_first = 0, runs_count = 0;
    };
    struct lit_run {
        uint32_t first = 0, count = 0;  // indices
        vec3 center{0};
        float radius = 0;
    };
    struct gpu_mesh {
        std::weak_ptr<int> life;
        uint64_t version = 0;
        unsigned vao = 0, vbo = 0, ibo = 0;
        int index_count = 0;
        // Empty for a mesh drawn whole.
        std::vector<mesh_piece> pieces;
        // The pieces' indices as uploaded after the whole order, and the grid stamp and model
        // they were sorted into dark and lit runs for (stamp 0: not sorted).
        std::vector<uint32_t> piece_indices;
        std::vector<lit_run> lit_runs;
        uint64_t sorted_for = 0;
        mat4 sorted_model{0};
    };
    struct gpu_target {
        std::weak_ptr<int> life;
        unsigned fbo = 0, color = 0, depth = 0;
        int w = 0, h = 0;
    };
    struct gpu_texture {
        std::weak_ptr<int> life;
        uint64_t version = 0;
        unsigned tex = 0;
        int w = 0, h = 0;
        bool alpha_only = false;
        bool opaque = false;  // every texel's alpha is 255
        bool mipmapped = false;
    };
    struct draw_item {
        mesh_renderer* r;
        uint32_t first;  // the run of indices drawn
        int count;
        float distance;
        mat4 model;
        // Whether the bounding sphere reaches into the shadow map's area: outside it the map
        // reads as lit, so the mesh takes the variant without the fetch and looks the same.
        bool in_shadow;
        uint32_t order = 0;  // place in the list before sorting
        // The camera's point lights (by place in point_lights_) whose reach meets the sphere.
        uint32_t lights = 0;
    };
    struct shader {
        unsigned program = 0;
        std::unordered_map<std::string, int> uniforms;
        int u(const char* name);
        // The material uniforms last set on the program (they stay set between draws).
        bool has_material = false;
        vec4 color{0};
        float coat = 0;
        bool unlit = false;
        vec4 rim{0};
        // The point lights last set on the program (a mask over point_lights_; ~0: none yet).
        uint32_t lights = ~0u;
    };
    // The point lights the lit program takes at most.
    static constexpr size_t max_point_lights = 8;
    struct point_light {
        vec4 position;  // w: range
        vec3 color;
    };
    // The current camera's point lights, in the scene's order.
    std::vector<point_light> point_lights_;
    void set_point_lights(shader& s, uint32_t mask);

    void create_pipeline();
    void sweep();
    gpu_mesh* upload(mesh& m);
    // Orders a large mesh's indices by area into pieces (`indices` is reordered in place).
    static std::vector<mesh_piece> split_into_pieces(const mesh_data& d, std::vector<uint32_t>& indices);
    std::vector<uint32_t> index_scratch_;
    gpu_target* target_for(const render_texture& rt);
    unsigned texture_for(const image_data& img, bool* alpha_only);
    unsigned texture_for(const texture& t);
    void shadow_pass(const camera* main);
    void draw_camera(camera& c, unsigned fbo, int w, int h);
    void draw_sky(const camera& c, const mat4& view_proj);
    void draw_particles(const camera& c, const mat4& view_proj);
    void draw_overlays(int w, int h);
    void set_lighting(shader& s, const camera& c);
    light* sun() const;
    // Charges the process CPU time since the last mark to `part` (measure_parts only).
    void mark_part(int part);
    double part_mark_ = 0;

    game& game_;
    int render_pass_ = 0;
    int screen_w_ = 1280, screen_h_ = 720;
    render_stats stats_;

    // The lit program's variants: [point lights * 8 + blended * 4 + textured * 2 + shadowed],
    // each linked the first time a draw needs it.
    shader lit_[16];
    shader& lit(int variant);
    shader depth_, sky_, particle_, ui_, ui_flat_;
    unsigned sky_vao_ = 0, particle_vao_ = 0, particle_vbo_ = 0, ui_vao_ = 0, ui_vbo_ = 0, ui_ibo_ = 0;
    unsigned white_tex_ = 0;
    // The overlay's filters: bitmaps drawn at or above their size sample level 0 only.
    unsigned ui_sampler_linear_ = 0, ui_sampler_mip_ = 0;
    unsigned shadow_fbo_ = 0, shadow_tex_ = 0;
    // The shadow map is built from two lists: casters that have stood still for a while are drawn
    // into a map of their own, kept while neither the light's box nor any of them changes; each
    // frame that map is copied over the used one where moving casters were or are, and the moving
    // ones (the duellists, a knife) are drawn on top. The lists are gathered afresh by every
    // shadow pass and read only after one; what is kept from pass to pass serves only to compare
    // by value, and a destroyed renderer's entries are nulled at once (forget).
    struct caster_state {
        const mesh_renderer* r;
        uint64_t mesh_id, mesh_version;
        mat4 model;
        bool operator==(const caster_state&) const = default;
    };
    struct caster_track {
        uint64_t mesh_id = 0, mesh_version = 0;
        mat4 model{0};
        int still_frames = 0;
        // Frames unchanged, up to the number after which it counts as settled.
        int settled_frames = 0;
        uint64_t seen_frame = 0;
    };
    // Where casters that have not moved for a long while lie in the light's view: over a grid of
    // the light's x and y, the smallest depth along the light of any of their triangles. A
    // receiver's triangle that every such caster lies behind over its whole extent reads lit in
    // the map, so it needs no lookup. Rebuilt (with a new stamp) when that set or the light's
    // direction changes.
    struct shade_grid {
        uint64_t stamp = 0;
        vec3 dir{0}, right{0}, up{0};
        float x0 = 0, y0 = 0, cell = 1, margin = 0;
        int nx = 0, ny = 0;
        std::vector<float> nearest;
        // Whether a caster may lie nearer the light than `depth` over [xa, xb] x [ya, yb]
        // (light units, widened by the margin).
        bool shades(float xa, float ya, float xb, float yb, float depth) const;
        // The same for a triangle (light x, y and depth of its corners), cell by cell.
        bool shades_triangle(const vec3 (&q)[3]) const;
    };
    shade_grid grid_;
    std::vector<caster_state> settled_, settled_scratch_;
    std::vector<vec3> grid_points_;
    std::vector<std::pair<int, uint32_t>> run_scratch_;
    void build_grid(const vec3& dir);
    // Sorts each piece's triangles so that those the grid may shade come first.
    void sort_pieces_for_grid(gpu_mesh& g, const mesh_data& d, const mat4& model);
    bool settled(const mesh_renderer* r) const;
    // A texel rectangle of the shadow map [x0, x1) x [y0, y1); empty when x0 >= x1.
    struct texel_rect {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool empty() const { return x0 >= x1 || y0 >= y1; }
    };
    void draw_casters(const std::vector<caster_state>& casters, const mat4& light_vp);
    texel_rect caster_rect(const std::vector<caster_state>& casters, const mat4& light_vp) const;
    std::vector<caster_state> static_casters_, static_scratch_, moving_casters_, moving_scratch_;
    // Where the casters lie in the light's view: x, y and radius of each caster's (or piece's)
    // disc, and the depth of its side nearest the light.
    std::vector<vec4> footprints_;
    void gather_footprints();
    void drop_shadow_scratch();
    std::unordered_map<const mesh_renderer*, caster_track> caster_tracks_;
    texel_rect moving_rect_;
    mat4 shadow_light_vp_{0};
    // The main camera of the last frame, whose box a picture between frames takes.
    ref<const camera> shadow_camera_;
    bool shadow_drawn_ = false;
    unsigned static_shadow_fbo_ = 0, static_shadow_tex_ = 0;
    int shadow_size_ = 1024;
    float shadow_texel_ = 0;  // world size of a shadow map texel
    bool shadow_valid_ = false;
    mat4 shadow_matrix_{1};
    unsigned capture_fbo_ = 0, capture_color_ = 0, capture_depth_ = 0;
    int capture_w_ = 0, capture_h_ = 0;

    std::unordered_map<uint64_t, gpu_mesh> meshes_;
    std::unordered_map<uint64_t, gpu_target> targets_;
    std::unordered_map<uint64_t, gpu_texture> textures_;

    struct overlay {
        int id;
        std::function<void(draw_list&, int, int)> fn;
    };
    std::vector<overlay> overlays_;
    int next_overlay_ = 1;

    // Scratch space kept between frames so that drawing allocates nothing once warmed up.
    std::vector<float> mesh_scratch_;
    std::vector<float> particle_scratch_;
    std::vector<draw_item> opaque_, transparent_;
    std::vector<camera*> camera_order_;
    draw_list overlay_list_;
};

}  // namespace engine
