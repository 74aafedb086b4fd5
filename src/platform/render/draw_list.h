// Flat 2D geometry for the screen overlay (the UI): triangles in pixels, origin bottom left, each
// batch drawing from one source (a bitmap, a render texture, an RGB texture or plain white).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/math.h"
#include "render/resources.h"

namespace engine {

struct vertex_2d {
    vec2 position;
    vec2 uv;
    vec4 color;  // straight alpha
};

struct batch_2d {
    const image_data* image = nullptr;
    const render_texture* target = nullptr;
    const texture* rgb = nullptr;
    uint32_t first = 0;  // index into draw_list::indices
    uint32_t count = 0;
};

class draw_list {
public:
    std::vector<vertex_2d> vertices;
    std::vector<uint32_t> indices;
    std::vector<batch_2d> batches;

    void clear() {
        vertices.clear();
        indices.clear();
        batches.clear();
    }
    // Starts (or continues, when the source is the same) the batch that the next triangles use.
    void use(const image_data* image, const render_texture* target = nullptr, const texture* rgb = nullptr);
    uint32_t add_vertex(vec2 p, vec2 uv, vec4 c) {
        vertices.push_back({p, uv, c});
        return uint32_t(vertices.size() - 1);
    }
    void add_triangle(uint32_t a, uint32_t b, uint32_t c) {
        indices.push_back(a);
        indices.push_back(b);
        indices.push_back(c);
        batches.back().count += 3;
    }
    // A quad from four corners (bottom left, bottom right, top right, top left).
    void add_quad(const vec2 p[4], const vec2 uv[4], vec4 c);
};

inline void draw_list::use(const image_data* image, const render_texture* target, const texture* rgb) {
    if (!batches.empty()) {
        auto& b = batches.back();
        if (b.image == image && b.target == target && b.rgb == rgb) return;
        if (b.count == 0) {
            b.image = image;
            b.target = target;
            b.rgb = rgb;
            return;
        }
    }
    batches.push_back({image, target, rgb, uint32_t(indices.size()), 0});
}

inline void draw_list::add_quad(const vec2 p[4], const vec2 uv[4], vec4 c) {
    uint32_t a = add_vertex(p[0], uv[0], c);
    uint32_t b = add_vertex(p[1], uv[1], c);
    uint32_t cc = add_vertex(p[2], uv[2], c);
    uint32_t d = add_vertex(p[3], uv[3], c);
    add_triangle(a, b, cc);
    add_triangle(a, cc, d);
}

}  // namespace engine
