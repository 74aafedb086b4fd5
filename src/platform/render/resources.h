// What the renderer draws from, on the CPU side: meshes, materials, render textures, RGB textures
// and bitmaps. They exist headless too; the renderer uploads them when a window is open and finds
// out through `version()` that their contents changed and through `life()` that they are gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/math.h"
#include "render/mesh_data.h"

namespace engine {

class gpu_resource {
public:
    gpu_resource();
    virtual ~gpu_resource() = default;
    gpu_resource(const gpu_resource&);
    gpu_resource& operator=(const gpu_resource&);

    uint64_t id() const { return id_; }
    uint64_t version() const { return version_; }
    std::weak_ptr<int> life() const { return life_; }
    // Tells the renderer to upload the contents again.
    void mark_dirty() { ++version_; }

private:
    uint64_t id_;
    uint64_t version_ = 1;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// A mesh shared by renderers. A mesh rebuilt every frame (a trail) changes `data` and calls
// mark_dirty(); the renderer re-uploads it once before drawing.
class mesh : public gpu_resource {
public:
    mesh() = default;
    explicit mesh(mesh_data d) : data(std::move(d)) {}
    mesh_data data;
    // Bounds of the positions, for shadow fitting, sorting and view culling: the centre of the
    // box around them and the radius of the sphere around that. Worked out again only after
    // mark_dirty(), so a static mesh pays once.
    vec3 center() const;
    float radius() const;

private:
    void bound() const;
    mutable vec3 center_{0};
    mutable float radius_ = 0;
    mutable uint64_t bounded_version_ = 0;
};

// A material: a main colour ("_MainColor"), a float ("_Coat", the lacquer highlight), an optional
// texture and whether it blends. Properties are named as in the game's data.
class material {
public:
    vec4 color{1, 1, 1, 1};
    float coat = 0;
    bool transparent = false;
    bool unlit = false;
    // Opaque meshes are closed solids whose faces point outward, so the faces turned away from
    // the camera are skipped; a flat piece seen from both sides (a sign, a ribbon) sets this.
    // Transparent materials are always drawn from both sides.
    bool double_sided = false;
    // A light along the silhouette: colour, strength in alpha (zero: none). It brightens the faces
    // turned away from the camera and keeps its strength through the fog.
    vec4 rim{0, 0, 0, 0};
    std::shared_ptr<class texture> main_texture;
    std::shared_ptr<class image_data> main_image;

    void set_color(const std::string& name, vec4 c);
    vec4 get_color(const std::string& name) const;
    void set_float(const std::string& name, float v);
    float get_float(const std::string& name) const;
    bool has_property(const std::string& name) const;
};

// An 8-bit bitmap, one channel (alpha: glyph atlases) or four (RGBA, straight alpha: sprites).
class image_data : public gpu_resource {
public:
    image_data() = default;
    image_data(int w, int h, int channels) : width(w), height(h), channels(channels), pixels(size_t(w) * h * channels) {}
    int width = 0, height = 0, channels = 4;
    std::vector<uint8_t> pixels;  // rows bottom to top
};

// A picture a camera draws into. The colour buffer stays on the graphics device until it is read.
class render_texture : public gpu_resource {
public:
    render_texture(int w, int h) : width(w), height(h) {}
    int width, height;
    // The whole picture as 24-bit RGB, rows bottom to top; all zeros without a window.
    std::vector<uint8_t> read_rgb() const;
    // The picture was drawn at least once (false headless).
    bool drawn() const { return drawn_; }

private:
    friend class renderer;
    bool drawn_ = false;
};

// A 24-bit RGB texture without mipmaps, filled on the CPU or read from a render texture.
class texture : public gpu_resource {
public:
    texture(int w, int h) : width(w), height(h), rgb(size_t(w) * h * 3) {}
    int width, height;
    std::vector<uint8_t> rgb;  // rows bottom to top
    // Reads the whole area of `src` at (0, 0) and applies it; with a size mismatch the overlap only.
    void read_pixels(const render_texture& src);
    // Uploads the CPU pixels on next use.
    void apply() { mark_dirty(); }
};

// The look of the world: sky, fog and ambient light (one per game; scenes set it when they load).
struct environment {
    vec3 sky_zenith{0.36f, 0.52f, 0.78f};
    vec3 sky_horizon{0.98f, 0.76f, 0.55f};
    vec3 ground_color{0.42f, 0.34f, 0.30f};
    vec3 ambient_sky{0.55f, 0.58f, 0.70f};
    vec3 ambient_ground{0.35f, 0.28f, 0.24f};
    float ambient_intensity = 0.55f;
    bool fog = true;
    vec3 fog_color{0.93f, 0.74f, 0.58f};
    float fog_density = 0.012f;
    // Sun disc drawn in the sky along the directional light.
    bool sun_disc = true;
    // A backdrop of the scene's own that closes the horizon: seen from anywhere within
    // `horizon_reach` of the origin (across) and no higher than `horizon_height`, no sky shows
    // below `horizon_elevation` degrees, and what hides it is at most `horizon_distance` away
    // (across). A camera whose whole view lies below that then skips the sky. Reach 0: none.
    float horizon_reach = 0;
    float horizon_height = 0;
    float horizon_elevation = 0;
    float horizon_distance = 0;
};

}  // namespace engine
