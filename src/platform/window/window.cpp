/*
 * Opens an SDL window with an OpenGL context, installs the game's renderer in it and translates
 * SDL events for the input and the UI. The main loop calls pump(), draws, then calls present().
 * Positions become drawable pixels with the origin at the bottom left before anything else sees
 * them. Controller events are offered to the pads first, and the rest are sorted by type. A
 * separate helper at the end saves raw pixels as a PNG.
 */
#include "window/window.h"

#include <SDL.h>
#include <cairo.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/game.h"
#include "render/renderer.h"
#include "ui/ui_system.h"

namespace engine {

namespace {

// Works on keycodes, so letters follow the user's keyboard layout and not the physical key
// position. `out` is written only when the result is true; unlisted keys are dropped by the
// caller.
bool map_key(SDL_Keycode k, key& out) {
    switch (k) {
        case SDLK_SPACE: out = key::space; return true;
        case SDLK_a: out = key::a; return true;
        case SDLK_d: out = key::d; return true;
        case SDLK_w: out = key::w; return true;
        case SDLK_s: out = key::s; return true;
        case SDLK_q: out = key::q; return true;
        case SDLK_e: out = key::e; return true;
        case SDLK_r: out = key::r; return true;
        case SDLK_ESCAPE: out = key::escape; return true;
        // The back button on Android arrives as this keycode and acts as escape.
        case SDLK_AC_BACK: out = key::escape; return true;
        case SDLK_RETURN: out = key::enter; return true;
        case SDLK_TAB: out = key::tab; return true;
        case SDLK_BACKSPACE: out = key::backspace; return true;
        case SDLK_1: out = key::alpha1; return true;
        case SDLK_2: out = key::alpha2; return true;
        case SDLK_3: out = key::alpha3; return true;
        case SDLK_4: out = key::alpha4; return true;
        case SDLK_5: out = key::alpha5; return true;
        case SDLK_6: out = key::alpha6; return true;
        case SDLK_7: out = key::alpha7; return true;
        case SDLK_8: out = key::alpha8; return true;
        case SDLK_9: out = key::alpha9; return true;
        case SDLK_0: out = key::alpha0; return true;
        case SDLK_LEFT: out = key::left; return true;
        case SDLK_RIGHT: out = key::right; return true;
        case SDLK_UP: out = key::up; return true;
        case SDLK_DOWN: out = key::down; return true;
        case SDLK_F1: out = key::f1; return true;
        case SDLK_F2: out = key::f2; return true;
        case SDLK_F11: out = key::f11; return true;
        case SDLK_b: out = key::b; return true;
        case SDLK_c: out = key::c; return true;
        case SDLK_f: out = key::f; return true;
        case SDLK_g: out = key::g; return true;
        case SDLK_h: out = key::h; return true;
        case SDLK_i: out = key::i; return true;
        case SDLK_j: out = key::j; return true;
        case SDLK_k: out = key::k; return true;
        case SDLK_l: out = key::l; return true;
        case SDLK_m: out = key::m; return true;
        case SDLK_n: out = key::n; return true;
        case SDLK_o: out = key::o; return true;
        case SDLK_p: out = key::p; return true;
        case SDLK_t: out = key::t; return true;
        case SDLK_u: out = key::u; return true;
        case SDLK_v: out = key::v; return true;
        case SDLK_x: out = key::x; return true;
        case SDLK_y: out = key::y; return true;
        case SDLK_z: out = key::z; return true;
        case SDLK_LSHIFT: out = key::left_shift; return true;
        case SDLK_LCTRL: out = key::left_ctrl; return true;
        default: return false;
    }
}

// A steady clock does not jump when the system time is changed. Its starting point is arbitrary,
// so only differences between two readings mean anything.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Each failure undoes the steps already taken, in reverse order, so a failed open leaves no
// window, context or video subsystem behind. After success the destructor does that work.
std::unique_ptr<window> window::open(game& g, const window_settings& s, std::string* error) {
    auto fail = [&](const std::string& what) -> std::unique_ptr<window> {
        if (error) *error = what;
        return nullptr;
    };
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(std::string("no display: ") + SDL_GetError());
    // These attributes must be set before the window is created, because SDL picks the window's
    // pixel format from them.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    // With high DPI allowed, the drawable can have more pixels than the window has units, which is
    // why to_pixels() scales every mouse position.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    flags |= s.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (s.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* w = SDL_CreateWindow(s.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     std::max(1, s.width), std::max(1, s.height), flags);
    if (!w) {
        // The message is copied before the cleanup, since later SDL calls may overwrite it.
        std::string e = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return fail("no window: " + e);
    }
    SDL_GLContext ctx = SDL_GL_CreateContext(w);
    if (!ctx) {
        std::string e = SDL_GetError();
        SDL_DestroyWindow(w);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return fail("no OpenGL 3.3 context: " + e);
    }
    SDL_GL_MakeCurrent(w, ctx);
    // epoxy reports major times ten plus minor, so 3.3 reads as 33. The query needs a current
    // context, hence the call just before it.
    if (epoxy_gl_version() < 33) {
        SDL_GL_DeleteContext(ctx);
        SDL_DestroyWindow(w);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return fail("OpenGL 3.3 is not available");
    }
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<window>(new window(g, w, ctx, s));
}

// Expects the context to be current already, as open() leaves it. The renderer has to exist before
// resized(), which passes the drawable size on to it.
window::window(game& g, SDL_Window* w, void* ctx, const window_settings& s)
    : game_(g), sdl_(w), context_(ctx), fullscreen_(s.fullscreen), touch_(s.touch), limit_(s.limit_frame_rate) {
    // Vsync counts as on only if the driver accepts the swap interval. If it refuses, or the
    // window is hidden, present() paces the frames itself unless the limit is off.
    vsync_ = !s.hidden && s.vsync && SDL_GL_SetSwapInterval(1) == 0;
    if (!vsync_) SDL_GL_SetSwapInterval(0);
    g.input().mouse_as_touch = s.touch;
    renderer_ = renderer::install(g);
    overlay_ = renderer_->add_overlay([&g](draw_list& out, int width, int height) {
        ui::ui_system::of(g).build(out, width, height);
    });
    resized();
    pads_ = std::make_unique<gamepads>(g);
    // Requests made before the window opened are not opened late.
    url_requests_ = g.device().open_requests;
    open_address = [](const std::string& url) { SDL_OpenURL(url.c_str()); };
    next_frame_ = now_seconds();
}

// The order matters: the context is made current before the renderer is uninstalled, so its GL
// calls land in the right place, and the context is deleted before the window it belongs to.
window::~window() {
    if (captured_) SDL_SetRelativeMouseMode(SDL_FALSE);
    pads_.reset();
    SDL_GL_MakeCurrent(sdl_, static_cast<SDL_GLContext>(context_));
    renderer::uninstall(game_);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    SDL_DestroyWindow(sdl_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Sizes are kept at one or more, so a window with an empty drawable never hands a zero size to the
// renderer or the device.
void window::resized() {
    SDL_GL_GetDrawableSize(sdl_, &w_, &h_);
    w_ = std::max(1, w_);
    h_ = std::max(1, h_);
    renderer_->set_screen_size(w_, h_);
    game_.device().screen_width = w_;
    game_.device().screen_height = h_;
}

// Scales by drawable over window size and flips y. With a 1280x720 window and a 2560x1440
// drawable, (100, 50) becomes (200, 1440 - 100) = (200, 1340).
vec2 window::to_pixels(float x, float y) const {
    int ww = 1, wh = 1;
    SDL_GetWindowSize(sdl_, &ww, &wh);
    float kx = float(w_) / float(std::max(1, ww)), ky = float(h_) / float(std::max(1, wh));
    return {x * kx, float(h_) - y * ky};
}

// Maps SDL's finger ids to small numbers. It returns -2 for an unknown finger when `create` is
// false, a value that cannot clash with a finger or with the mouse's -1.
int window::finger_id(long long f, bool create) {
    auto it = fingers_.find(f);
    if (it != fingers_.end()) return it->second;
    if (!create) return -2;
    // The lowest id not in use, as a phone numbers its fingers; 0 belongs to the mouse with --touch.
    int id = touch_ ? 1 : 0;
    // The break comes before the increment, so the free id is kept. With 0 and 2 taken, it rejects
    // 0 and stops at 1.
    for (bool used = true; used; ++id) {
        used = false;
        for (auto& [k, v] : fingers_)
            if (v == id) used = true;
        if (!used) break;
    }
    fingers_[f] = id;
    return id;
}

// The flag changes only if SDL accepts the switch. The size is read again at once, without waiting
// for the resize event.
void window::set_fullscreen(bool on) {
    if (SDL_SetWindowFullscreen(sdl_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0) fullscreen_ = on;
    resized();
}

// Calls SDL only when the wanted state differs from the current one, so it is cheap to run on
// every pump.
void window::follow_capture() {
    bool want = game_.input().mouse_captured() && !touch_;
    if (want == captured_) return;
    // Where the system has no relative mode SDL falls back to warping the cursor to the centre.
    SDL_SetRelativeMouseMode(want ? SDL_TRUE : SDL_FALSE);
    captured_ = want;
}

// The capture state is settled before the queue is read, because mouse events are handled
// differently while the cursor is held.
bool window::pump() {
    follow_capture();
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
    auto& dev = game_.device();
    // A new request is noticed by the counter and not by the text, so asking for the same address
    // again still counts.
    if (dev.open_requests != url_requests_) {
        url_requests_ = dev.open_requests;
        const double t = now_seconds();
        // The time runs from the last address actually opened, not from a skipped repeat. Opened
        // at 10.0 s, the same address is skipped at 10.3 s and opens again at 10.5 s.
        const bool doubled = dev.last_opened_url == last_url_ && t - last_url_at_ < url_repeat_seconds;
        if (!dev.last_opened_url.empty() && !doubled && open_address) {
            last_url_ = dev.last_opened_url;
            last_url_at_ = t;
            open_address(last_url_);
        }
    }
    return !closed_;
}

void window::handle(const SDL_Event& e) {
    auto& in = game_.input();
    auto& ui = ui::ui_system::of(game_);
    // With the mouse as a finger it uses pointer 0, which finger_id() then keeps free; otherwise
    // -1 keeps it apart from all fingers.
    const int mouse_pointer = touch_ ? 0 : -1;
    if (pads_->handle(e)) return;
    switch (e.type) {
        case SDL_QUIT: closed_ = true; break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_FOCUS_GAINED: game_.set_focus(true); break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    ui.cancel_all();
                    game_.set_focus(false);
                    // Checked again right away, in case losing the focus changed what the input
                    // asks for; otherwise the cursor could stay held until the next pump.
                    follow_capture();
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_RESIZED: resized(); break;
                case SDL_WINDOWEVENT_CLOSE: closed_ = true; break;
                default: break;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // Auto-repeat is dropped, so a held key counts as one press. Typed text comes through
            // SDL_TEXTINPUT and is not affected.
            if (e.key.repeat) break;
            bool down = e.type == SDL_KEYDOWN;
            // The press that toggles fullscreen is not passed to the game.
            if (down && (e.key.keysym.sym == SDLK_F11 ||
                         (e.key.keysym.sym == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT)))) {
                set_fullscreen(!fullscreen_);
                break;
            }
            key k;
            if (!map_key(e.key.keysym.sym, k)) break;
            if (down)
                in.press(k);
            else
                in.release(k);
            break;
        }
        case SDL_TEXTINPUT: in.type_text(e.text.text); break;
        case SDL_MOUSEMOTION: {
            if (e.motion.which == SDL_TOUCH_MOUSEID) break;  // the finger events carry it
            vec2 p = to_pixels(float(e.motion.x), float(e.motion.y));
            // Relative motion in drawable pixels, as the UI measures a drag.
            vec2 k = to_pixels(1, 1) - to_pixels(0, 0);
            // Subtracting the two converted points cancels the origin and leaves the scale with y
            // negated. At double density k is (2, -2), so a motion of (5, 3) becomes (10, -6).
            vec2 rel{float(e.motion.xrel) * k.x, float(e.motion.yrel) * k.y};
            if (captured_) {
                // The hidden cursor points at nothing: only the motion counts.
                in.move_mouse(in.mouse_position(), rel);
                break;
            }
            in.move_mouse(p, rel);
            ui.pointer_move(mouse_pointer, p);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (e.button.which == SDL_TOUCH_MOUSEID) break;
            int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1
                    : e.button.button == SDL_BUTTON_MIDDLE ? 2 : -1;
            if (b < 0) break;
            vec2 p = to_pixels(float(e.button.x), float(e.button.y));
            bool down = e.type == SDL_MOUSEBUTTONDOWN;
            if (captured_) {
                // A held cursor clicks for the game alone; only a press the UI saw before the
                // capture is finished there, so no button stays pressed.
                in.mouse_button(b, down);
                if (b == 0 && !down && ui.pointer_is_down(mouse_pointer)) ui.pointer_up(mouse_pointer, ui_last_);
                break;
            }
            in.move_mouse(p, {0, 0});
            in.mouse_button(b, down);
            // Remembers the last left press or release made with a free cursor, as the place to
            // finish a press if the cursor is captured before the button comes up.
            if (b == 0) ui_last_ = p;
            if (b == 0) {
                if (down)
                    ui.pointer_down(mouse_pointer, p);
                else
                    ui.pointer_up(mouse_pointer, p);
            }
            break;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            // SDL gives finger positions as fractions of the window with y downwards. In a
            // 1280x720 drawable, (0.25, 0.25) becomes (320, 540).
            vec2 p{e.tfinger.x * float(w_), (1.f - e.tfinger.y) * float(h_)};
            // Only a finger going down gets a new id. A motion or lift from a finger that was
            // never seen going down yields -2 and is skipped.
            int id = finger_id(static_cast<long long>(e.tfinger.fingerId), e.type == SDL_FINGERDOWN);
            if (id == -2) break;
            if (e.type == SDL_FINGERDOWN) {
                in.touch_begin(id, p);
                ui.pointer_down(id, p);
            } else if (e.type == SDL_FINGERMOTION) {
                in.touch_move(id, p);
                ui.pointer_move(id, p);
            } else {
                in.touch_end(id, p);
                ui.pointer_up(id, p);
                // Erased after the last use of the id, which is then free for the next finger.
                fingers_.erase(static_cast<long long>(e.tfinger.fingerId));
            }
            break;
        }
        default: break;
    }
}

// With vsync the swap does the pacing, so nothing more is waited for here.
void window::present() {
    SDL_GL_SwapWindow(sdl_);
    if (vsync_ || !limit_) return;
    int fps = game_.device().target_frame_rate > 0 ? game_.device().target_frame_rate : 60;
    double period = 1.0 / fps, now = now_seconds();
    // The schedule advances by whole periods and not from the current time, so a sleep that ran
    // long is made up by a shorter one next frame. At 60 frames a second the period is about 16.7
    // ms; being later than that restarts the schedule from now.
    next_frame_ += period;
    if (next_frame_ < now - period) next_frame_ = now;  // fell behind: do not try to catch up
    if (next_frame_ > now) std::this_thread::sleep_for(std::chrono::duration<double>(next_frame_ - now));
}

bool write_png(const std::string& path, int width, int height, const uint8_t* rgb) {
    if (width <= 0 || height <= 0 || !rgb) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // Cairo returns a surface object even on failure, so the status is what must be tested, and
    // the object still has to be destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y) {
        // Source rows run bottom to top and are packed at width * 3 bytes without padding. With a
        // height of 4, output row 0 reads source row 3. Widening to size_t first keeps large
        // images from overflowing int.
        const uint8_t* src = rgb + size_t(height - 1 - y) * size_t(width) * 3;
        // Cairo chooses the stride, so rows are stepped by it and not by width * 4.
        auto* dst = reinterpret_cast<uint32_t*>(data + std::ptrdiff_t(y) * stride);
        // Each RGB24 pixel is one native 32-bit word with red in bits 16 to 23. The bytes 0x10,
        // 0x20, 0x30 become 0xff102030.
        for (int x = 0; x < width; ++x)
            dst[x] = 0xff000000u | (uint32_t(src[x * 3]) << 16) | (uint32_t(src[x * 3 + 1]) << 8) | src[x * 3 + 2];
    }
    // Tells cairo that the pixels were changed behind its back, as it requires after direct
    // writes.
    cairo_surface_mark_dirty(s);
    bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

}  // namespace engine
