#include "render/renderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <limits>
#include <string>

#include "engine/game.h"

namespace engine {

namespace {

using steady = std::chrono::steady_clock;
double since(steady::time_point t) {
    return std::chrono::duration<double>(steady::now() - t).count();
}

// CPU seconds of every thread of the process.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The sun and the ambient light are worked out per vertex: the models are flat-shaded low-poly
// meshes whose triangles carry their face normal on each corner, so a directional light is the
// same over the whole face and the fragment shader is left one shadow fetch (a software
// rasteriser spends its time on fragments). Point lights are per vertex too (a per-pixel loop
// halves the frame rate under the software renderer), so they light large faces only near their
// corners. Fog depends on the distance, which large faces (a map's floor) would smear between
// corners: it stays per pixel.
// The lit shaders are compiled in variants (textured or not, shadowed or not, blended or not)
// rather than branching on uniforms: the software rasteriser runs both sides of a branch under a
// mask, so a texture fetch for an untextured mesh or a shadow fetch without a shadow map would
// cost every pixel. Each value handed from the vertex to the fragment stage is interpolated for
// every pixel, so a variant passes only what it uses: without the shadow fetch the light that a
// shadow would take away is added in per vertex, and the alpha goes along only where it blends.
// The shadow map is orthographic (w is 1) and its border reads as lit, so a pixel pays one
// filtered comparison and no tests; the depth bias depends on the slope toward the sun only and
// is applied per vertex.
const char* lit_vs = R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec4 a_color;
layout(location = 3) in vec2 a_uv;
uniform mat4 u_model;
uniform mat3 u_normal_matrix;
uniform mat4 u_view_proj;
uniform mat4 u_shadow_matrix;
uniform vec4 u_color;
uniform float u_coat;
uniform int u_unlit;
uniform vec4 u_rim;
uniform float u_fog_k;
uniform int u_has_sun;
uniform vec3 u_sun_dir;
uniform vec3 u_sun_color;
uniform vec3 u_amb_sky;
uniform vec3 u_amb_ground;
uniform vec3 u_cam_pos;
uniform int u_point_count;
uniform vec4 u_point_pos[8];
uniform vec3 u_point_color[8];
// The colour is multiplied into the light per vertex (a flat-shaded face has one colour and one
// normal, so the products are the same across it): what stays lit in shadow, what the shadow
// takes away, and the alpha.
out vec3 v_lit;
#ifdef SHADOWED
out vec3 v_shadowable;
out vec3 v_shadow;
#endif
#ifdef BLENDED
out float v_alpha;
#endif
#ifdef TEXTURED
out vec2 v_uv;
out vec3 v_highlight;
#endif
out vec3 v_to_cam;
// Neighbouring triangles of one mesh may be drawn by different variants (the run a caster may
// shade with the shadow lookup, the rest without): their shared edges must land on the same
// pixels, or a seam of missing pixels shows.
invariant gl_Position;
void main() {
    vec4 w = u_model * vec4(a_position, 1.0);
    v_to_cam = u_cam_pos - w.xyz;
    gl_Position = u_view_proj * w;
    vec4 base = u_color * a_color;
#ifdef BLENDED
    v_alpha = base.a;
#endif
#ifdef TEXTURED
    v_uv = a_uv;
#endif
    vec3 to_cam = u_cam_pos - w.xyz;
    float dist = length(to_cam);
    vec3 ambient;
    vec3 sun = vec3(0.0);
    vec3 highlight = vec3(0.0);
    float ndl = 1.0;
    if (u_unlit == 1) {
        ambient = vec3(1.0);
    } else {
        vec3 n = normalize(u_normal_matrix * a_normal);
        vec3 v = to_cam / max(dist, 1e-4);
        // A face seen from behind (a double-sided piece) is lit on the side the camera sees.
        if (dot(n, v) < 0.0) n = -n;
        ambient = mix(u_amb_ground, u_amb_sky, n.y * 0.5 + 0.5);
#ifdef POINT_LIGHTS
        for (int i = 0; i < u_point_count; ++i) {
            vec3 d = u_point_pos[i].xyz - w.xyz;
            float pd = length(d);
            float a = clamp(1.0 - pd / u_point_pos[i].w, 0.0, 1.0);
            ambient += u_point_color[i] * max(dot(n, d / max(pd, 1e-4)), 0.0) * a * a;
        }
#endif
        if (u_has_sun == 1) {
            vec3 l = -u_sun_dir;
            ndl = max(dot(n, l), 0.0);
            sun = u_sun_color * ndl;
            vec3 h = normalize(l + v);
            float shine = mix(16.0, 96.0, clamp(u_coat, 0.0, 1.0));
            highlight = u_sun_color * pow(max(dot(n, h), 0.0), shine) * (0.04 + 0.9 * u_coat) * step(0.0001, ndl);
        }
    }
    vec3 rim = vec3(0.0);
    if (u_rim.a > 0.0) {
        // Strongest where the face turns edge-on to the camera, with a floor over the whole
        // figure, and weaker up close where nothing needs finding; divided by this corner's fog
        // factor so the fog mixed in per pixel leaves it nearly whole (a figure spans too little
        // for the two to differ).
        vec3 rn = normalize(u_normal_matrix * a_normal);
        float edge = 1.0 - abs(dot(rn, to_cam / max(dist, 1e-4)));
        float fog = max(exp2(-dist * dist * u_fog_k), 0.25);
        float reach = 0.35 + 0.65 * smoothstep(4.0, 14.0, dist);
        rim = u_rim.rgb * (u_rim.a * reach) * (0.2 + 0.9 * edge * edge) / fog;
    }
    // The texture tints the diffuse light only; the highlight is added after it.
#ifdef TEXTURED
    vec3 shadowable = base.rgb * sun;
    v_highlight = highlight;
#else
    vec3 shadowable = base.rgb * sun + highlight;
#endif
#ifdef SHADOWED
    v_lit = base.rgb * ambient + rim;
    v_shadowable = shadowable;
    vec4 sp = u_shadow_matrix * w;
    v_shadow = vec3(sp.xy, sp.z - (0.0015 + 0.003 * (1.0 - ndl)));
#else
    v_lit = base.rgb * ambient + shadowable + rim;
#endif
}
)";

const char* lit_fs = R"(
in vec3 v_lit;
#ifdef SHADOWED
in vec3 v_shadowable;
in vec3 v_shadow;
uniform sampler2DShadow u_shadow;
#endif
#ifdef BLENDED
in float v_alpha;
#endif
in vec3 v_to_cam;
#ifdef TEXTURED
in vec2 v_uv;
in vec3 v_highlight;
uniform sampler2D u_tex;
#endif
uniform float u_fog_k;  // density squared over ln 2; zero without fog
uniform vec3 u_fog_color;
out vec4 frag;
void main() {
#ifdef SHADOWED
    // One linearly filtered comparison: a 2x2 percentage-closer filter for one fetch.
    float sh = texture(u_shadow, v_shadow);
#endif
#ifdef BLENDED
    float alpha = v_alpha;
#else
    const float alpha = 1.0;
#endif
#ifdef TEXTURED
    vec4 t = texture(u_tex, v_uv);
#ifdef SHADOWED
    vec3 rgb = t.rgb * (v_lit + v_shadowable * sh) + v_highlight * sh;
#else
    vec3 rgb = t.rgb * v_lit + v_highlight;
#endif
#ifdef BLENDED
    alpha *= t.a;
#endif
#elif defined(SHADOWED)
    vec3 rgb = v_lit + v_shadowable * sh;
#else
    vec3 rgb = v_lit;
#endif
    // Squared exponential fog of the distance: exp(-(d * density)^2) needs no square root.
    float f = exp2(-dot(v_to_cam, v_to_cam) * u_fog_k);
    frag = vec4(mix(u_fog_color, rgb, f), alpha);
}
)";

const char* depth_vs = R"(#version 330 core
layout(location = 0) in vec3 a_position;
uniform mat4 u_mvp;
void main() { gl_Position = u_mvp * vec4(a_position, 1.0); }
)";

const char* depth_fs = R"(#version 330 core
void main() {}
)";

// The view ray is linear across the screen before it is normalised, so the corners' rays are
// interpolated and each pixel only normalises and shades.
const char* sky_vs = R"(#version 330 core
uniform mat3 u_ray_basis;  // camera right * tan(fov/2) * aspect, up * tan(fov/2), forward
out vec3 v_ray;
void main() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2) * 2.0 - 1.0;
    v_ray = u_ray_basis * vec3(p, 1.0);
    gl_Position = vec4(p, 1.0, 1.0);
}
)";

const char* sky_fs = R"(#version 330 core
in vec3 v_ray;
uniform vec3 u_zenith;
uniform vec3 u_horizon;
uniform vec3 u_ground;
uniform vec3 u_sun_dir;
uniform vec3 u_sun_color;
uniform int u_sun;
out vec4 frag;
void main() {
    vec3 dir = normalize(v_ray);
    float t = dir.y;
    vec3 c = t >= 0.0 ? mix(u_horizon, u_zenith, sqrt(t)) : mix(u_horizon, u_ground, clamp(-t * 4.0, 0.0, 1.0));
    if (u_sun == 1) {
        float s = max(dot(dir, -u_sun_dir), 0.0);
        float s2 = s * s, s4 = s2 * s2, s8 = s4 * s4, s16 = s8 * s8;
        float s256 = s16 * s16;
        s256 *= s256;
        s256 *= s256;
        c += u_sun_color * (s256 * s256 * 2.5 + s8 * s4 * 0.25);
    }
    frag = vec4(c, 1.0);
}
)";

const char* particle_vs = R"(#version 330 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform mat4 u_view_proj;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_uv = a_uv;
    v_color = a_color;
    gl_Position = u_view_proj * vec4(a_position, 1.0);
}
)";

const char* particle_fs = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
out vec4 frag;
void main() {
    float d = length(v_uv - vec2(0.5)) * 2.0;
    float a = clamp(1.0 - d, 0.0, 1.0);
    frag = vec4(v_color.rgb, v_color.a * a * a);
}
)";

const char* ui_vs = R"(#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform vec2 u_screen;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_uv = a_uv;
    v_color = a_color;
    gl_Position = vec4(a_position / u_screen * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* ui_fs = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_tex;
uniform int u_alpha_only;
uniform int u_opaque;
out vec4 frag;
void main() {
    vec4 t = texture(u_tex, v_uv);
    if (u_alpha_only == 1) t = vec4(1.0, 1.0, 1.0, t.r);
    if (u_opaque == 1) t.a = 1.0;
    frag = t * v_color;
}
)";

// Shapes without a bitmap (panels, bars, veils) take only their colour: a texture lookup is much
// of what a software rasteriser pays for a pixel.
const char* ui_flat_fs = R"(#version 330 core
in vec4 v_color;
out vec4 frag;
void main() { frag = v_color; }
)";

unsigned compile(unsigned type, const char* src, const char* prelude) {
    unsigned s = glCreateShader(type);
    const char* parts[2] = {prelude, src};
    glShaderSource(s, 2, parts, nullptr);
    glCompileShader(s);
    int ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        std::fprintf(stderr, "renderer: shader does not compile: %s\n", log);
    }
    return s;
}

// `prelude` comes first in both stages: "#version" and the variant's defines.
unsigned link(const char* vs, const char* fs, const char* prelude = "") {
    unsigned p = glCreateProgram();
    unsigned v = compile(GL_VERTEX_SHADER, vs, prelude), f = compile(GL_FRAGMENT_SHADER, fs, prelude);
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    int ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        std::fprintf(stderr, "renderer: program does not link: %s\n", log);
    }
    glDeleteShader(v);
    glDeleteShader(f);
    return p;
}

mat4 model_matrix(const object& o) {
    return o.world_matrix();
}

// Texels the shadow map's box moves by at a time.
constexpr float shadow_box_step = 32;

// Frames a shadow caster keeps still before it joins the casters whose shadow map is kept.
constexpr int still_frames_needed = 60;
// A caster unchanged this long joins the settled casters' grid; one that moves now and then (a
// duellist stepping) stays out of it, so the grid and the sorted receivers are rarely rebuilt.
constexpr int settle_frames_needed = 600;

// The six planes of a view-projection (ax + by + cz + d >= 0 inside), normalised so that a
// sphere's distance can be compared with its radius.
struct frustum {
    vec4 planes[6];
    explicit frustum(const mat4& m) {
        mat4 t = glm::transpose(m);
        planes[0] = t[3] + t[0];
        planes[1] = t[3] - t[0];
        planes[2] = t[3] + t[1];
        planes[3] = t[3] - t[1];
        planes[4] = t[3] + t[2];
        planes[5] = t[3] - t[2];
        for (auto& p : planes) p /= std::max(1e-12f, glm::length(vec3(p)));
    }
    bool sees(vec3 c, float r) const {
        for (auto& p : planes)
            if (glm::dot(vec3(p), c) + p.w < -r) return false;
        return true;
    }
};

// A mesh's bounding sphere in the world: the centre moved by the model and the radius by its
// largest axis scale.
float world_radius(const mat4& model, float r) {
    float sx = glm::length(vec3(model[0])), sy = glm::length(vec3(model[1])),
          sz = glm::length(vec3(model[2]));
    return r * std::max(sx, std::max(sy, sz));
}

float min_scale(const mat4& model) {
    return std::min({glm::length(vec3(model[0])), glm::length(vec3(model[1])), glm::length(vec3(model[2]))});
}

// Whether the scene's backdrop hides every bit of sky this camera would see, so the sky need not
// be drawn: the camera stands where the backdrop's promise holds, the backdrop lies inside the
// far plane, and the highest ray of the view (on the picture's border unless the zenith itself
// is in view) stays below the backdrop's top.
bool backdrop_hides_sky(const camera& c, const environment& env, float aspect) {
    if (env.horizon_reach <= 0 || env.horizon_elevation <= 0 || env.horizon_elevation >= 89) return false;
    vec3 at = c.obj().position();
    if (std::hypot(at.x, at.z) > env.horizon_reach || at.y > env.horizon_height) return false;
    const float top = glm::radians(env.horizon_elevation);
    if (c.far_clip * std::cos(top) < env.horizon_distance) return false;
    const float ty = std::tan(glm::radians(c.field_of_view) * 0.5f), tx = ty * aspect;
    const vec3 f = c.obj().forward(), r = c.obj().right() * tx, u = c.obj().up() * ty;
    // The zenith in view: it lies in front, inside the picture's rectangle.
    if (f.y > 0) {
        float px = r.y / (tx * tx), py = u.y / (ty * ty);  // the zenith's place on the picture, over f.y
        if (std::fabs(px) <= f.y && std::fabs(py) <= f.y) return false;
    }
    // Along each border the elevation has one highest point at most; sampling every 1/32 of a
    // side and keeping half a degree spare is well inside what a border can rise between samples.
    const float limit = std::sin(top - glm::radians(0.5f));
    constexpr int steps = 32;
    for (int i = 0; i <= steps; ++i) {
        float s = -1 + 2 * float(i) / steps;
        for (vec3 d : {f + r * s + u, f + r * s - u, f + r + u * s, f - r + u * s})
            if (d.y > limit * glm::length(d)) return false;
    }
    return true;
}

// A model that mirrors (negative determinant) turns its triangles' winding around.
bool mirrors(const mat4& model) {
    return glm::determinant(glm::mat3(model)) < 0;
}

}  // namespace

renderer::shader& renderer::lit(int variant) {
    shader& s = lit_[variant];
    if (!s.program) {
        std::string prelude = "#version 330 core\n";
        if (variant & 8) prelude += "#define POINT_LIGHTS 1\n";
        if (variant & 4) prelude += "#define BLENDED 1\n";
        if (variant & 2) prelude += "#define TEXTURED 1\n";
        if (variant & 1) prelude += "#define SHADOWED 1\n";
        s.program = link(lit_vs, lit_fs, prelude.c_str());
    }
    return s;
}

int renderer::shader::u(const char* name) {
    auto it = uniforms.find(name);
    if (it != uniforms.end()) return it->second;
    int loc = glGetUniformLocation(program, name);
    uniforms.emplace(name, loc);
    return loc;
}

// ---- life ---------------------------------------------------------------------------------------

renderer* renderer::install(game& g) {
    auto* r = g.set_service(std::make_unique<renderer>(g));
    r->render_pass_ = g.add_render_pass([r] {
        if (r->drawing) r->render_frame();
    });
    return r;
}

void renderer::uninstall(game& g) {
    if (auto* r = g.service<renderer>()) {
        g.remove_render_pass(r->render_pass_);
        g.set_service<renderer>(nullptr);
    }
}

renderer::renderer(game& g) : game_(g) {
    screen_w_ = g.device().screen_width;
    screen_h_ = g.device().screen_height;
    create_pipeline();
    opaque_.reserve(1024);
    transparent_.reserve(256);
    camera_order_.reserve(16);
}

renderer::~renderer() {
    for (auto& [id, m] : meshes_) {
        glDeleteVertexArrays(1, &m.vao);
        glDeleteBuffers(1, &m.vbo);
        glDeleteBuffers(1, &m.ibo);
    }
    for (auto& [id, t] : targets_) {
        glDeleteFramebuffers(1, &t.fbo);
        glDeleteTextures(1, &t.color);
        glDeleteRenderbuffers(1, &t.depth);
    }
    for (auto& [id, t] : textures_) glDeleteTextures(1, &t.tex);
    for (auto& s : lit_) glDeleteProgram(s.program);
    for (auto* s : {&depth_, &sky_, &particle_, &ui_, &ui_flat_}) glDeleteProgram(s->program);
    unsigned vaos[] = {sky_vao_, particle_vao_, ui_vao_};
    glDeleteVertexArrays(3, vaos);
    unsigned bufs[] = {particle_vbo_, ui_vbo_, ui_ibo_};
    glDeleteBuffers(3, bufs);
    glDeleteTextures(1, &white_tex_);
    unsigned samplers[] = {ui_sampler_linear_, ui_sampler_mip_};
    glDeleteSamplers(2, samplers);
    glDeleteTextures(1, &shadow_tex_);
    glDeleteFramebuffers(1, &shadow_fbo_);
    glDeleteTextures(1, &static_shadow_tex_);
    glDeleteFramebuffers(1, &static_shadow_fbo_);
    if (capture_fbo_) {
        glDeleteFramebuffers(1, &capture_fbo_);
        glDeleteRenderbuffers(1, &capture_color_);
        glDeleteRenderbuffers(1, &capture_depth_);
    }
}

void renderer::create_pipeline() {
    depth_.program = link(depth_vs, depth_fs);
    sky_.program = link(sky_vs, sky_fs);
    particle_.program = link(particle_vs, particle_fs);
    ui_.program = link(ui_vs, ui_fs);
    ui_flat_.program = link(ui_vs, ui_flat_fs);

    glGenVertexArrays(1, &sky_vao_);

    glGenVertexArrays(1, &particle_vao_);
    glGenBuffers(1, &particle_vbo_);
    glBindVertexArray(particle_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, particle_vbo_);
    const int ps = 9 * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, ps, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, ps, reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, ps, reinterpret_cast<void*>(5 * sizeof(float)));

    glGenVertexArrays(1, &ui_vao_);
    glGenBuffers(1, &ui_vbo_);
    glGenBuffers(1, &ui_ibo_);
    glBindVertexArray(ui_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, ui_vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ui_ibo_);
    const int us = sizeof(vertex_2d);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, us,
                          reinterpret_cast<void*>(offsetof(vertex_2d, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, us, reinterpret_cast<void*>(offsetof(vertex_2d, uv)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, us, reinterpret_cast<void*>(offsetof(vertex_2d, color)));
    glBindVertexArray(0);

    glGenTextures(1, &white_tex_);
    glBindTexture(GL_TEXTURE_2D, white_tex_);
    const uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    glGenSamplers(1, &ui_sampler_linear_);
    glGenSamplers(1, &ui_sampler_mip_);
    for (unsigned sm : {ui_sampler_linear_, ui_sampler_mip_}) {
        glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glSamplerParameteri(ui_sampler_linear_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(ui_sampler_mip_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);

    glGenTextures(1, &shadow_tex_);
    glBindTexture(GL_TEXTURE_2D, shadow_tex_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, shadow_size_, shadow_size_, 0, GL_DEPTH_COMPONENT,
                 GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Outside the map reads as the far plane: lit, with no test in the shader.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    const float far_border[4] = {1, 1, 1, 1};
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, far_border);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glGenFramebuffers(1, &shadow_fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadow_tex_, 0);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);

    glGenTextures(1, &static_shadow_tex_);
    glBindTexture(GL_TEXTURE_2D, static_shadow_tex_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, shadow_size_, shadow_size_, 0, GL_DEPTH_COMPONENT,
                 GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &static_shadow_fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, static_shadow_fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, static_shadow_tex_, 0);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void renderer::set_screen_size(int w, int h) {
    screen_w_ = std::max(1, w);
    screen_h_ = std::max(1, h);
}

int renderer::add_overlay(std::function<void(draw_list&, int, int)> fn) {
    overlays_.push_back({next_overlay_, std::move(fn)});
    return next_overlay_++;
}

void renderer::remove_overlay(int id) {
    overlays_.erase(
        std::remove_if(overlays_.begin(), overlays_.end(), [id](const overlay& o) { return o.id == id; }),
        overlays_.end());
}

namespace {
// Frees the device objects of every entry whose resource no longer exists.
template <class Map, class Free>
void sweep_expired(Map& entries, Free free_objects) {
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.life.expired()) {
            free_objects(it->second);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}
}  // namespace

// Device objects of resources that no longer exist go every couple of seconds.
void renderer::sweep() {
    sweep_expired(meshes_, [](auto& m) {
        glDeleteVertexArrays(1, &m.vao);
        glDeleteBuffers(1, &m.vbo);
        glDeleteBuffers(1, &m.ibo);
    });
    sweep_expired(targets_, [](auto& t) {
        glDeleteFramebuffers(1, &t.fbo);
        glDeleteTextures(1, &t.color);
        glDeleteRenderbuffers(1, &t.depth);
    });
    sweep_expired(textures_, [](auto& t) { glDeleteTextures(1, &t.tex); });
}

// ---- resources ----------------------------------------------------------------------------------

renderer::gpu_mesh* renderer::upload(mesh& m) {
    auto& g = meshes_[m.id()];
    if (g.vao && g.version == m.version()) return &g;
    if (!g.vao) {
        g.life = m.life();
        glGenVertexArrays(1, &g.vao);
        glGenBuffers(1, &g.vbo);
        glGenBuffers(1, &g.ibo);
        glBindVertexArray(g.vao);
        glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
        const int stride = 12 * sizeof(float);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(3 * sizeof(float)));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(6 * sizeof(float)));
        glEnableVertexAttribArray(3);
        glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(10 * sizeof(float)));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    } else {
        glBindVertexArray(g.vao);
    }
    g.version = m.version();
    const auto& d = m.data;
    const size_t n = d.positions.size();
    mesh_scratch_.resize(n * 12);
    for (size_t i = 0; i < n; ++i) {
        float* v = &mesh_scratch_[i * 12];
        vec3 p = d.positions[i];
        vec3 nn = i < d.normals.size() ? d.normals[i] : vec3{0, 1, 0};
        vec4 c = i < d.colors.size() ? d.colors[i] : vec4{1};
        vec2 uv = i < d.uvs.size() ? d.uvs[i] : vec2{0};
        v[0] = p.x, v[1] = p.y, v[2] = p.z, v[3] = nn.x, v[4] = nn.y, v[5] = nn.z;
        v[6] = c.r, v[7] = c.g, v[8] = c.b, v[9] = c.a, v[10] = uv.x, v[11] = uv.y;
    }
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh_scratch_.size() * sizeof(float)), mesh_scratch_.data(),
                 GL_DYNAMIC_DRAW);
    // Indices that point past the vertices would read outside the buffer: such a mesh draws nothing.
    bool valid = std::all_of(d.indices.begin(), d.indices.end(), [n](uint32_t i) { return i < n; });
    g.index_count = valid ? int(d.indices.size() - d.indices.size() % 3) : 0;
    // The buffer holds the triangles in their own order (for a whole draw, which a transparent
    // mesh's blending may depend on) and, for a large mesh, again ordered piece by piece.
    index_scratch_.assign(d.indices.begin(), d.indices.begin() + g.index_count);
    g.pieces = split_into_pieces(d, index_scratch_);
    g.piece_indices.clear();
    g.sorted_for = 0;
    if (g.pieces.empty()) {
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(g.index_count * sizeof(uint32_t)), d.indices.data(),
                     GL_DYNAMIC_DRAW);
    } else {
        g.piece_indices = index_scratch_;
        index_scratch_.insert(index_scratch_.begin(), d.indices.begin(), d.indices.begin() + g.index_count);
        for (auto& p : g.pieces) {
            p.first += uint32_t(g.index_count);
            p.dark = p.count;
        }
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(index_scratch_.size() * sizeof(uint32_t)),
                     index_scratch_.data(), GL_DYNAMIC_DRAW);
    }
    glBindVertexArray(0);
    return &g;
}

// Meshes wider than this (in their own units) are split; each piece covers about a quarter of the
// mesh's width, but never less than the minimum, so the draw calls stay few.
constexpr float piece_split_radius = 10.f;
constexpr float piece_min_cell = 8.f;
constexpr int piece_grid = 4;

std::vector<renderer::mesh_piece> renderer::split_into_pieces(const mesh_data& d,
                                                              std::vector<uint32_t>& indices) {
    std::vector<mesh_piece> pieces;
    const size_t tris = indices.size() / 3;
    if (tris < 2 * piece_grid || d.positions.empty()) return pieces;
    vec3 lo = d.positions[indices[0]], hi = lo;
    for (uint32_t i : indices) {
        lo = glm::min(lo, d.positions[i]);
        hi = glm::max(hi, d.positions[i]);
    }
    vec3 ext = hi - lo;
    if (glm::length(ext) * 0.5f <= piece_split_radius) return pieces;
    // A grid over the two widest axes; each triangle goes to the cell of its centroid.
    int a0 = 0, a1 = 1;
    if (ext.x <= ext.y && ext.x <= ext.z)
        a0 = 1, a1 = 2;
    else if (ext.y <= ext.x && ext.y <= ext.z)
        a0 = 0, a1 = 2;
    auto cells_along = [&](float e) { return std::clamp(int(e / piece_min_cell), 1, piece_grid); };
    const int n0 = cells_along(ext[a0]), n1 = cells_along(ext[a1]);
    if (n0 * n1 < 2) return pieces;
    std::vector<int> cell_of(tris);
    std::vector<uint32_t> per_cell(size_t(n0 * n1) + 1, 0);
    for (size_t t = 0; t < tris; ++t) {
        vec3 c = (d.positions[indices[t * 3]] + d.positions[indices[t * 3 + 1]] +
                  d.positions[indices[t * 3 + 2]]) /
                 3.f;
        int i0 = std::clamp(int((c[a0] - lo[a0]) / std::max(1e-6f, ext[a0]) * float(n0)), 0, n0 - 1);
        int i1 = std::clamp(int((c[a1] - lo[a1]) / std::max(1e-6f, ext[a1]) * float(n1)), 0, n1 - 1);
        cell_of[t] = i0 * n1 + i1;
        ++per_cell[size_t(cell_of[t]) + 1];
    }
    for (size_t k = 1; k < per_cell.size(); ++k) per_cell[k] += per_cell[k - 1];
    std::vector<uint32_t> sorted(indices.size());
    std::vector<uint32_t> fill(per_cell.begin(), per_cell.end() - 1);
    for (size_t t = 0; t < tris; ++t) {
        uint32_t at = fill[size_t(cell_of[t])]++ * 3;
        for (int k = 0; k < 3; ++k) sorted[at + k] = indices[t * 3 + k];
    }
    indices.swap(sorted);
    for (int cell = 0; cell < n0 * n1; ++cell) {
        uint32_t first = per_cell[size_t(cell)] * 3, last = per_cell[size_t(cell) + 1] * 3;
        if (first == last) continue;
        vec3 plo = d.positions[indices[first]], phi = plo;
        for (uint32_t k = first; k < last; ++k) {
            plo = glm::min(plo, d.positions[indices[k]]);
            phi = glm::max(phi, d.positions[indices[k]]);
        }
        mesh_piece p{first, last - first, (plo + phi) * 0.5f, 0.f, (phi - plo) * 0.5f};
        for (uint32_t k = first; k < last; ++k)
            p.radius = std::max(p.radius, glm::length(d.positions[indices[k]] - p.center));
        pieces.push_back(p);
    }
    if (pieces.size() < 2) pieces.clear();
    return pieces;
}

renderer::gpu_target* renderer::target_for(const render_texture& rt) {
    auto& t = targets_[rt.id()];
    int w = std::max(1, rt.width), h = std::max(1, rt.height);
    if (t.fbo && t.w == w && t.h == h) return &t;
    if (!t.fbo) {
        t.life = rt.life();
        glGenFramebuffers(1, &t.fbo);
        glGenTextures(1, &t.color);
        glGenRenderbuffers(1, &t.depth);
    }
    t.w = w;
    t.h = h;
    glBindTexture(GL_TEXTURE_2D, t.color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return &t;
}

unsigned renderer::texture_for(const image_data& img, bool* alpha_only) {
    auto& t = textures_[img.id()];
    *alpha_only = img.channels == 1;
    if (t.tex && t.version == img.version()) return t.tex;
    if (!t.tex) {
        t.life = img.life();
        glGenTextures(1, &t.tex);
    }
    t.version = img.version();
    glBindTexture(GL_TEXTURE_2D, t.tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    bool ok = img.width > 0 && img.height > 0 &&
              img.pixels.size() >= size_t(img.width) * img.height * size_t(img.channels);
    if (!ok) {
        const uint8_t white[4] = {255, 255, 255, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        *alpha_only = false;
    } else if (img.channels == 1) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, img.width, img.height, 0, GL_RED, GL_UNSIGNED_BYTE,
                     img.pixels.data());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     img.pixels.data());
    }
    bool mip = ok && img.channels == 4;
    t.w = ok ? img.width : 1;
    t.h = ok ? img.height : 1;
    t.opaque = !ok;
    t.mipmapped = mip;
    if (mip) {
        t.opaque = true;
        for (size_t i = 3; i < img.pixels.size() && t.opaque; i += 4) t.opaque = img.pixels[i] == 255;
        glGenerateMipmap(GL_TEXTURE_2D);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t.tex;
}

unsigned renderer::texture_for(const texture& tx) {
    auto& t = textures_[tx.id()];
    if (t.tex && t.version == tx.version()) return t.tex;
    if (!t.tex) {
        t.life = tx.life();
        glGenTextures(1, &t.tex);
    }
    t.version = tx.version();
    glBindTexture(GL_TEXTURE_2D, t.tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (tx.rgb.size() >= size_t(tx.width) * tx.height * 3 && tx.width > 0 && tx.height > 0)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, tx.width, tx.height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                     tx.rgb.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t.tex;
}

void renderer::read_rgb(const render_texture& rt, uint8_t* out) {
    auto it = targets_.find(rt.id());
    if (it == targets_.end() || !it->second.fbo) return;
    glBindFramebuffer(GL_FRAMEBUFFER, it->second.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, std::min(rt.width, it->second.w), std::min(rt.height, it->second.h), GL_RGB,
                 GL_UNSIGNED_BYTE, out);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void renderer::finish() {
    glFinish();
}

void renderer::mark_part(int part) {
    if (!measure_parts) return;
    glFinish();
    double now = process_cpu_seconds();
    if (part >= 0) stats_.part_cpu_seconds[part] += now - part_mark_;
    part_mark_ = now;
}

// ---- the frame ----------------------------------------------------------------------------------

light* renderer::sun() const {
    auto* w = render_world::find(game_);
    if (!w) return nullptr;
    for (auto* l : w->lights)
        if (l->type == light_type::directional && l->active_and_enabled()) return l;
    return nullptr;
}

void renderer::render_frame(unsigned fbo) {
    auto t0 = steady::now();
    stats_.draw_calls = 0;
    stats_.shadow_fetch_draws = 0;
    stats_.shadow_fetch_triangles = 0;
    stats_.triangles = 0;
    stats_.prepare_seconds = 0;
    if (++stats_.frames % 120 == 0) sweep();
    auto* world = render_world::find(game_);

    camera_order_.clear();
    if (world)
        for (auto* c : world->cameras)
            if (c->active_and_enabled()) camera_order_.push_back(c);
    std::stable_sort(camera_order_.begin(), camera_order_.end(),
                     [](const camera* a, const camera* b) { return a->depth < b->depth; });
    const camera* main = nullptr;
    for (auto* c : camera_order_)
        if (!c->target_texture) main = c;
    if (!main && !camera_order_.empty()) main = camera_order_.back();
    if (shadow_camera_.get() != main) shadow_camera_ = main;
    stats_.prepare_seconds += since(t0);

    mark_part(-1);
    shadow_pass(main);
    mark_part(render_stats::shadows);

    bool screen_drawn = false;
    for (auto* c : camera_order_) {
        if (c->target_texture) {
            auto* t = target_for(*c->target_texture);
            draw_camera(*c, t->fbo, t->w, t->h);
            c->target_texture->drawn_ = true;
        } else {
            // The first camera on the screen clears it even when it only clears depth (a camera
            // that clears itself needs no second clear).
            if (!screen_drawn && c->clear == clear_mode::depth_only) {
                glBindFramebuffer(GL_FRAMEBUFFER, fbo);
                glViewport(0, 0, screen_w_, screen_h_);
                glClearColor(0, 0, 0, 1);
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            }
            draw_camera(*c, fbo, screen_w_, screen_h_);
            screen_drawn = true;
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, screen_w_, screen_h_);
    if (!screen_drawn) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    mark_part(render_stats::scene);
    draw_overlays(screen_w_, screen_h_);
    mark_part(render_stats::overlays);
    // Scratch only: nothing of this frame's cameras is kept for the next.
    camera_order_.clear();
    stats_.frame_seconds = since(t0);
}

void renderer::render_camera(camera& c) {
    if (!c.target_texture) return;
    // The last frame's shadow map and lists may be of another scene by now (a load in between
    // frees every renderer they name), and casters may have moved or gone since: the pass that
    // gathers them runs again. With the same box and casters it draws nothing.
    const camera* main = shadow_camera_.get();
    if (!main || !main->active_and_enabled()) main = &c;
    mark_part(-1);
    shadow_pass(main);
    mark_part(render_stats::shadows);
    auto* t = target_for(*c.target_texture);
    draw_camera(c, t->fbo, t->w, t->h);
    c.target_texture->drawn_ = true;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::vector<uint8_t> renderer::capture() {
    int w = screen_w_, h = screen_h_;
    if (!capture_fbo_ || capture_w_ != w || capture_h_ != h) {
        if (!capture_fbo_) {
            glGenFramebuffers(1, &capture_fbo_);
            glGenRenderbuffers(1, &capture_color_);
            glGenRenderbuffers(1, &capture_depth_);
        }
        glBindRenderbuffer(GL_RENDERBUFFER, capture_color_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, capture_depth_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, capture_fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, capture_color_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, capture_depth_);
        capture_w_ = w;
        capture_h_ = h;
    }
    render_frame(capture_fbo_);
    std::vector<uint8_t> out(size_t(w) * h * 3);
    glBindFramebuffer(GL_FRAMEBUFFER, capture_fbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return out;
}

// One shadow map for the frame, fitted to a box in front of the main camera and snapped to whole
// texels so that shadows do not shimmer as the camera moves. Casters outside the light's box are
// skipped, and the map is only drawn again where the box or a caster changed.
void renderer::shadow_pass(const camera* main) {
    shadow_valid_ = false;
    light* s = sun();
    auto* world = render_world::find(game_);
    if (!s || !s->shadows || !main || !world) return;
    auto t0 = steady::now();
    vec3 dir = glm::normalize(s->obj().forward());
    float radius = s->shadow_distance * 0.5f;
    vec3 center = main->obj().position() + main->obj().forward() * radius * 0.8f;
    vec3 up = std::fabs(dir.y) > 0.99f ? vec3{0, 0, 1} : vec3{0, 1, 0};
    mat4 view = glm::lookAt(vec3{0}, dir, up);
    vec4 c = view * vec4(center, 1);
    float texel = 2 * radius / float(shadow_size_);
    shadow_texel_ = texel;
    // The box moves in steps of many texels (and its depth in the same steps), so that while the
    // view turns a little, as aiming does, the box stays and the still casters' map is kept.
    // Whole texels keep the shadows from shimmering when it does move.
    const float step = texel * shadow_box_step;
    c.x = std::floor(c.x / step) * step;
    c.y = std::floor(c.y / step) * step;
    c.z = std::floor(c.z / step) * step;
    float depth_range = radius * 6;
    mat4 proj = glm::ortho(c.x - radius, c.x + radius, c.y - radius, c.y + radius, -c.z - depth_range,
                           -c.z + depth_range);
    mat4 light_vp = proj * view;
    mat4 bias{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};
    shadow_matrix_ = bias * light_vp;

    frustum box(light_vp);
    static_scratch_.clear();
    moving_scratch_.clear();
    settled_scratch_.clear();
    const uint64_t frame = stats_.frames;
    for (auto* r : world->renderers) {
        if (!r->cast_shadows || !r->mesh || !r->active_and_enabled()) continue;
        auto& m = r->shared_material();
        if (m && (m->transparent || m->unlit)) continue;
        if (r->mesh->data.indices.empty()) continue;
        mat4 model = model_matrix(r->obj());
        const bool in_box =
            box.sees(vec3(model * vec4(r->mesh->center(), 1)), world_radius(model, r->mesh->radius()));
        caster_state st{r, r->mesh->id(), r->mesh->version(), model};
        // A caster seen for the first time counts as still (most of a map never moves); one that
        // changed is moving until it has kept still for a second.
        auto [it, fresh] = caster_tracks_.try_emplace(r);
        auto& t = it->second;
        if (fresh) {
            t.still_frames = still_frames_needed;
            t.settled_frames = settle_frames_needed;
        } else if (t.mesh_id != st.mesh_id || t.mesh_version != st.mesh_version || t.model != model) {
            t.still_frames = 0;
            t.settled_frames = 0;
        } else if (t.seen_frame != frame) {
            // Counted once a frame, however many pictures the frame takes between its draws.
            t.still_frames = std::min(t.still_frames + 1, still_frames_needed);
            t.settled_frames = std::min(t.settled_frames + 1, settle_frames_needed);
        }
        t.mesh_id = st.mesh_id;
        t.mesh_version = st.mesh_version;
        t.model = model;
        t.seen_frame = frame;
        if (exact_shadow_reach && t.settled_frames >= settle_frames_needed) settled_scratch_.push_back(st);
        if (!in_box) continue;
        (t.still_frames >= still_frames_needed ? static_scratch_ : moving_scratch_).push_back(st);
    }
    if (settled_scratch_ != settled_ || dir != grid_.dir || 2 * texel != grid_.margin) {
        std::swap(settled_, settled_scratch_);
        grid_.margin = 2 * texel;
        build_grid(dir);
    }
    // Renderers gone for a while (or never seen again) leave the table.
    if (frame % 120 == 0)
        for (auto it = caster_tracks_.begin(); it != caster_tracks_.end();)
            it = frame - it->second.seen_frame > 120 ? caster_tracks_.erase(it) : std::next(it);

    const bool same_box = shadow_drawn_ && light_vp == shadow_light_vp_;
    const bool static_same = same_box && static_scratch_ == static_casters_;
    const bool moving_same = static_same && moving_scratch_ == moving_casters_;
    stats_.prepare_seconds += since(t0);
    shadow_valid_ = true;
    if (moving_same) {
        drop_shadow_scratch();
        return;
    }
    ++stats_.shadow_redraws;

    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    texel_rect now = caster_rect(moving_scratch_, light_vp);
    texel_rect copy;
    if (!static_same) {
        std::swap(static_casters_, static_scratch_);
        glBindFramebuffer(GL_FRAMEBUFFER, static_shadow_fbo_);
        glViewport(0, 0, shadow_size_, shadow_size_);
        glClear(GL_DEPTH_BUFFER_BIT);
        draw_casters(static_casters_, light_vp);
        copy = {0, 0, shadow_size_, shadow_size_};
    } else {
        // Only where moving casters were last frame or are now does the map differ from the
        // still casters' one.
        const texel_rect& was = moving_rect_;
        if (was.empty()) {
            copy = now;
        } else if (now.empty()) {
            copy = was;
        } else {
            copy = {std::min(was.x0, now.x0), std::min(was.y0, now.y0), std::max(was.x1, now.x1),
                    std::max(was.y1, now.y1)};
        }
    }
    std::swap(moving_casters_, moving_scratch_);
    moving_rect_ = now;
    shadow_light_vp_ = light_vp;
    shadow_drawn_ = true;

    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_shadow_fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, shadow_fbo_);
    if (!copy.empty())
        glBlitFramebuffer(copy.x0, copy.y0, copy.x1, copy.y1, copy.x0, copy.y0, copy.x1, copy.y1,
                          GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo_);
    glViewport(0, 0, shadow_size_, shadow_size_);
    if (!moving_casters_.empty()) draw_casters(moving_casters_, light_vp);
    drop_shadow_scratch();
}

// The scratch lists hold the last pass's or an older one's casters once swapped: emptied after
// each pass, so that only the kept lists (which forget() looks through) name renderers.
void renderer::drop_shadow_scratch() {
    static_scratch_.clear();
    moving_scratch_.clear();
    settled_scratch_.clear();
}

void renderer::forget(const mesh_renderer& r) {
    caster_tracks_.erase(&r);
    for (auto* list : {&static_casters_, &moving_casters_, &settled_})
        for (auto& c : *list)
            if (c.r == &r) c.r = nullptr;
}

void renderer::gather_footprints() {
    footprints_.clear();
    const mat4& vp = shadow_light_vp_;
    const float s = glm::length(vec3(vp[0][0], vp[1][0], vp[2][0]));
    const float sz = glm::length(vec3(vp[0][2], vp[1][2], vp[2][2]));
    auto add = [&](const mat4& model, vec3 centre, float radius) {
        vec4 p = vp * (model * vec4(centre, 1));
        float rad = world_radius(model, radius);
        footprints_.push_back({p.x, p.y, rad * s, p.z - rad * sz});
    };
    for (auto* list : {&static_casters_, &moving_casters_})
        for (auto& c : *list) {
            if (exact_shadow_reach && settled(c.r)) continue;
            const gpu_mesh* g = upload(*c.r->mesh);
            if (g && !g->pieces.empty())
                for (auto& p : g->pieces) add(c.model, p.center, p.radius);
            else
                add(c.model, c.r->mesh->center(), c.r->mesh->radius());
        }
}

// The texels that the casters' bounding spheres cover in the light's orthographic view, with a
// texel of margin for the linear filter and the depth bias.
renderer::texel_rect renderer::caster_rect(const std::vector<caster_state>& casters,
                                           const mat4& light_vp) const {
    texel_rect r;
    bool any = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The projection is orthographic and its axes are rigid: one world unit is the same number
    // of NDC units along x and y as the first column's length.
    float sx = glm::length(vec3(light_vp[0][0], light_vp[1][0], light_vp[2][0]));
    float sy = glm::length(vec3(light_vp[0][1], light_vp[1][1], light_vp[2][1]));
    for (auto& c : casters) {
        vec4 p = light_vp * (c.model * vec4(c.r->mesh->center(), 1));
        float rad = world_radius(c.model, c.r->mesh->radius());
        float ax0 = p.x - rad * sx, ax1 = p.x + rad * sx, ay0 = p.y - rad * sy, ay1 = p.y + rad * sy;
        if (!any) {
            x0 = ax0, x1 = ax1, y0 = ay0, y1 = ay1;
            any = true;
        } else {
            x0 = std::min(x0, ax0), x1 = std::max(x1, ax1), y0 = std::min(y0, ay0), y1 = std::max(y1, ay1);
        }
    }
    if (!any) return r;
    auto texel = [&](float ndc) { return (ndc * 0.5f + 0.5f) * float(shadow_size_); };
    r.x0 = std::clamp(int(std::floor(texel(x0))) - 2, 0, shadow_size_);
    r.y0 = std::clamp(int(std::floor(texel(y0))) - 2, 0, shadow_size_);
    r.x1 = std::clamp(int(std::ceil(texel(x1))) + 2, 0, shadow_size_);
    r.y1 = std::clamp(int(std::ceil(texel(y1))) + 2, 0, shadow_size_);
    return r;
}

// Back faces (seen from the sun) are what is drawn, so that a lit face never compares against
// itself.
void renderer::draw_casters(const std::vector<caster_state>& casters, const mat4& light_vp) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.5f, 2.f);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    glUseProgram(depth_.program);
    int u_mvp = depth_.u("u_mvp");
    int cullstate = 1;  // 0 none, 1 counter-clockwise outward, 2 clockwise (mirroring)
    glFrontFace(GL_CCW);
    for (auto& k : casters) {
        auto* g = upload(*k.r->mesh);
        if (g->index_count == 0) continue;
        auto& m = k.r->shared_material();
        // The light's view is not mirrored: outward faces turn counter-clockwise toward it.
        int want = (m && m->double_sided) ? 0 : (mirrors(k.model) ? 2 : 1);
        if (want != cullstate) {
            if (want == 0) {
                glDisable(GL_CULL_FACE);
            } else {
                if (cullstate == 0) glEnable(GL_CULL_FACE);
                glFrontFace(want == 2 ? GL_CW : GL_CCW);
            }
            cullstate = want;
        }
        mat4 mvp = light_vp * k.model;
        glUniformMatrix4fv(u_mvp, 1, GL_FALSE, glm::value_ptr(mvp));
        glBindVertexArray(g->vao);
        glDrawElements(GL_TRIANGLES, g->index_count, GL_UNSIGNED_INT, nullptr);
        ++stats_.draw_calls;
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glBindVertexArray(0);
}

bool renderer::settled(const mesh_renderer* r) const {
    auto it = caster_tracks_.find(r);
    return it != caster_tracks_.end() && it->second.settled_frames >= settle_frames_needed;
}

bool renderer::shade_grid::shades(float xa, float ya, float xb, float yb, float depth) const {
    if (nx == 0 || ny == 0) return false;
    int i0 = int(std::floor((xa - margin - x0) / cell)), i1 = int(std::floor((xb + margin - x0) / cell));
    int j0 = int(std::floor((ya - margin - y0) / cell)), j1 = int(std::floor((yb + margin - y0) / cell));
    if (i1 < 0 || j1 < 0 || i0 >= nx || j0 >= ny) return false;
    i0 = std::max(i0, 0), j0 = std::max(j0, 0), i1 = std::min(i1, nx - 1), j1 = std::min(j1, ny - 1);
    for (int j = j0; j <= j1; ++j) {
        const float* row = &nearest[size_t(j) * size_t(nx)];
        for (int i = i0; i <= i1; ++i)
            if (row[i] < depth) return true;
    }
    return false;
}

bool renderer::shade_grid::shades_triangle(const vec3 (&q)[3]) const {
    if (nx == 0 || ny == 0) return false;
    const vec3 lo3 = glm::min(q[0], glm::min(q[1], q[2])), hi3 = glm::max(q[0], glm::max(q[1], q[2]));
    int i0 = int(std::floor((lo3.x - margin - x0) / cell)),
        i1 = int(std::floor((hi3.x + margin - x0) / cell));
    int j0 = int(std::floor((lo3.y - margin - y0) / cell)),
        j1 = int(std::floor((hi3.y + margin - y0) / cell));
    if (i1 < 0 || j1 < 0 || i0 >= nx || j0 >= ny) return false;
    i0 = std::max(i0, 0), j0 = std::max(j0, 0), i1 = std::min(i1, nx - 1), j1 = std::min(j1, ny - 1);
    // The triangle's depth as a plane over the light's x and y: over each cell (widened by the
    // margin) it reaches no deeper than the plane's deepest corner there, nor than its own
    // deepest corner. Seen edge-on, only the latter holds.
    const vec3 nrm = glm::cross(q[1] - q[0], q[2] - q[0]);
    const bool plane = std::fabs(nrm.z) > 1e-4f * glm::length(nrm);
    const float a = plane ? -nrm.x / nrm.z : 0.f, b = plane ? -nrm.y / nrm.z : 0.f;
    const float c = q[0].z - a * q[0].x - b * q[0].y;
    for (int j = j0; j <= j1; ++j) {
        const float ya = y0 + float(j) * cell - margin, yb = ya + cell + 2 * margin;
        const float by = std::max(b * ya, b * yb);
        const float* row = &nearest[size_t(j) * size_t(nx)];
        for (int i = i0; i <= i1; ++i) {
            float depth = hi3.z;
            if (plane) {
                const float xa = x0 + float(i) * cell - margin, xb = xa + cell + 2 * margin;
                depth = std::min(depth, c + std::max(a * xa, a * xb) + by);
            }
            if (row[i] < depth) return true;
        }
    }
    return false;
}

// At most this many cells a side; the cells never smaller than the minimum (world units).
constexpr int grid_max_cells = 512;
constexpr float grid_min_cell = 0.35f;

void renderer::build_grid(const vec3& dir) {
    ++grid_.stamp;
    grid_.dir = dir;
    const vec3 up = std::fabs(dir.y) > 0.99f ? vec3{0, 0, 1} : vec3{0, 1, 0};
    grid_.right = glm::normalize(glm::cross(dir, up));
    grid_.up = glm::cross(grid_.right, dir);
    // Every settled caster's triangles in the light's terms: x, y and the depth along the light.
    grid_points_.clear();
    vec2 lo{std::numeric_limits<float>::max()}, hi{-std::numeric_limits<float>::max()};
    // Only the faces the shadow pass draws count: those turned away from the light, or every
    // face of a double-sided mesh. So a caster's lit side compares against its own far side, as
    // in the map, and is not taken for shaded by itself.
    for (auto& c : settled_) {
        const auto& d = c.r->mesh->data;
        const auto& m = c.r->shared_material();
        const bool both = m && m->double_sided;
        const float outward = glm::determinant(glm::mat3(c.model)) < 0 ? -1.f : 1.f;
        const size_t n = d.positions.size(), count = d.indices.size() - d.indices.size() % 3;
        for (size_t k = 0; k < count; k += 3) {
            if (d.indices[k] >= n || d.indices[k + 1] >= n || d.indices[k + 2] >= n) continue;
            vec3 w[3];
            for (int v = 0; v < 3; ++v) w[v] = vec3(c.model * vec4(d.positions[d.indices[k + v]], 1));
            if (!both && outward * glm::dot(glm::cross(w[1] - w[0], w[2] - w[0]), dir) < 0) continue;
            for (int v = 0; v < 3; ++v) {
                vec3 q{glm::dot(grid_.right, w[v]), glm::dot(grid_.up, w[v]), glm::dot(dir, w[v])};
                lo = glm::min(lo, vec2(q));
                hi = glm::max(hi, vec2(q));
                grid_points_.push_back(q);
            }
        }
    }
    grid_.nearest.clear();
    grid_.nx = grid_.ny = 0;
    if (grid_points_.empty()) return;
    const vec2 ext = hi - lo;
    grid_.cell = std::max(grid_min_cell, std::max(ext.x, ext.y) / float(grid_max_cells - 1));
    grid_.x0 = lo.x;
    grid_.y0 = lo.y;
    grid_.nx = int(ext.x / grid_.cell) + 1;
    grid_.ny = int(ext.y / grid_.cell) + 1;
    grid_.nearest.assign(size_t(grid_.nx) * size_t(grid_.ny), std::numeric_limits<float>::infinity());
    // Each triangle marks the cells its rectangle covers; a long one is halved until its halves'
    // rectangles are a few cells wide, so that a slanting wall marks little more than it covers.
    auto cover = [&](auto& self, vec3 a, vec3 b, vec3 c, int depth) -> void {
        vec3 lo3 = glm::min(a, glm::min(b, c)), hi3 = glm::max(a, glm::max(b, c));
        int i0 = std::clamp(int((lo3.x - grid_.x0) / grid_.cell), 0, grid_.nx - 1);
        int i1 = std::clamp(int((hi3.x - grid_.x0) / grid_.cell), 0, grid_.nx - 1);
        int j0 = std::clamp(int((lo3.y - grid_.y0) / grid_.cell), 0, grid_.ny - 1);
        int j1 = std::clamp(int((hi3.y - grid_.y0) / grid_.cell), 0, grid_.ny - 1);
        if ((i1 - i0 > 3 || j1 - j0 > 3) && depth < 16) {
            float ab = glm::length(vec2(b - a)), bc = glm::length(vec2(c - b)), ca = glm::length(vec2(a - c));
            if (ab >= bc && ab >= ca) {
                vec3 m = (a + b) * 0.5f;
                self(self, a, m, c, depth + 1);
                self(self, m, b, c, depth + 1);
            } else if (bc >= ca) {
                vec3 m = (b + c) * 0.5f;
                self(self, a, b, m, depth + 1);
                self(self, a, m, c, depth + 1);
            } else {
                vec3 m = (c + a) * 0.5f;
                self(self, a, b, m, depth + 1);
                self(self, m, b, c, depth + 1);
            }
            return;
        }
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) {
                float& f = grid_.nearest[size_t(j) * size_t(grid_.nx) + size_t(i)];
                f = std::min(f, lo3.z);
            }
    };
    for (size_t k = 0; k + 2 < grid_points_.size(); k += 3)
        cover(cover, grid_points_[k], grid_points_[k + 1], grid_points_[k + 2], 0);
}

void renderer::sort_pieces_for_grid(gpu_mesh& g, const mesh_data& d, const mat4& model) {
    g.sorted_for = grid_.stamp;
    g.sorted_model = model;
    g.lit_runs.clear();
    if (g.piece_indices.empty()) return;
    const size_t n = d.positions.size();
    auto dark = [&](const uint32_t* t) {
        vec3 q[3];
        for (int v = 0; v < 3; ++v) {
            if (t[v] >= n) return true;
            vec3 w = vec3(model * vec4(d.positions[t[v]], 1));
            q[v] = {glm::dot(grid_.right, w), glm::dot(grid_.up, w), glm::dot(grid_.dir, w)};
        }
        return grid_.shades_triangle(q);
    };
    glBindBuffer(GL_COPY_WRITE_BUFFER, g.ibo);
    for (auto& p : g.pieces) {
        uint32_t* first = g.piece_indices.data() + (p.first - uint32_t(g.index_count));
        uint32_t* lit = first;
        for (uint32_t k = 0; k < p.count; k += 3)
            if (dark(first + k)) {
                std::swap_ranges(first + k, first + k + 3, lit);
                lit += 3;
            }
        p.dark = uint32_t(lit - first);
        // The lit run again by area, a 4 x 4 grid over the piece's box: where a moving caster
        // reaches the piece, only the runs of the cells its disc meets take the lookup.
        const uint32_t lit_count = p.count - p.dark;
        p.runs_first = uint32_t(g.lit_runs.size());
        p.runs_count = 0;
        if (lit_count > 0) {
            int a0 = 0, a1 = 1;
            if (p.half.x <= p.half.y && p.half.x <= p.half.z)
                a0 = 1, a1 = 2;
            else if (p.half.y <= p.half.x && p.half.y <= p.half.z)
                a0 = 0, a1 = 2;
            constexpr int cells = 4;
            auto cell_of = [&](const uint32_t* t) {
                vec3 c{0};
                for (int v = 0; v < 3; ++v) c += t[v] < n ? d.positions[t[v]] : p.center;
                c /= 3.f;
                auto along = [&](int a) {
                    float lo = p.center[a] - p.half[a], span = std::max(2 * p.half[a], 1e-6f);
                    return std::clamp(int((c[a] - lo) / span * float(cells)), 0, cells - 1);
                };
                return along(a0) * cells + along(a1);
            };
            run_scratch_.clear();
            for (uint32_t k = 0; k < lit_count; k += 3) run_scratch_.push_back({cell_of(lit + k), k});
            std::stable_sort(run_scratch_.begin(), run_scratch_.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            std::vector<uint32_t> sorted;
            sorted.reserve(lit_count);
            for (auto& [cell, k] : run_scratch_) sorted.insert(sorted.end(), lit + k, lit + k + 3);
            std::copy(sorted.begin(), sorted.end(), lit);
            for (size_t k = 0; k < run_scratch_.size();) {
                size_t e = k;
                while (e < run_scratch_.size() && run_scratch_[e].first == run_scratch_[k].first) ++e;
                lit_run r;
                r.first = p.first + p.dark + uint32_t(k * 3);
                r.count = uint32_t((e - k) * 3);
                vec3 lo{std::numeric_limits<float>::max()}, hi{-std::numeric_limits<float>::max()};
                for (uint32_t q = uint32_t(k * 3); q < uint32_t(e * 3); ++q)
                    if (lit[q] < n) {
                        lo = glm::min(lo, d.positions[lit[q]]);
                        hi = glm::max(hi, d.positions[lit[q]]);
                    }
                if (lo.x > hi.x) lo = hi = p.center;
                r.center = (lo + hi) * 0.5f;
                r.radius = glm::length(hi - lo) * 0.5f;
                g.lit_runs.push_back(r);
                ++p.runs_count;
                k = e;
            }
        }
        glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(p.first * sizeof(uint32_t)),
                        GLsizeiptr(p.count * sizeof(uint32_t)), first);
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

void renderer::set_lighting(shader& s, const camera& c) {
    auto* world = render_world::find(game_);
    const environment env = world ? world->environment : environment{};
    light* l = sun();
    glUniform1i(s.u("u_has_sun"), l ? 1 : 0);
    if (l) {
        vec3 d = glm::normalize(l->obj().forward());
        glUniform3fv(s.u("u_sun_dir"), 1, glm::value_ptr(d));
        vec3 col = l->color * l->intensity;
        glUniform3fv(s.u("u_sun_color"), 1, glm::value_ptr(col));
    }
    glUniformMatrix4fv(s.u("u_shadow_matrix"), 1, GL_FALSE, glm::value_ptr(shadow_matrix_));
    vec3 as = env.ambient_sky * env.ambient_intensity, ag = env.ambient_ground * env.ambient_intensity;
    glUniform3fv(s.u("u_amb_sky"), 1, glm::value_ptr(as));
    glUniform3fv(s.u("u_amb_ground"), 1, glm::value_ptr(ag));
    vec3 cp = c.obj().position();
    glUniform3fv(s.u("u_cam_pos"), 1, glm::value_ptr(cp));
    glUniform3fv(s.u("u_fog_color"), 1, glm::value_ptr(env.fog_color));
    // exp(-x) is exp2(-x / ln 2).
    glUniform1f(s.u("u_fog_k"), env.fog ? env.fog_density * env.fog_density / std::log(2.f) : 0.f);
    // The point lights go with each draw (set_point_lights).
    s.lights = ~0u;
    glUniform1i(s.u("u_shadow"), 1);
    glUniform1i(s.u("u_tex"), 0);
}

void renderer::set_point_lights(shader& s, uint32_t mask) {
    if (s.lights == mask) return;
    s.lights = mask;
    vec4 pos[max_point_lights];
    vec3 col[max_point_lights];
    int n = 0;
    // In the camera's order, so that the sum over the lights that reach is the same as over all.
    for (size_t i = 0; i < point_lights_.size(); ++i)
        if (mask & (1u << i)) {
            pos[n] = point_lights_[i].position;
            col[n] = point_lights_[i].color;
            ++n;
        }
    glUniform1i(s.u("u_point_count"), n);
    if (n) {
        glUniform4fv(s.u("u_point_pos"), n, glm::value_ptr(pos[0]));
        glUniform3fv(s.u("u_point_color"), n, glm::value_ptr(col[0]));
    }
}

void renderer::draw_camera(camera& c, unsigned fbo, int w, int h) {
    auto t0 = steady::now();
    auto* world = render_world::find(game_);
    mat4 view = c.view_matrix();
    mat4 proj = glm::perspective(glm::radians(c.field_of_view), float(w) / float(std::max(1, h)), c.near_clip,
                                 c.far_clip);
    mat4 vp = proj * view;
    vec3 cam_pos = c.obj().position();
    frustum seen(vp);
    light* l = sun();
    const bool shadowed = l && l->shadows && shadow_valid_;
    // The sides of the shadow map's box (its depth reaches far beyond the scene), with a margin
    // for the filter at its border.
    frustum shadow_box(shadowed ? shadow_light_vp_ : mat4{1});
    const float shadow_margin = 2 * shadow_texel_;
    if (shadowed) gather_footprints();
    const float light_scale =
        glm::length(vec3(shadow_light_vp_[0][0], shadow_light_vp_[1][0], shadow_light_vp_[2][0]));
    const float light_depth_scale =
        glm::length(vec3(shadow_light_vp_[0][2], shadow_light_vp_[1][2], shadow_light_vp_[2][2]));
    auto in_box = [&](vec3 centre, float radius) {
        for (int i = 0; i < 4; ++i)
            if (glm::dot(vec3(shadow_box.planes[i]), centre) + shadow_box.planes[i].w <
                -radius - shadow_margin)
                return false;
        return true;
    };
    // Where no caster lies between it and the light, the map holds nothing but lit texels under
    // it. The casters that move now and then are tested by their discs (seen along the light, the
    // discs do not meet, or all of the caster is behind); the settled ones by their grid.
    auto unsettled_reach = [&](vec3 centre, float radius) {
        vec4 p = shadow_light_vp_ * vec4(centre, 1);
        const float rr = (radius + shadow_margin) * light_scale, far_side = p.z + radius * light_depth_scale;
        for (const vec4& f : footprints_) {
            float dx = p.x - f.x, dy = p.y - f.y, reach = rr + f.z;
            if (dx * dx + dy * dy <= reach * reach && far_side >= f.w) return true;
        }
        return false;
    };
    auto settled_reach = [&](vec3 centre, float radius) {
        if (!exact_shadow_reach) return false;
        float x = glm::dot(grid_.right, centre), y = glm::dot(grid_.up, centre);
        return grid_.shades(x - radius, y - radius, x + radius, y + radius,
                            glm::dot(grid_.dir, centre) + radius);
    };
    // In a small picture (a replay's frame) a piece's runs would cost more draws than the
    // lookups they spare: a piece any caster reaches is drawn whole with the lookup.
    const bool split_runs = w * h >= 50000;
    auto reaches_shadow = [&](vec3 centre, float radius) {
        return in_box(centre, radius) && (unsettled_reach(centre, radius) || settled_reach(centre, radius));
    };

    // Where the backdrop hides the sky, the picture is cleared to the fog's colour instead; then
    // whatever lies wholly beyond the distance at which the fog leaves less than 1/512 of its
    // colour would draw that colour over it, so it is left out.
    const bool sky_hidden = c.clear == clear_mode::sky && world && world->environment.fog &&
                            world->environment.fog_density > 0 &&
                            backdrop_hides_sky(c, world->environment, float(w) / float(std::max(1, h)));
    const float fogged_out =
        sky_hidden ? 3.f * std::sqrt(std::log(2.f)) / world->environment.fog_density : 0.f;
    auto lost_in_fog = [&](float distance, float radius) {
        return sky_hidden && distance - radius > fogged_out;
    };

    // The point lights this camera sees, and for each draw the ones whose reach meets its sphere:
    // a light adds exactly nothing beyond its range, so leaving it out changes no pixel.
    point_lights_.clear();
    if (world)
        for (auto* p : world->lights) {
            if (point_lights_.size() == max_point_lights) break;
            if (p->type != light_type::point || !p->active_and_enabled()) continue;
            point_lights_.push_back({vec4(p->obj().position(), std::max(0.01f, p->range)), p->color * p->intensity});
        }
    auto push = [&](std::vector<draw_item>& list, draw_item it, vec3 centre, float radius) {
        it.lights = 0;
        for (size_t i = 0; i < point_lights_.size(); ++i) {
            const vec4& pl = point_lights_[i].position;
            const float reach = pl.w + radius * 1.001f + 1e-3f;
            const vec3 d = vec3(pl) - centre;
            if (glm::dot(d, d) < reach * reach) it.lights |= 1u << i;
        }
        list.push_back(it);
    };
    opaque_.clear();
    transparent_.clear();
    if (world)
        for (auto* r : world->renderers) {
            if (!r->mesh || !r->active_and_enabled() || r->mesh->data.indices.empty()) continue;
            mat4 model = model_matrix(r->obj());
            vec3 centre = vec3(model * vec4(r->mesh->center(), 1));
            float radius = world_radius(model, r->mesh->radius());
            if (!seen.sees(centre, radius)) continue;
            auto& m = r->shared_material();
            auto& list = m && m->transparent ? transparent_ : opaque_;
            // Transparent meshes keep their own order of triangles: they are drawn whole.
            gpu_mesh* g = &list == &opaque_ ? upload(*r->mesh) : nullptr;
            if (g && !g->pieces.empty()) {
                const vec3 cam_local = sky_hidden ? vec3(glm::inverse(model) * vec4(cam_pos, 1)) : vec3(0);
                const float cam_scale = sky_hidden ? min_scale(model) : 0.f;
                for (auto& p : g->pieces) {
                    vec3 pc = vec3(model * vec4(p.center, 1));
                    float pr = world_radius(model, p.radius);
                    if (!seen.sees(pc, pr)) continue;
                    float pd = glm::length(pc - cam_pos);
                    if (sky_hidden) {
                        if (lost_in_fog(pd, pr)) continue;
                        // The sphere of a tall or long piece reaches much nearer than the piece.
                        vec3 out = glm::max(glm::abs(cam_local - p.center) - p.half, vec3(0));
                        if (glm::length(out) * cam_scale > fogged_out) continue;
                    }
                    if (!shadowed || !in_box(pc, pr)) {
                        push(list, {r, p.first, int(p.count), pd, model, false}, pc, pr);
                        continue;
                    }
                    const bool moving_reach = unsettled_reach(pc, pr);
                    if (!exact_shadow_reach) {
                        push(list, {r, p.first, int(p.count), pd, model, moving_reach}, pc, pr);
                        continue;
                    }
                    // Only the triangles the settled casters may shade take the lookup, and those
                    // near a moving caster.
                    if (g->sorted_for != grid_.stamp) sort_pieces_for_grid(*g, r->mesh->data, model);
                    if (g->sorted_model != model) {
                        push(list, {r, p.first, int(p.count), pd, model, true}, pc, pr);
                        continue;
                    }
                    if (!split_runs) {
                        push(list, {r, p.first, int(p.count), pd, model, p.dark > 0 || moving_reach}, pc, pr);
                        continue;
                    }
                    if (p.dark > 0) push(list, {r, p.first, int(p.dark), pd, model, true}, pc, pr);
                    if (!moving_reach) {
                        if (p.dark < p.count)
                            push(list, {r, p.first + p.dark, int(p.count - p.dark), pd, model, false}, pc, pr);
                        continue;
                    }
                    // Runs next to each other with the same answer go as one draw.
                    for (uint32_t k = 0; k < p.runs_count; ++k) {
                        const lit_run& run = g->lit_runs[p.runs_first + k];
                        const bool reached = unsettled_reach(vec3(model * vec4(run.center, 1)),
                                                             world_radius(model, run.radius));
                        draw_item* last = list.empty() ? nullptr : &list.back();
                        if (k > 0 && last && last->in_shadow == reached &&
                            last->first + uint32_t(last->count) == run.first)
                            last->count += int(run.count);
                        else
                            push(list, {r, run.first, int(run.count), pd, model, reached}, pc, pr);
                    }
                }
                continue;
            }
            float dist = glm::length(centre - cam_pos);
            if (&list == &opaque_ && lost_in_fog(dist, radius)) continue;
            bool in_shadow = shadowed && reaches_shadow(centre, radius);
            push(list, {r, 0, -1, dist, model, in_shadow}, centre, radius);
        }
    std::sort(transparent_.begin(), transparent_.end(),
              [](const draw_item& a, const draw_item& b) { return a.distance > b.distance; });
    // Near to far, so that the depth test spares the fragments behind what is already drawn.
    // Ties keep the order of the list (a piece's two runs, surfaces at one distance), so that
    // where two coplanar surfaces meet the same one wins every frame.
    for (size_t i = 0; i < opaque_.size(); ++i) opaque_[i].order = uint32_t(i);
    std::sort(opaque_.begin(), opaque_.end(), [](const draw_item& a, const draw_item& b) {
        return a.distance < b.distance || (a.distance == b.distance && a.order < b.order);
    });
    stats_.prepare_seconds += since(t0);

    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    if (c.clear == clear_mode::depth_only) {
        glClear(GL_DEPTH_BUFFER_BIT);
    } else {
        vec4 cc = c.clear_color;
        if (c.clear == clear_mode::sky && world)
            cc = vec4(sky_hidden ? world->environment.fog_color : world->environment.sky_horizon, 1);
        glClearColor(cc.r, cc.g, cc.b, cc.a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, shadow_tex_);
    glActiveTexture(GL_TEXTURE0);
    // Each variant gets the camera's uniforms the first time a mesh needs it.
    bool prepared[16] = {};
    shader* current = nullptr;
    static const material default_material;

    // 0 no culling, 1 outward faces clockwise, 2 counter-clockwise (a mirroring model).
    int cullstate = 0;
    glDisable(GL_CULL_FACE);
    // The opaque pass culls back faces; the transparent one draws both sides and blends.
    auto draw = [&](const draw_item& it, bool opaque_pass) {
        const bool cull = opaque_pass, blended = !opaque_pass;
        auto* g = upload(*it.r->mesh);
        if (g->index_count == 0) return;
        const material& m = it.r->shared_material() ? *it.r->shared_material() : default_material;
        unsigned tex = 0;
        bool alpha_only = false;
        if (m.main_texture)
            tex = texture_for(*m.main_texture);
        else if (m.main_image)
            tex = texture_for(*m.main_image, &alpha_only);
        int variant = (blended ? 4 : 0) + (tex ? 2 : 0) + (it.in_shadow && !m.unlit ? 1 : 0);
        stats_.shadow_fetch_draws += variant & 1;
        if (variant & 1) stats_.shadow_fetch_triangles += (it.count >= 0 ? it.count : g->index_count) / 3;
        // Without a point light in reach the loop over them goes too: even run zero times it
        // costs the vertex stage a good part of its time.
        if (it.lights && !m.unlit) variant += 8;
        shader& sh = lit(variant);
        if (current != &sh) {
            glUseProgram(sh.program);
            current = &sh;
            if (!prepared[variant]) {
                prepared[variant] = true;
                sh.has_material = false;
                glUniformMatrix4fv(sh.u("u_view_proj"), 1, GL_FALSE, glm::value_ptr(vp));
                set_lighting(sh, c);
            }
        }
        set_point_lights(sh, it.lights);
        const mat4& model = it.model;
        glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(model)));
        glUniformMatrix4fv(sh.u("u_model"), 1, GL_FALSE, glm::value_ptr(model));
        glUniformMatrix3fv(sh.u("u_normal_matrix"), 1, GL_FALSE, glm::value_ptr(nm));
        if (!sh.has_material || sh.color != m.color)
            glUniform4fv(sh.u("u_color"), 1, glm::value_ptr(m.color));
        if (!sh.has_material || sh.coat != m.coat) glUniform1f(sh.u("u_coat"), m.coat);
        if (!sh.has_material || sh.unlit != m.unlit) glUniform1i(sh.u("u_unlit"), m.unlit ? 1 : 0);
        if (!sh.has_material || sh.rim != m.rim) glUniform4fv(sh.u("u_rim"), 1, glm::value_ptr(m.rim));
        sh.rim = m.rim;
        sh.has_material = true;
        sh.color = m.color;
        sh.coat = m.coat;
        sh.unlit = m.unlit;
        if (tex) glBindTexture(GL_TEXTURE_2D, tex);
        // State changes cost a software rasteriser a new setup: only what differs is set.
        // The view mirrors the world's Z, so outward faces turn clockwise on the screen.
        int want = (cull && !m.double_sided) ? (mirrors(model) ? 2 : 1) : 0;
        if (want != cullstate) {
            if (want == 0) {
                glDisable(GL_CULL_FACE);
            } else {
                if (cullstate == 0) glEnable(GL_CULL_FACE);
                glFrontFace(want == 2 ? GL_CCW : GL_CW);
            }
            cullstate = want;
        }
        glBindVertexArray(g->vao);
        uint32_t first = it.count >= 0 ? it.first : 0;
        int count = it.count >= 0 ? it.count : g->index_count;
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT,
                       reinterpret_cast<void*>(uintptr_t(first) * sizeof(uint32_t)));
        ++stats_.draw_calls;
        stats_.triangles += count / 3;
    };
    glCullFace(GL_BACK);
    for (auto& it : opaque_) draw(it, true);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    cullstate = 0;

    if (sky_hidden) {
        ++stats_.skies_hidden;
    } else if (c.clear == clear_mode::sky) {
        mark_part(render_stats::scene);
        draw_sky(c, vp);
        mark_part(render_stats::sky);
    }

    if (!transparent_.empty()) {
        current = nullptr;
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
        for (auto& it : transparent_) draw(it, false);
        glDepthMask(GL_TRUE);
    }
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    draw_particles(c, vp);
    glDisable(GL_BLEND);
    glBindVertexArray(0);
    // The draws name this moment's renderers: the lists keep their room, not their entries.
    opaque_.clear();
    transparent_.clear();
    mark_part(render_stats::scene);
}

void renderer::draw_sky(const camera& c, const mat4& vp) {
    auto* world = render_world::find(game_);
    const environment env = world ? world->environment : environment{};
    glUseProgram(sky_.program);
    (void)vp;
    float ty = std::tan(glm::radians(c.field_of_view) * 0.5f);
    GLint vpd[4];
    glGetIntegerv(GL_VIEWPORT, vpd);
    float tx = ty * float(vpd[2]) / float(std::max(1, vpd[3]));
    glm::mat3 basis(c.obj().right() * tx, c.obj().up() * ty, c.obj().forward());
    glUniformMatrix3fv(sky_.u("u_ray_basis"), 1, GL_FALSE, glm::value_ptr(basis));
    glUniform3fv(sky_.u("u_zenith"), 1, glm::value_ptr(env.sky_zenith));
    glUniform3fv(sky_.u("u_horizon"), 1, glm::value_ptr(env.sky_horizon));
    glUniform3fv(sky_.u("u_ground"), 1, glm::value_ptr(env.ground_color));
    light* l = sun();
    glUniform1i(sky_.u("u_sun"), (l && env.sun_disc) ? 1 : 0);
    if (l) {
        vec3 d = glm::normalize(l->obj().forward());
        vec3 col = l->color * l->intensity;
        glUniform3fv(sky_.u("u_sun_dir"), 1, glm::value_ptr(d));
        glUniform3fv(sky_.u("u_sun_color"), 1, glm::value_ptr(col));
    }
    // Drawn after the opaque geometry at the far plane, so only uncovered pixels pay for it.
    glDepthMask(GL_FALSE);
    glBindVertexArray(sky_vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDepthMask(GL_TRUE);
    ++stats_.draw_calls;
}

void renderer::draw_particles(const camera& c, const mat4& vp) {
    auto* world = render_world::find(game_);
    if (!world || world->particles.empty()) return;
    vec3 right = c.obj().right(), up = c.obj().up();
    glUseProgram(particle_.program);
    glUniformMatrix4fv(particle_.u("u_view_proj"), 1, GL_FALSE, glm::value_ptr(vp));
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glBindVertexArray(particle_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, particle_vbo_);
    for (auto* ps : world->particles) {
        if (!ps->active_and_enabled() || ps->particles().empty()) continue;
        auto t0 = steady::now();
        particle_scratch_.clear();
        for (auto& p : ps->particles()) {
            float t = p.lifetime > 0 ? p.age / p.lifetime : 1.f;
            vec4 col = glm::mix(ps->start_color, ps->end_color, t);
            float size = p.size * glm::mix(1.f, ps->end_size_factor, t) * 0.5f;
            vec3 corners[4] = {p.position + (-right - up) * size, p.position + (right - up) * size,
                               p.position + (right + up) * size, p.position + (-right + up) * size};
            const vec2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            const int order[6] = {0, 1, 2, 0, 2, 3};
            for (int k : order) {
                const vec3& q = corners[k];
                particle_scratch_.insert(particle_scratch_.end(),
                                         {q.x, q.y, q.z, uvs[k].x, uvs[k].y, col.r, col.g, col.b, col.a});
            }
        }
        stats_.prepare_seconds += since(t0);
        if (ps->additive)
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        else
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(particle_scratch_.size() * sizeof(float)),
                     particle_scratch_.data(), GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(particle_scratch_.size() / 9));
        ++stats_.draw_calls;
    }
    glDepthMask(GL_TRUE);
}

namespace {

struct overlay_shape {
    bool minified = false;      // some triangle shows more than one texel per pixel
    bool opaque_colour = true;  // every vertex colour has full alpha
};

// How a batch maps its bitmap onto the screen (width/height 0: no bitmap to measure).
overlay_shape measure_overlay_batch(const draw_list& list, const batch_2d& b, int width, int height) {
    overlay_shape s;
    for (uint32_t i = b.first; i + 3 <= b.first + b.count && i + 3 <= list.indices.size(); i += 3) {
        const vertex_2d& v0 = list.vertices[list.indices[i]];
        const vertex_2d& v1 = list.vertices[list.indices[i + 1]];
        const vertex_2d& v2 = list.vertices[list.indices[i + 2]];
        if (v0.color.a < 1.f || v1.color.a < 1.f || v2.color.a < 1.f) s.opaque_colour = false;
        if (width <= 0 || s.minified) continue;
        vec2 size{float(width), float(height)};
        vec2 e1 = v1.position - v0.position, e2 = v2.position - v0.position;
        vec2 t1 = (v1.uv - v0.uv) * size, t2 = (v2.uv - v0.uv) * size;
        float det = e1.x * e2.y - e1.y * e2.x;
        if (std::abs(det) < 1e-6f) continue;
        // Texel steps per pixel along x and y (the derivatives the sampler takes its level from).
        vec2 dx = (t1 * e2.y - t2 * e1.y) / det, dy = (t2 * e1.x - t1 * e2.x) / det;
        float rho2 = std::max(glm::dot(dx, dx), glm::dot(dy, dy));
        if (rho2 > 1.0001f) s.minified = true;
    }
    return s;
}

}  // namespace

void renderer::draw_overlays(int w, int h) {
    if (overlays_.empty()) return;
    auto t0 = steady::now();
    overlay_list_.clear();
    for (auto& o : overlays_) o.fn(overlay_list_, w, h);
    stats_.prepare_seconds += since(t0);
    if (overlay_list_.indices.empty()) {
        overlay_list_.clear();
        return;
    }
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(ui_flat_.program);
    glUniform2f(ui_flat_.u("u_screen"), float(w), float(h));
    glUseProgram(ui_.program);
    glUniform2f(ui_.u("u_screen"), float(w), float(h));
    glUniform1i(ui_.u("u_tex"), 0);
    int flat_set = 0;
    int u_alpha = ui_.u("u_alpha_only"), u_opaque = ui_.u("u_opaque");
    glBindVertexArray(ui_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, ui_vbo_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(overlay_list_.vertices.size() * sizeof(vertex_2d)),
                 overlay_list_.vertices.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ui_ibo_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(overlay_list_.indices.size() * sizeof(uint32_t)),
                 overlay_list_.indices.data(), GL_STREAM_DRAW);
    glActiveTexture(GL_TEXTURE0);
    // Upload every new or changed texture first: an upload binds its texture, which would
    // otherwise change what a batch waiting to be drawn samples.
    for (auto& b : overlay_list_.batches) {
        bool ignored = false;
        if (b.count == 0) continue;
        if (b.image)
            texture_for(*b.image, &ignored);
        else if (b.rgb)
            texture_for(*b.rgb);
    }
    // Batches that come to the same texture and flags in a row are drawn as one, and a flag is
    // set only when it changes.
    unsigned bound = 0;
    int alpha_set = -1, opaque_set = -1;
    uint32_t run_first = 0, run_count = 0;
    auto flush = [&] {
        if (!run_count) return;
        glDrawElements(GL_TRIANGLES, GLsizei(run_count), GL_UNSIGNED_INT,
                       reinterpret_cast<void*>(uintptr_t(run_first) * sizeof(uint32_t)));
        ++stats_.draw_calls;
        run_count = 0;
    };
    unsigned sampler_set = 0;
    int blend_set = 1;
    for (auto& b : overlay_list_.batches) {
        if (b.count == 0) continue;
        unsigned tex = white_tex_;
        bool alpha_only = false, opaque = false, tex_opaque = true;
        const gpu_texture* gt = nullptr;
        if (b.image) {
            tex = texture_for(*b.image, &alpha_only);
            gt = &textures_[b.image->id()];
            tex_opaque = gt->opaque;
        } else if (b.target) {
            auto it = targets_.find(b.target->id());
            tex = it != targets_.end() ? it->second.color : 0;
            opaque = true;
            if (!tex) continue;  // never drawn: the raw image shows nothing
        } else if (b.rgb) {
            tex = texture_for(*b.rgb);
        }
        overlay_shape shape = measure_overlay_batch(overlay_list_, b, gt && gt->mipmapped ? gt->w : 0,
                                                    gt && gt->mipmapped ? gt->h : 0);
        // Mipmaps only where the bitmap is shrunk: at or above its size the mipmapped filter takes
        // level 0 bilinear anyway, and deciding that per pixel costs much in a software rasteriser.
        unsigned sampler = gt && gt->mipmapped && shape.minified ? ui_sampler_mip_ : ui_sampler_linear_;
        // Opaque texels under an opaque colour cover what is beneath: no need to read it back.
        int blend = tex_opaque && !alpha_only && shape.opaque_colour ? 0 : 1;
        const int flat = tex == white_tex_ ? 1 : 0;
        bool same = run_count && flat == flat_set && blend == blend_set && b.first == run_first + run_count &&
                    (flat || (tex == bound && int(alpha_only) == alpha_set && int(opaque) == opaque_set &&
                              sampler == sampler_set));
        if (!same) {
            flush();
            if (flat != flat_set) glUseProgram(flat ? ui_flat_.program : ui_.program);
            flat_set = flat;
        }
        if (!same && !flat) {
            if (tex != bound) glBindTexture(GL_TEXTURE_2D, tex);
            if (int(alpha_only) != alpha_set) glUniform1i(u_alpha, alpha_only ? 1 : 0);
            if (int(opaque) != opaque_set) glUniform1i(u_opaque, opaque ? 1 : 0);
            if (sampler != sampler_set) glBindSampler(0, sampler);
            bound = tex;
            alpha_set = alpha_only;
            opaque_set = opaque;
            sampler_set = sampler;
        }
        if (!same) {
            if (blend != blend_set) {
                if (blend)
                    glEnable(GL_BLEND);
                else
                    glDisable(GL_BLEND);
            }
            blend_set = blend;
            run_first = b.first;
        }
        run_count += b.count;
    }
    flush();
    // Its batches name this frame's pictures: the list keeps its room, not them.
    overlay_list_.clear();
    glBindSampler(0, 0);
    glBindVertexArray(0);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
}

}  // namespace engine
