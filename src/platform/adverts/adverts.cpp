/*
 * Plays a home-made "video" in place of a real rewarded advert and reports once how it ended.
 * Showing one builds a full-screen overlay from code and puts a component on it that counts the
 * time; the close button, the back action or the clock then ends it. The service and that
 * component share one state object, whose flag for being over decides both whether the result was
 * already given and whether another video may start. Initialising has to come first, since nothing
 * is ready before it, and each ending starts a new loading wait.
 */
#include "adverts/adverts.h"

#include <cmath>
#include <string>

#include "ui/controls.h"
#include "ui/elements.h"

namespace engine {

namespace ui = engine::ui;

// One video on the screen; shared by the service and the overlay's component, so whichever goes
// first leaves the other something valid to look at.
struct standin_adverts::showing {
    std::function<void(advert_result)> done;
    engine::ref<object> overlay;
    bool over = false;
    std::function<void()> ended;  // the service's note that the next video may load
};

namespace {

constexpr vec4 ink{0.98f, 0.93f, 0.82f, 1}, gold{0.96f, 0.74f, 0.25f, 1};

// Both anchors sit on one point of the parent, so `at` is an offset from that point: anchor {1, 1}
// with {-90, -80} places the close button in from the top right corner.
ui::rect_transform* rect(game& g, const char* name, object* parent, vec2 anchor, vec2 at, vec2 size) {
    auto* r = g.create(name, parent)->add<ui::rect_transform>();
    r->anchor_min = r->anchor_max = anchor;
    r->anchored_position = at;
    r->size_delta = size;
    return r;
}

ui::text* words(ui::rect_transform* r, const std::string& s, float size, vec4 colour) {
    auto* t = r->obj().add<ui::text>();
    t->value = s;
    t->font_size = size;
    t->alignment = ui::text_anchor::middle_center;
    t->color = colour;
    t->bold = true;
    return t;
}

ui::image* picture(ui::rect_transform* r, const char* sprite, vec4 colour = {1, 1, 1, 1}) {
    auto* i = r->obj().add<ui::image>();
    i->sprite = engine::sprite{sprite};
    i->color = colour;
    return i;
}

// Plays the video: the countdown, a little motion, the close button; ends the showing.
class standin_view : public behaviour {
  public:
    std::shared_ptr<standin_adverts::showing> state;
    standin_behaviour behaviour_ = standin_behaviour::watch;
    double length = 6;
    ui::text* countdown = nullptr;
    object* spinner = nullptr;
    object* sweep = nullptr;
    object* flyer = nullptr;

    void update() override {
        elapsed_ += delta_time();
        const double left = std::max(0.0, length - elapsed_);
        // Rounded up, so the number reaches 0 only when the time is used up: with a length of 6,
        // 0.5 s in leaves 5.5 and shows 6.
        if (countdown) countdown->set("REWARD IN " + std::to_string(static_cast<int>(std::ceil(left))));
        if (spinner) spinner->set_local_euler_angles({0, 0, static_cast<float>(-elapsed_ * 140)});
        if (sweep) {
            auto* r = sweep->get<ui::rect_transform>();
            // Runs from -1300 to 1300 and wraps to the left: at 1 s it stands at 900 - 1300 =
            // -400, and a crossing takes about 2.9 s.
            if (r) r->anchored_position.x = static_cast<float>(std::fmod(elapsed_ * 900, 2600) - 1300);
        }
        if (flyer) {
            auto* r = flyer->get<ui::rect_transform>();
            if (r) r->anchored_position.x = static_cast<float>(std::fmod(elapsed_ * 1100, 2600) - 1300);
        }
        // The back action (its bound keys, or a pad's B or Back) closes a video as the close button does.
        if (owner_game().input().action_down(action::back))
            end(advert_result::skipped);
        else if (behaviour_ == standin_behaviour::skip && elapsed_ >= length / 2)
            end(advert_result::skipped);
        else if (elapsed_ >= length)
            end(advert_result::finished);
    }

    void end(advert_result r) {
        // A click and the clock can both ask for the end; the first sets the flag and later calls
        // do nothing, so the result is given once.
        if (!state || state->over) return;
        state->over = true;
        if (state->ended) state->ended();
        // The callback moves into a local before the object is destroyed, so the last step needs
        // nothing of this component. It runs last because it may turn to the service again, which
        // by then sees the showing as over and the next loading wait as begun.
        auto done = std::move(state->done);
        destroy(&obj());
        if (done) done(r);
    }

  private:
    double elapsed_ = 0;
};

}  // namespace

// The match is exact, case included; on an unknown word `out` keeps its former value.
bool parse_standin_behaviour(const std::string& text, standin_behaviour& out) {
    if (text == "watch")
        out = standin_behaviour::watch;
    else if (text == "skip")
        out = standin_behaviour::skip;
    else if (text == "fail")
        out = standin_behaviour::fail;
    else if (text == "never")
        out = standin_behaviour::never;
    else
        return false;
    return true;
}

advert_service& advert_service::of(game& g) {
    if (auto* s = g.service<advert_service>()) return *s;
    return *g.set_service<advert_service>(std::make_unique<standin_adverts>(g, standin_config{}));
}

standin_adverts::standin_adverts(game& g, standin_config config) : g_(g), config_(config) {}

standin_adverts::~standin_adverts() {
    // The overlay survives scene loads and may outlive the service; `ended` holds a pointer to the
    // service, so it is cleared here while the showing itself can still run out.
    if (current_) current_->ended = nullptr;
}

void standin_adverts::initialize(const std::string& gameid, bool) {
    gameid_ = gameid;
    initialized_ = true;
    loaded_at_ = g_.time() + config_.ready_after;
}

bool standin_adverts::is_ready(const std::string&) const {
    // The placement plays no part. Initialised at time 10 with a wait of 1.5, a video is ready
    // from 11.5. The fail behaviour still counts as ready here and fails only when shown.
    return initialized_ && config_.behaviour != standin_behaviour::never && !(current_ && !current_->over) &&
           g_.time() >= loaded_at_;
}

object* standin_adverts::overlay() const {
    return current_ && !current_->over ? current_->overlay.get() : nullptr;
}

void standin_adverts::show(const std::string& placement, std::function<void(advert_result)> done) {
    // A call while another video is up lands here too, as nothing is ready then; the running one
    // is left alone.
    if (!is_ready(placement) || config_.behaviour == standin_behaviour::fail) {
        // As a network answers: later, on the game's thread.
        g_.call_after_frame([done = std::move(done)] {
            if (done) done(advert_result::failed);
        });
        return;
    }
    auto state = std::make_shared<showing>();
    state->done = std::move(done);
    // Evaluated when the video ends, not when it starts: closed at time 20 with a wait of 1.5, the
    // next is ready at 21.5.
    state->ended = [this] { loaded_at_ = g_.time() + config_.ready_after; };
    current_ = state;

    game::scope s(g_);
    object* root = g_.create("advertstandin");
    // A scene load during the video would otherwise take the overlay away, and the waiting
    // callback would never get its result.
    root->dont_destroy_on_load();
    root->add<ui::rect_transform>();
    root->add<ui::canvas>()->sort_order = 1000;
    root->add<ui::canvas_group>();  // takes every press: the game behind waits
    state->overlay = engine::ref<object>(root);

    auto* back = g_.create("advertbackground", root)->add<ui::rect_transform>();
    back->stretch();
    picture(back, "ui/advertscreen");
    // The "video": a light sweeping over a turning emblem and a line of sales talk.
    auto* sweep = rect(g_, "advertsweep", root, {0.5f, 0.5f}, {-1300, 0}, {420, 1400});
    // The moving decorations let presses through, so none of them can block the close button when
    // passing over it.
    picture(sweep, "ui/advertband", {1, 1, 1, 0.35f})->raycast_target = false;
    sweep->obj().set_local_euler_angles({0, 0, 18});
    auto* spin = rect(g_, "advertemblem", root, {0.5f, 0.5f}, {0, 110}, {360, 360});
    picture(spin, "menu/vsburst", gold)->raycast_target = false;
    auto* coin = rect(g_, "advertcoin", root, {0.5f, 0.5f}, {0, 110}, {180, 180});
    picture(coin, "ui/coin")->raycast_target = false;
    auto* fly = rect(g_, "advertknife", root, {0.5f, 0.5f}, {-1300, 330}, {420, 110});
    picture(fly, "knives/bayonet1")->raycast_target = false;
    words(rect(g_, "adverttitle", root, {0.5f, 0.5f}, {0, -160}, {1500, 110}), "SHARPEN YOUR AIM", 86, ink);
    words(rect(g_, "advertline", root, {0.5f, 0.5f}, {0, -260}, {1500, 70}),
          "A sponsored video. Watch it to the end for your reward.", 40, ink);
    words(rect(g_, "advertlabel", root, {0, 1}, {170, -60}, {300, 60}), "ADVERT", 40, gold);
    auto* count = words(rect(g_, "advertcountdown", root, {0.5f, 0}, {0, 90}, {900, 80}), "", 52, gold);

    auto* close = rect(g_, "advertclose", root, {1, 1}, {-90, -80}, {110, 110});
    picture(close, "menu/buttonred");
    auto* b = close->obj().add<ui::button>();
    b->normal_sprite = engine::sprite{"menu/buttonred"};
    b->pressed_sprite = engine::sprite{"menu/buttonredpressed"};
    words(rect(g_, "advertclosex", &close->obj(), {0.5f, 0.5f}, {0, 6}, {110, 110}), "X", 56, ink);

    auto* view = root->add<standin_view>();
    view->state = state;
    view->behaviour_ = config_.behaviour;
    view->length = config_.length;
    view->countdown = count;
    view->spinner = &spin->obj();
    view->sweep = &sweep->obj();
    view->flyer = &fly->obj();
    view->update();
    // The raw pointer holds because button and component belong to the same overlay and go
    // together.
    b->on_click.add([view] { view->end(advert_result::skipped); });
}

}  // namespace engine
