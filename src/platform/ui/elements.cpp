/*
 * Works out where UI elements lie, whether groups fade or block them, and what they add to the
 * draw list, and starts the tweens that animate them. Layout walks from an element up to its
 * nearest canvas, or to the root, and composes rectangles and matrices on the way back down. A
 * rectangle is kept in the element's own units with the origin at its pivot, and the matrix takes
 * it to pixels. Nothing is cached here, so a changed anchor, scale or window size counts from the
 * next query. The populate() methods receive a finished matrix, rectangle and group alpha, and
 * emit geometry from them.
 */
#include "ui/elements.h"

#include <algorithm>
#include <cmath>

#include "engine/game.h"
#include "render/draw_list.h"
#include "ui/ui_system.h"

namespace engine::ui {

namespace {

glm::mat3 translate2(vec2 t) {
    // glm matrices are indexed by column, so the translation is column 2.
    glm::mat3 m(1);
    m[2] = glm::vec3(t, 1);
    return m;
}
glm::mat3 scale2(vec2 s) {
    glm::mat3 m(1);
    m[0][0] = s.x;
    m[1][1] = s.y;
    return m;
}
glm::mat3 rotate2(float radians) {
    float c = std::cos(radians), s = std::sin(radians);
    glm::mat3 m(1);
    m[0] = {c, s, 0};
    m[1] = {-s, c, 0};
    return m;
}
// The third coordinate is 1, so the translation takes part.
vec2 apply(const glm::mat3& m, vec2 p) { return vec2(m * glm::vec3(p, 1)); }

// The object's z rotation as seen in the UI's plane.
float z_rotation(const object& o) {
    // Turns the x axis and measures its angle in the xy plane.
    vec3 x = o.local_rotation() * vec3{1, 0, 0};
    return std::atan2(x.y, x.x);
}

// The chain from the canvas (or root) down to o: local-to-pixel matrix, rectangle minimum and size.
void layout_of(const object& o, glm::mat3& m, vec2& mn, vec2& size) {
    // A canvas ends the walk, so transforms above it have no effect. Its lower left corner is the
    // origin, and one unit is scale_factor() pixels.
    if (auto* c = o.get<canvas>()) {
        m = scale2(vec2(c->scale_factor()));
        mn = vec2{0};
        size = c->size();
        return;
    }
    glm::mat3 pm(1);
    vec2 pmin{0}, psize;
    if (const object* p = o.parent()) {
        layout_of(*p, pm, pmin, psize);
    } else {
        // Without a canvas the root's parent is the whole screen, in plain pixels.
        const auto& d = o.owner_game().device();
        psize = {float(d.screen_width), float(d.screen_height)};
    }
    auto* rt = o.get<rect_transform>();
    if (!rt) {
        // Not laid out: it takes its parent's place.
        m = pm;
        mn = pmin;
        size = psize;
        return;
    }
    glm::mat3 local;
    rect_transform::place(*rt, o, pmin, psize, local, size);
    // The local matrix applies first, then the parent's, so a parent's turn and scale carry its
    // children along.
    m = pm * local;
    // The pivot is the origin of the element's space: 100 by 40 with pivot 0.5 starts at (-50,
    // -20).
    mn = -size * rt->pivot;
}

// The rectangle part of layout_of alone: the same sums, without the matrices and their turns, for
// the size queries that the HUD makes every frame.
void rect_of(const object& o, vec2& mn, vec2& size) {
    if (auto* c = o.get<canvas>()) {
        mn = vec2{0};
        size = c->size();
        return;
    }
    vec2 pmin{0}, psize;
    if (const object* p = o.parent()) {
        rect_of(*p, pmin, psize);
    } else {
        const auto& d = o.owner_game().device();
        psize = {float(d.screen_width), float(d.screen_height)};
    }
    auto* rt = o.get<rect_transform>();
    if (!rt) {
        mn = pmin;
        size = psize;
        return;
    }
    // This size formula must stay equal to the one in place(), or size() would disagree with the
    // corners and hit tests. Offset, rotation and scale don't enter into it.
    vec2 amin = pmin + psize * rt->anchor_min;
    vec2 amax = pmin + psize * rt->anchor_max;
    size = (amax - amin) + rt->size_delta;
    mn = -size * rt->pivot;
}

}  // namespace

// ---- rect_transform -----------------------------------------------------------------------------

void rect_transform::stretch() {
    anchor_min = {0, 0};
    anchor_max = {1, 1};
    size_delta = {0, 0};
    anchored_position = {0, 0};
}

void rect_transform::place(const rect_transform& r, const object& o, vec2 parent_min, vec2 parent_size,
                           glm::mat3& out, vec2& size_out) {
    // The anchors mark a box in the parent, size_delta grows it, and the pivot is placed inside
    // it. In an 800 by 600 parent starting at 0, with anchors and pivot at 0.5, size_delta (100,
    // 40) and offset (10, 0), the size is 100 by 40 and the pivot lands at (410, 300).
    vec2 amin = parent_min + parent_size * r.anchor_min;
    vec2 amax = parent_min + parent_size * r.anchor_max;
    size_out = (amax - amin) + r.size_delta;
    vec2 pos = amin + (amax - amin) * r.pivot + r.anchored_position;
    vec3 s = o.local_scale();
    // Scale acts first, then rotation, then translation, so both scale and rotation work around
    // the pivot. The scale lives in the matrix only and leaves size_out alone.
    out = translate2(pos) * rotate2(z_rotation(o)) * scale2({s.x, s.y});
}

vec2 rect_transform::size() const {
    vec2 mn, s;
    rect_of(obj(), mn, s);
    return s;
}

// The anchored part of the size can't be set directly, so size_delta absorbs the difference:
// stretched over 800, a width of 300 makes its x -500.
void rect_transform::set_size(vec2 s) { size_delta += s - size(); }

glm::mat3 rect_transform::local_to_screen() const {
    glm::mat3 m;
    vec2 mn, s;
    layout_of(obj(), m, mn, s);
    return m;
}

std::array<vec2, 4> rect_transform::screen_corners() const {
    glm::mat3 m;
    vec2 mn, s;
    layout_of(obj(), m, mn, s);
    // Counter-clockwise from the lower left in the element's own axes. Sliders rely on the first
    // two being the bottom edge.
    return {apply(m, mn), apply(m, mn + vec2{s.x, 0}), apply(m, mn + s), apply(m, mn + vec2{0, s.y})};
}

bool rect_transform::contains_screen_point(vec2 pixel) const {
    glm::mat3 m;
    vec2 mn, s;
    layout_of(obj(), m, mn, s);
    // Taking the pixel back into local space lets a rotated or scaled element be tested as an
    // upright box, edges included.
    vec2 local = apply(glm::inverse(m), pixel);
    return local.x >= mn.x && local.y >= mn.y && local.x <= mn.x + s.x && local.y <= mn.y + s.y;
}

// ---- canvas -------------------------------------------------------------------------------------

void canvas::awake() { ui_system::of(owner_game()).add_canvas(this); }
void canvas::on_destroy() {
    // The system is looked up with find(), which may give null; then there is no list to leave.
    if (auto* u = ui_system::find(owner_game())) u->remove_canvas(this);
}

vec2 canvas::screen_size() const {
    const auto& d = owner_game().device();
    // At least one pixel each way keeps the divisions and logarithms of scale_factor() finite.
    return {float(std::max(1, d.screen_width)), float(std::max(1, d.screen_height))};
}

float canvas::scale_factor() const {
    vec2 s = screen_size();
    // The smaller ratio makes the whole reference area fit: 1600 by 600 against 800 by 600 gives
    // 1.
    if (fit_reference)
        return std::min(s.x / std::max(1.f, reference_resolution.x), s.y / std::max(1.f, reference_resolution.y));
    // Blends the two ratios by their logarithms, so doubling on one axis and halving on the other
    // cancel out at 0.5. For 1600 by 600 against 800 by 600, a match of 0 gives 2, 1 gives 1 and
    // 0.5 gives about 1.41.
    float lw = std::log2(s.x / std::max(1.f, reference_resolution.x));
    float lh = std::log2(s.y / std::max(1.f, reference_resolution.y));
    float t = std::clamp(match_width_or_height, 0.f, 1.f);
    return std::exp2(lw + (lh - lw) * t);
}

vec2 canvas::size() const { return screen_size() / scale_factor(); }

// ---- groups -------------------------------------------------------------------------------------

void canvas_group::on_destroy() { engine::tweens::stop(this); }

float group_alpha(const object& o) {
    float a = 1;
    // The object's own group counts, and so does one on the canvas, since the walk stops only
    // after reading it. Disabled groups are skipped; two nested groups at 0.5 give 0.25.
    for (const object* p = &o; p; p = p->parent()) {
        if (auto* g = p->get<canvas_group>(); g && g->enabled()) a *= g->alpha;
        if (p->get<canvas>()) break;
    }
    return a;
}

bool groups_block_raycasts(const object& o) {
    for (const object* p = &o; p; p = p->parent()) {
        // One enabled group that lets raycasts through is enough, whatever the groups above it
        // say.
        if (auto* g = p->get<canvas_group>(); g && g->enabled() && !g->blocks_raycasts) return false;
        if (p->get<canvas>()) break;
    }
    return true;
}

bool groups_interactable(const object& o) {
    for (const object* p = &o; p; p = p->parent()) {
        if (auto* g = p->get<canvas_group>(); g && g->enabled() && !g->interactable) return false;
        if (p->get<canvas>()) break;
    }
    return true;
}

// ---- graphics -----------------------------------------------------------------------------------

rect_transform* graphic::rect() const { return obj().get<rect_transform>(); }
void graphic::on_destroy() { engine::tweens::stop(this); }

namespace {

void quad(draw_list& out, const glm::mat3& m, vec2 mn, vec2 mx, vec2 uv0, vec2 uv1, vec4 c) {
    // Corners and texture coordinates run in the same order, so uv0 belongs to mn and uv1 to mx.
    vec2 p[4] = {apply(m, mn), apply(m, {mx.x, mn.y}), apply(m, mx), apply(m, {mn.x, mx.y})};
    vec2 uv[4] = {uv0, {uv1.x, uv0.y}, uv1, {uv0.x, uv1.y}};
    out.add_quad(p, uv, c);
}

// A point on the unit square's boundary seen from its centre at `deg` degrees (0 right, 90 up).
vec2 square_point(float deg) {
    float r = glm::radians(deg);
    vec2 d{std::cos(r), std::sin(r)};
    // Stretches the direction until its longer component reaches half the side: 0 degrees gives
    // (1, 0.5), 45 degrees the corner (1, 1).
    float t = 0.5f / std::max(std::fabs(d.x), std::fabs(d.y));
    return vec2{0.5f} + d * t;
}

}  // namespace

void image::populate(draw_list& out, const glm::mat3& m, vec2 mn, vec2 size, float alpha, ui_resources& res,
                     float) {
    vec4 c = color;
    c.a *= alpha;
    if (c.a <= 0.001f) return;
    const image_data* img = sprite.empty() ? nullptr : res.sprite_image(sprite);
    if (preserve_aspect && img && img->width > 0 && img->height > 0) {
        // Shrinks the box to the picture's proportions and centres it: a square picture in a 200
        // by 100 box becomes 100 by 100, moved right by 50.
        float ia = float(img->width) / float(img->height), ra = size.x / std::max(1e-4f, size.y);
        vec2 s = ra > ia ? vec2{size.y * ia, size.y} : vec2{size.x, size.x / ia};
        mn += (size - s) * 0.5f;
        size = s;
    }
    // Drawn from a bitmap no larger than the box on screen: one bilinear level, no mipmaps.
    if (img)
        img = res.sprite_image_for(sprite, size.x * glm::length(glm::vec2(m[0])),
                                   size.y * glm::length(glm::vec2(m[1])));
    out.use(img);
    float f = std::clamp(fill_amount, 0.f, 1.f);
    // A simple image ignores fill_amount, so this comes before the test for an empty fill.
    if (type == image_type::simple || f >= 1.f) {
        quad(out, m, mn, mn + size, {0, 0}, {1, 1}, c);
        return;
    }
    if (f <= 0.f) return;
    if (method == fill_method::horizontal || method == fill_method::vertical) {
        int axis = method == fill_method::horizontal ? 0 : 1;
        // The same fractions cut the box and the texture, so the picture is cropped, not squeezed.
        // Horizontal at 0.25 shows the left quarter from origin 0 and the right quarter from any
        // other.
        vec2 u0{0, 0}, u1{1, 1};
        if (fill_origin == 0)
            u1[axis] = f;
        else
            u0[axis] = 1 - f;
        quad(out, m, mn + size * u0, mn + size * u1, u0, u1, c);
        return;
    }
    // Radial: a fan around the centre from the origin's direction, over f of a full turn.
    static const float starts[4] = {270, 0, 90, 180};
    float a0 = starts[std::clamp(fill_origin, 0, 3)];
    float sweep = f * 360.f;
    float dir = fill_clockwise ? -1.f : 1.f;
    // Room for the start, up to four corners and the end of the sweep.
    float offs[6];
    int n = 0;
    offs[n++] = 0;
    float corner_offs[4];
    for (int k = 0; k < 4; ++k) {
        float ca = 45.f + 90.f * float(k);
        // The corner's angle from the start, measured in the fill direction. Adding 720 keeps the
        // fmod argument positive: from 270 clockwise, the corner at 225 gives 45 and the one at
        // 315 gives 315.
        float o = std::fmod((ca - a0) * dir + 720.f, 360.f);
        corner_offs[k] = o;
    }
    std::sort(corner_offs, corner_offs + 4);
    // Corners inside the sweep need points of their own, or a straight edge would cut them off. A
    // quarter from 270 clockwise has offsets 0, 45 and 90, which make two triangles filling the
    // lower left. A corner right at the end is already the end point.
    for (float o : corner_offs)
        if (o > 0 && o < sweep) offs[n++] = o;
    offs[n++] = sweep;
    auto at = [&](float o) { return square_point(a0 + dir * o); };
    uint32_t center = out.add_vertex(apply(m, mn + size * 0.5f), {0.5f, 0.5f}, c);
    uint32_t prev = 0;
    for (int i = 0; i < n; ++i) {
        vec2 q = at(offs[i]);
        // On the unit square, q serves both as the place in the box and as the texture coordinate.
        uint32_t v = out.add_vertex(apply(m, mn + size * q), q, c);
        if (i > 0) out.add_triangle(center, prev, v);
        prev = v;
    }
}

void raw_image::populate(draw_list& out, const glm::mat3& m, vec2 mn, vec2 size, float alpha, ui_resources&,
                         float) {
    vec4 c = color;
    c.a *= alpha;
    if (c.a <= 0.001f) return;
    // A render texture wins over a picture when both are set.
    if (target)
        out.use(nullptr, target.get());
    else if (picture)
        out.use(nullptr, nullptr, picture.get());
    else
        out.use(nullptr);
    // uv_rect holds a start and a size: (0.5, 0, 0.5, 1) shows the right half.
    quad(out, m, mn, mn + size, {uv_rect.x, uv_rect.y}, {uv_rect.x + uv_rect.z, uv_rect.y + uv_rect.w}, c);
}

int text::line_count() {
    auto* u = ui_system::find(owner_game());
    ui_system& sys = u ? *u : ui_system::of(owner_game());
    auto* r = rect();
    // Without a rectangle the box is so large that it hardly ever limits a line.
    vec2 box = r ? r->size() : vec2{1e6f, 1e6f};
    auto l = sys.resources().fonts.layout(value, int(std::lround(font_size)), box, alignment, wrap, bold,
                                          line_spacing, false);
    return int(l.line_widths.size());
}

void text::populate(draw_list& out, const glm::mat3& m, vec2 mn, vec2 size, float alpha, ui_resources& res,
                    float ppu) {
    vec4 c = color;
    c.a *= alpha;
    if (c.a <= 0.001f || value.empty() || !res.fonts.loaded()) return;
    // Laid out at the pixel size it is drawn at, so glyphs are crisp at any window size.
    ppu = std::max(ppu, 1e-3f);
    // Size 14 at 1.5 pixels per unit is laid out at 21 pixels, in a box scaled alike.
    int px = std::max(1, int(std::lround(font_size * ppu)));
    auto l = res.fonts.layout(value, px, size * ppu, alignment, wrap, bold, line_spacing, true);
    out.use(&res.fonts.atlas());
    // Glyph boxes come back in pixels and are divided by ppu, because m scales them up again.
    for (auto& g : l.glyphs) quad(out, m, mn + g.min / ppu, mn + g.max / ppu, g.uv_min, g.uv_max, c);
}

// ---- tweens -------------------------------------------------------------------------------------

tween& fade(graphic* g, float to, float duration) {
    // The tween holds a ref and looks the graphic up at each step, so a step that finds it gone
    // writes nothing. The other tweens below do the same.
    ref<graphic> r(g);
    return tweens::value(g, g->color.a, to, duration, [r](float v) {
        if (auto* p = r.get()) p->color.a = v;
    });
}

tween& fade(canvas_group* g, float to, float duration) {
    ref<canvas_group> r(g);
    return tweens::value(g, g->alpha, to, duration, [r](float v) {
        if (auto* p = r.get()) p->alpha = v;
    });
}

tween& tint(graphic* g, vec4 to, float duration) {
    ref<graphic> r(g);
    // The start colour is captured now and all four channels are blended, so a fade running on the
    // same graphic would compete for alpha.
    vec4 from = g->color;
    return tweens::value(g, 0.f, 1.f, duration, [r, from, to](float t) {
        if (auto* p = r.get()) p->color = from + (to - from) * t;
    });
}

tween& fill(image* i, float to, float duration) {
    ref<image> r(i);
    // Shows only on images whose type isn't simple, as populate() ignores the amount for those.
    return tweens::value(i, i->fill_amount, to, duration, [r](float v) {
        if (auto* p = r.get()) p->fill_amount = v;
    });
}

tween& resize(rect_transform* rt, vec2 to, float duration) {
    ref<rect_transform> r(rt);
    vec2 from = rt->size();
    return tweens::value(rt, vec3(from, 0), vec3(to, 0), duration, [r](vec3 v) {
        // set_size() measures anew at each step, so the size stays on course even if the parent's
        // size changes meanwhile.
        if (auto* p = r.get()) p->set_size(vec2(v));
    });
}

tween& move_anchored(rect_transform* rt, vec2 to, float duration) {
    ref<rect_transform> r(rt);
    // Moves the offset from the anchors, not a screen position, so the end point follows the
    // parent.
    return tweens::value(rt, vec3(rt->anchored_position, 0), vec3(to, 0), duration, [r](vec3 v) {
        if (auto* p = r.get()) p->anchored_position = vec2(v);
    });
}

}  // namespace engine::ui
