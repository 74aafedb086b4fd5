/*
 * Flattens the enabled canvases into one list of graphics in drawing order, and answers hit tests,
 * focus moves and drawing from that list. collect() refills the shared items_ for each such call
 * and the caller clears it afterwards, because its raw pointers hold for that moment only. Pointer
 * calls hit-test, climb to the nearest object with a fitting handler, and keep it in a ref that is
 * read again after callbacks, since a handler may destroy objects or change the pointers. Focus
 * presses go through the same handler interfaces. Sprites are rasterised from SVG on demand and
 * cached by name and size.
 */
#include "ui/ui_system.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/game.h"

namespace engine::ui {

namespace {

// Takes the pixel back into local units, so a rotated or scaled rectangle needs only an upright
// box test. With a plain scale of 2, pixel (150, 80) becomes (75, 40), inside a 100x50 box at the
// origin. Edges count as inside.
bool inside(const glm::mat3& m, vec2 mn, vec2 size, vec2 pixel) {
    vec2 l = vec2(glm::inverse(m) * glm::vec3(pixel, 1));
    return l.x >= mn.x && l.y >= mn.y && l.x <= mn.x + size.x && l.y <= mn.y + size.y;
}

template <class H>
H* handler_on(object* o) {
    // The cast goes sideways from the component to an unrelated interface, so it works at run time
    // only. With several matches the first enabled component wins.
    for (auto& c : o->components())
        if (auto* h = dynamic_cast<H*>(c.get()); h && c->active_and_enabled()) return h;
    return nullptr;
}

// The nearest object from o upwards (to its canvas) with an enabled H.
template <class H>
object* handler_object(object* o) {
    for (object* p = o; p; p = p->parent()) {
        if (handler_on<H>(p)) return p;
        // The canvas object's own handlers were tested just above; the climb stops here even when
        // the canvas is nested in another.
        if (p->get<canvas>()) break;
    }
    return nullptr;
}

// Max bitmap edge of a rasterised sprite: enough for a full-screen panel's detail at 1080p after
// mipmapped scaling, small enough to keep dozens of sprites cheap.
constexpr int sprite_max_edge = 512;

// fit_w, fit_h > 0: rasterise stretched to that many pixels, as a quad of that size would show it.
std::unique_ptr<image_data> rasterise_svg(const std::string& path, double fit_w = 0, double fit_h = 0) {
    GError* err = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_file(path.c_str(), &err);
    if (!h) {
        if (err) g_error_free(err);
        return nullptr;
    }
    double w = 0, hgt = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt) || w <= 0 || hgt <= 0) {
        // Without a usable intrinsic size, the logical bounds of the whole drawing stand in for
        // it; if these are empty too, a 128 pixel square is used.
        RsvgRectangle ink, logical;
        if (rsvg_handle_get_geometry_for_element(h, nullptr, &ink, &logical, nullptr)) {
            w = logical.width;
            hgt = logical.height;
        }
    }
    if (w <= 0 || hgt <= 0) w = hgt = 128;
    // Shrinks the long edge to the limit, or enlarges it to 128 when it is smaller: 1024x256 gives
    // 512x128, and 32x16 gives 128x64.
    double k = std::min(1.0, double(sprite_max_edge) / std::max(w, hgt));
    if (std::max(w, hgt) < 128) k = 128.0 / std::max(w, hgt);
    int iw = std::max(1, int(std::lround(w * k))), ih = std::max(1, int(std::lround(hgt * k)));
    bool fit = fit_w > 0 && fit_h > 0;
    if (fit) {
        iw = std::max(1, int(fit_w));
        ih = std::max(1, int(fit_h));
    }
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
    cairo_t* cr = cairo_create(surf);
    RsvgRectangle vp{0, 0, double(iw), double(ih)};
    // librsvg keeps the aspect ratio within its viewport, so the stretch has to come from cairo:
    // the viewport stays in document units and each axis gets its own scale. A 100x100 drawing in
    // a 200x50 box is scaled by 2 and 0.5.
    if (fit) {
        cairo_scale(cr, iw / w, ih / hgt);
        vp = {0, 0, w, hgt};
    }
    bool ok = rsvg_handle_render_document(h, cr, &vp, &err);
    if (err) g_error_free(err);
    cairo_destroy(cr);
    // Pending drawing must reach the pixel memory before it is read directly.
    cairo_surface_flush(surf);
    std::unique_ptr<image_data> img;
    if (ok) {
        img = std::make_unique<image_data>(iw, ih, 4);
        const uint8_t* data = cairo_image_surface_get_data(surf);
        int stride = cairo_image_surface_get_stride(surf);
        for (int y = 0; y < ih; ++y) {
            // Rows are stepped by the stride, which may be wider than the pixels. Cairo's first
            // row is the top one and goes to the last row of the image, so the result starts at
            // the bottom.
            const auto* row = reinterpret_cast<const uint32_t*>(data + std::ptrdiff_t(y) * stride);
            uint8_t* dst = &img->pixels[size_t(ih - 1 - y) * size_t(iw) * 4];
            for (int x = 0; x < iw; ++x) {
                // ARGB32 is a native-endian 32-bit word, so the channels come from shifts, not
                // from byte positions.
                uint32_t p = row[x];
                uint32_t a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
                // Cairo stores premultiplied alpha; the UI blends straight alpha.
                if (a > 0 && a < 255) {
                    // A stored 64 at alpha 128 becomes 127. Alpha 0 is left out to avoid dividing
                    // by zero, and 255 needs no change.
                    r = std::min(255u, r * 255 / a);
                    g = std::min(255u, g * 255 / a);
                    b = std::min(255u, b * 255 / a);
                }
                dst[x * 4 + 0] = uint8_t(r);
                dst[x * 4 + 1] = uint8_t(g);
                dst[x * 4 + 2] = uint8_t(b);
                dst[x * 4 + 3] = uint8_t(a);
            }
        }
    }
    cairo_surface_destroy(surf);
    g_object_unref(h);
    return img;
}

}  // namespace

// Failures are cached as null too, so a missing sprite is reported once and not tried again. The
// map owns the bitmap through a unique_ptr, so the returned pointer survives later insertions.
const image_data* ui_resources::sprite_image(const engine::sprite& s) {
    auto it = sprites_.find(s.name);
    if (it != sprites_.end()) return it->second.get();
    // Names come from scene data: keep them inside the sprite folder.
    bool safe = s.name.find("..") == std::string::npos && !s.name.empty() && s.name[0] != '/';
    std::unique_ptr<image_data> img;
    if (safe) img = rasterise_svg(assets_dir + "/sprites/" + s.name + ".svg");
    if (!img) std::fprintf(stderr, "ui: no sprite %s\n", s.name.c_str());
    auto* raw = img.get();
    sprites_.emplace(s.name, std::move(img));
    return raw;
}

const image_data* ui_resources::sprite_image_for(const engine::sprite& s, float width, float height) {
    const image_data* base = sprite_image(s);
    // Written as a negated comparison so that a NaN size also falls back to the base bitmap.
    if (!base || !(width > 0) || !(height > 0)) return base;
    if (width >= float(base->width) && height >= float(base->height)) return base;
    // Sizes a few pixels apart share a bitmap, so a growing or shrinking element does not
    // rasterise every frame; the bitmap stays no larger than the box.
    int bucket_w = std::max(1, std::min(base->width, int(width) / 4 * 4));
    // Both edges round down to a multiple of 4, at least 1 and at most the base's edge: with a
    // 512x256 base, a 203x102 box uses 200x100.
    int bucket_h = std::max(1, std::min(base->height, int(height) / 4 * 4));
    auto& list = sized_[s.name];
    for (auto& e : list)
        if (e.width == bucket_w && e.height == bucket_h) return e.img ? e.img.get() : base;
    constexpr size_t max_sizes_per_sprite = 12;
    // Entries are not evicted: once twelve sizes are held, any new size draws the base bitmap.
    if (list.size() >= max_sizes_per_sprite) return base;
    // The name has already passed the check in sprite_image(), or base would be null. A failed
    // render is stored as well, so it is not repeated for this size.
    auto img = rasterise_svg(assets_dir + "/sprites/" + s.name + ".svg", bucket_w, bucket_h);
    list.push_back({bucket_w, bucket_h, std::move(img)});
    return list.back().img ? list.back().img.get() : base;
}

// ---- the system ---------------------------------------------------------------------------------

ui_system& ui_system::of(game& g) {
    // The first call creates the service and later calls return the same one; find() below does
    // not create it and may return null.
    if (auto* u = g.service<ui_system>()) return *u;
    return *g.set_service(std::make_unique<ui_system>(g));
}

ui_system* ui_system::find(const game& g) { return g.service<ui_system>(); }

ui_system::ui_system(game& g) : game_(g) {
    items_.reserve(256);
    pointers_.reserve(10);
}

// The pointers are not owned, so a canvas has to be removed before it is freed.
void ui_system::add_canvas(canvas* c) { canvases_.push_back(c); }
void ui_system::remove_canvas(canvas* c) {
    canvases_.erase(std::remove(canvases_.begin(), canvases_.end(), c), canvases_.end());
}

// Every visible graphic in drawing order: canvases by sort order, then depth first in child order.
void ui_system::collect() {
    items_.clear();
    std::vector<canvas*> order;
    for (auto* c : canvases_)
        if (c->active_and_enabled()) order.push_back(c);
    // Stable, so canvases with equal sort order keep the order in which they were added.
    std::stable_sort(order.begin(), order.end(), [](canvas* a, canvas* b) { return a->sort_order < b->sort_order; });
    struct frame {
        object* o;
        glm::mat3 m;
        vec2 min, size;
        float alpha;
        bool blocks;
    };
    std::vector<frame> stack;
    for (auto* c : order) {
        // A canvas inside another canvas's tree is drawn by that tree.
        bool nested = false;
        for (object* p = c->obj().parent(); p; p = p->parent())
            if (auto* pc = p->get<canvas>(); pc && pc->enabled()) nested = true;
        if (nested) continue;
        // The root matrix only scales, which puts the canvas's lower left corner at pixel (0, 0).
        float s = c->scale_factor();
        glm::mat3 m(1);
        m[0][0] = s;
        m[1][1] = s;
        stack.clear();
        stack.push_back({&c->obj(), m, vec2{0}, c->size(), 1.f, true});
        while (!stack.empty()) {
            // Copied before the pop, because the pushes below reuse the stack's storage.
            frame f = stack.back();
            stack.pop_back();
            object* o = f.o;
            // A group affects the graphics on its own object as well as those below. Alphas
            // multiply, so 0.5 inside 0.5 gives 0.25, and once blocking is off no deeper group can
            // turn it back on.
            if (auto* g = o->get<canvas_group>(); g && g->enabled()) {
                f.alpha *= g->alpha;
                f.blocks = f.blocks && g->blocks_raycasts;
            }
            for (auto& comp : o->components())
                if (auto* g = dynamic_cast<graphic*>(comp.get()); g && g->active_and_enabled())
                    items_.push_back({o, g, f.m, f.min, f.size, f.alpha, f.blocks});
            const auto& ch = o->children();
            // Pushed last to first, so the first child is popped first and its whole subtree is
            // listed before the next sibling. Parents come before children, which therefore draw
            // on top.
            for (size_t i = ch.size(); i-- > 0;) {
                object* k = ch[i];
                // The child's own flag is enough: the walk does not go below an inactive object.
                if (!k->active_self() || k->destroyed()) continue;
                // A child without a rect_transform keeps its parent's matrix and rectangle.
                frame nf{k, f.m, f.min, f.size, f.alpha, f.blocks};
                if (auto* rt = k->get<rect_transform>()) {
                    glm::mat3 local;
                    vec2 size;
                    rect_transform::place(*rt, *k, f.min, f.size, local, size);
                    nf.m = f.m * local;
                    nf.size = size;
                    // The local origin is the pivot: a 100x40 box with pivot (0.5, 0.5) starts at
                    // (-50, -20).
                    nf.min = -size * rt->pivot;
                }
                stack.push_back(nf);
            }
        }
    }
}

graphic* ui_system::raycast(vec2 pixel) {
    game::scope sc(game_);
    collect();
    graphic* hit = nullptr;
    // Backwards through the drawing order, so the element drawn last is tested first. Alpha plays
    // no part: a fully transparent target still catches the pointer.
    for (size_t i = items_.size(); i-- > 0 && !hit;) {
        auto& it = items_[i];
        if (it.g->raycast_target && it.blocks && inside(it.m, it.min, it.size, pixel)) hit = it.g;
    }
    // The list names this moment's elements; none of it is kept for later.
    items_.clear();
    return hit;
}

bool ui_system::pointer_over_ui(vec2 pixel) { return raycast(pixel) != nullptr; }

// ---- focus --------------------------------------------------------------------------------------

std::vector<ui_system::focusable> ui_system::focusables() {
    collect();
    std::vector<focusable> out;
    for (auto& it : items_) {
        if (!it.g->raycast_target || !it.blocks || it.alpha < 0.05f) continue;
        if (!handler_on<pointer_click_handler>(it.o)) continue;
        if (auto* s = it.o->get<selectable>(); s && !s->is_interactable()) continue;
        // An object with several graphics appears once per graphic in the list; its first one
        // stands for it.
        if (std::any_of(out.begin(), out.end(), [&](const focusable& f) { return f.o == it.o; })) continue;
        vec2 lo{1e9f}, hi{-1e9f};
        for (vec2 c : {it.min, it.min + vec2{it.size.x, 0}, it.min + it.size, it.min + vec2{0, it.size.y}}) {
            vec2 p = vec2(it.m * glm::vec3(c, 1));
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        out.push_back({it.o, (lo + hi) * 0.5f, lo, hi});
    }
    // Cleared here because raycast() below refills items_ for each candidate.
    items_.clear();
    // Only what a pointer at its centre would press: a panel on top hides the buttons under it.
    std::erase_if(out, [this](const focusable& f) {
        // The hit may be a child, such as a label on a button, so the handler is looked up from it
        // before comparing.
        graphic* hit = raycast(f.centre);
        return !hit || handler_object<pointer_click_handler>(&hit->obj()) != f.o;
    });
    return out;
}

// An inactive object is hidden from callers but not forgotten: it is focused again if it comes
// back before the focus moves.
object* ui_system::focused() {
    object* f = focus_.get();
    if (!f || !f->active_in_hierarchy()) return nullptr;
    return f;
}

object* ui_system::move_focus(vec2 direction) {
    game::scope sc(game_);
    auto all = focusables();
    object* current = focused();
    auto at = std::find_if(all.begin(), all.end(), [&](const focusable& f) { return f.o == current; });
    const focusable* best = nullptr;
    float best_score = 1e30f;
    // Also taken when the focused object is no longer pressable, for example because it is
    // covered. The direction is ignored here.
    if (at == all.end()) {
        vec2 mid{float(game_.device().screen_width) * 0.5f, float(game_.device().screen_height) * 0.5f};
        for (auto& f : all)
            if (float d = glm::length(f.centre - mid); d < best_score) {
                best_score = d;
                best = &f;
            }
    } else {
        // A zero direction stays zero, so no candidate counts as ahead and the focus stays.
        vec2 dir = glm::length(direction) > 0 ? glm::normalize(direction) : vec2{0};
        for (auto& f : all) {
            if (f.o == current) continue;
            vec2 d = f.centre - at->centre;
            // Distance ahead plus twice the sideways offset, lowest wins. Moving right, an element
            // at (100, 50) scores 100 + 2 * 50 = 200 and loses to one at (180, 0) with 180.
            float along = glm::dot(d, dir);
            if (along <= 1) continue;
            // Straight ahead wins over a nearer one far off the line.
            float score = along + 2 * std::abs(d.x * dir.y - d.y * dir.x);
            if (score < best_score) {
                best_score = score;
                best = &f;
            }
        }
        if (!best) return current;  // nothing further that way: the focus stays
    }
    focus_ = best ? best->o : nullptr;
    return focus_.get();
}

bool ui_system::press_focus() {
    game::scope sc(game_);
    object* f = focused();
    if (!f) return false;
    pointer_event e;
    e.pointer_id = -100;
    e.pressed = f;
    // Any handler may destroy the object, so the ref is tested, and the next handler looked up
    // afresh, before each step.
    ref<object> keep(f);
    if (auto* h = handler_on<pointer_down_handler>(f)) h->on_pointer_down(e);
    if (keep)
        if (auto* h = handler_on<pointer_up_handler>(keep.get())) h->on_pointer_up(e);
    if (keep)
        if (auto* h = handler_on<pointer_click_handler>(keep.get())) h->on_pointer_click(e);
    return true;
}

// The result points into pointers_, so it must be looked up again after any callback that may add
// or end a pointer.
ui_system::pointer* ui_system::find_pointer(int id) {
    for (auto& p : pointers_)
        if (p.id == id) return &p;
    return nullptr;
}

bool ui_system::pointer_is_down(int id) const {
    return std::any_of(pointers_.begin(), pointers_.end(), [id](const pointer& p) { return p.id == id; });
}

pointer_event ui_system::make_event(const pointer& p, vec2 delta) const {
    pointer_event e;
    e.pointer_id = p.id;
    e.position = p.position;
    e.delta = delta;
    e.press_position = p.press_position;
    e.pressed = p.pressed.get();
    e.dragging = p.dragging;
    return e;
}

void ui_system::pointer_down(int id, vec2 pixel) {
    game::scope sc(game_);
    focus_ = nullptr;  // the pointer took over: no ring stays on a button it did not choose
    if (find_pointer(id)) pointer_up(id, pixel);  // a lost up: end the old press first
    pointer p;
    p.id = id;
    p.position = p.press_position = pixel;
    graphic* hit = raycast(pixel);
    if (hit) {
        object* o = &hit->obj();
        // A down handler anywhere up to the canvas is preferred to a click handler, even a nearer
        // one. The drag target is found separately, so a button can be pressed while its parent
        // takes the drag.
        object* press = handler_object<pointer_down_handler>(o);
        if (!press) press = handler_object<pointer_click_handler>(o);
        p.pressed = press;
        p.drag = handler_object<drag_handler>(o);
    }
    // Stored before the callback, so a handler already sees the pointer as down, and stored even
    // when nothing was hit. The event is built from the local copy, as the handler may change the
    // list.
    pointers_.push_back(p);
    if (object* press = p.pressed.get())
        if (auto* h = handler_on<pointer_down_handler>(press)) h->on_pointer_down(make_event(p, {0, 0}));
}

void ui_system::pointer_move(int id, vec2 pixel) {
    game::scope sc(game_);
    pointer* p = find_pointer(id);
    if (!p) return;
    vec2 delta = pixel - p->position;
    p->position = pixel;
    object* drag = p->drag.get();
    if (!drag) return;
    // Measured from the press point, not the last position: with the default threshold of 10, a
    // move of (6, 8) in total starts the drag.
    if (!p->dragging && glm::length(pixel - p->press_position) >= drag_threshold) {
        p->dragging = true;
        if (auto* h = handler_on<begin_drag_handler>(drag)) h->on_begin_drag(make_event(*p, delta));
        p = find_pointer(id);
        if (!p) return;
        // A drag takes the pointer from a different pressed element: it will not click.
        if (object* press = p->pressed.get(); press && press != drag) {
            if (auto* h = handler_on<pointer_up_handler>(press)) h->on_pointer_up(make_event(*p, delta));
            p = find_pointer(id);
            if (!p) return;
            // The up has been sent; clearing this keeps pointer_up() from sending a second one or
            // a click.
            p->pressed = nullptr;
        }
    }
    // The move that begins a drag also delivers its first on_drag.
    if (p->dragging)
        if (object* d = p->drag.get())
            if (auto* h = handler_on<drag_handler>(d)) h->on_drag(make_event(*p, delta));
}

void ui_system::pointer_up(int id, vec2 pixel) {
    game::scope sc(game_);
    auto it = std::find_if(pointers_.begin(), pointers_.end(), [id](const pointer& p) { return p.id == id; });
    if (it == pointers_.end()) return;
    // Copied and erased before any callback, so handlers see the pointer as released and may start
    // a new press with the same id.
    pointer p = *it;
    pointers_.erase(it);
    vec2 delta = pixel - p.position;
    p.position = pixel;
    pointer_event e = make_event(p, delta);
    object* press = p.pressed.get();
    if (press)
        if (auto* h = handler_on<pointer_up_handler>(press)) h->on_pointer_up(e);
    // A click needs the release over the element that was pressed (or one of its children).
    if ((press = p.pressed.get())) {
        graphic* hit = raycast(pixel);
        object* over = hit ? handler_object<pointer_click_handler>(&hit->obj()) : nullptr;
        // After a drag, a click still counts only when the pressed element was itself the drag
        // target.
        if (over == press && (!p.dragging || p.drag.get() == press))
            if (auto* h = handler_on<pointer_click_handler>(press)) h->on_pointer_click(e);
    }
    if (p.dragging)
        if (object* d = p.drag.get())
            if (auto* h = handler_on<end_drag_handler>(d)) h->on_end_drag(e);
}

void ui_system::cancel_all() {
    game::scope sc(game_);
    // The list is emptied before any handler runs, so handlers see no pointer down. The clear() is
    // needed because a moved-from vector has no specified content.
    auto ps = std::move(pointers_);
    pointers_.clear();
    for (auto& p : ps) {
        pointer_event e = make_event(p, {0, 0});
        if (object* press = p.pressed.get())
            if (auto* h = handler_on<pointer_up_handler>(press)) h->on_pointer_up(e);
        if (p.dragging)
            if (object* d = p.drag.get())
                if (auto* h = handler_on<end_drag_handler>(d)) h->on_end_drag(e);
    }
}

void ui_system::build(draw_list& out, int width, int height) {
    game::scope sc(game_);
    (void)width;
    (void)height;
    collect();
    for (auto& it : items_) {
        // Pixels per canvas unit along x: what text rasterises at.
        float ppu = glm::length(glm::vec2(it.m[0]));
        // The scale is the length of the matrix's x column, so rotation does not disturb it: scale
        // 0.5 turned by 90 degrees still gives 0.5.
        it.g->populate(out, it.m, it.min, it.size, it.alpha, resources_, ppu);
    }
    // The focus ring around the focused element's box, over everything else.
    object* f = focused();
    for (auto& it : items_) {
        if (!f || it.o != f || !it.g->raycast_target) continue;
        // The ring follows the upright bounds of the four corners, so a rotated element gets an
        // unrotated ring.
        vec2 lo{1e9f}, hi{-1e9f};
        for (vec2 c : {it.min, it.min + vec2{it.size.x, 0}, it.min + it.size, it.min + vec2{0, it.size.y}}) {
            vec2 p = vec2(it.m * glm::vec3(c, 1));
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        const float w = focus_width;
        // Grown outwards, so the ring surrounds the element's bounds instead of covering them.
        lo -= vec2{w};
        hi += vec2{w};
        out.use(nullptr);
        const vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        auto bar = [&](vec2 a, vec2 b) {
            const vec2 q[4] = {a, {b.x, a.y}, b, {a.x, b.y}};
            out.add_quad(q, uv, focus_colour);
        };
        bar(lo, {hi.x, lo.y + w});
        bar({lo.x, hi.y - w}, hi);
        // The side bars stop short of the top and bottom ones, so a translucent colour is not
        // blended twice at the corners. For bounds (100, 100) to (200, 150) and width 4, the left
        // bar covers x 96 to 100 and y 100 to 150.
        bar({lo.x, lo.y + w}, {lo.x + w, hi.y - w});
        bar({hi.x - w, lo.y + w}, {hi.x, hi.y - w});
        break;
    }
    items_.clear();
}

}  // namespace engine::ui
