/*
 * Keeps the HUD as plain state (images, texts, health rows, hit hint) and copies it to the bound
 * widgets in late_update. Game code and tweens change only the state; present is the one place
 * that writes it to the widgets, so a value set on a bound widget directly is overwritten. Health
 * changes enter through updatehealth, which starts the hit effects, and a step's cool-down runs
 * here as a routine that holds the manager's `timing` lock. The tweens write into this object's
 * members, so on_destroy must stop them.
 */
#include "duel/uimanager.h"

#include <algorithm>
#include <cmath>

#include "data/register_.h"
#include "duel/health.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "engine/tween.h"
#include "presentation/hitfeedback.h"
#include "render/components.h"
#include "support/log.h"
#include "ui/elements.h"

namespace torvane {

// Takes the health left, rounded up, and fades the circle with that index: a fall from 3 to 2
// fades circle 2. Returns true only when an effect starts; a circle that is no longer white is
// left alone, so a repeated value does not replay the hit.
bool uimanager::healthui::update(int value) {
    if (value > 2 || value < 0) return false;  // rows exist for values 0..2; below 0 every circle is gone
    hudimage& circle = healthcircles[static_cast<size_t>(value)];
    if (!circle.white()) return false;
    engine::tweens::value(&circle, circle.color.a, 0.f, 0.5f, [&circle](float a) { circle.color.a = a; });
    engine::tweens::value(&circle.size, engine::vec3(circle.size, 0), engine::vec3(50, 50, 0), 0.25f,
                          [&circle](engine::vec3 s) {
                              circle.size = {s.x, s.y};
                          });
    if (playerrow) {
        bloodhit.active = true;
        bloodhit.color = {1, 1, 1, 1};
        engine::tweens::value(&bloodhit, 1.f, 0.f, 1.f, [this](float a) {
            bloodhit.color.a = a;
        }).on_complete([this] {
            // Full colour is restored once the image is hidden, so the faded alpha does not stay
            // behind in the state.
            bloodhit.active = false;
            bloodhit.color = {1, 1, 1, 1};
        });
    } else {
        hitcanvas = true;
        // The row's `hit` routine: the canvas shows, then fades out after half a second.
        engine::tweens::value(&hitcanvasgroup, 1.f, 0.f, 1.f, [this](float a) { hitcanvasgroup = a; })
            .set_delay(0.5f)
            .on_complete([this] {
                hitcanvas = false;
                hitcanvasgroup = 1;
            });
    }
    return true;
}

void uimanager::healthui::fill() {
    for (auto& c : healthcircles) c.color = {1, 1, 1, 1};
}

void uimanager::awake() {
    claim_singleton<uimanager>();
    movementimages = {&movefills[0], &movefills[1]};
    healthuis[0].playerrow = true;
    healthuis[1].playerrow = false;
}

void uimanager::start() {
    auto* reg = register_::ins();
    if (reg) {
        opponentname.text = reg->opponentname;
        // The cool-down is the inverse of the walking speed: a movetime of 10 gives 60 / 10 = 6
        // seconds, 20 gives 3.
        if (auto* k = reg->currentknifedata(); k && k->movetime > 0) movetimerdefault_ = 60.f / k->movetime;
    }
}

// Each tween is stopped by the address it was started with, which is why a circle and its size
// need separate calls.
void uimanager::on_destroy() {
    for (auto& row : healthuis) {
        for (auto& c : row.healthcircles) {
            engine::tweens::stop(&c);
            engine::tweens::stop(&c.size);
        }
        engine::tweens::stop(&row.bloodhit);
        engine::tweens::stop(&row.hitcanvasgroup);
    }
    engine::tweens::stop(&hithint);
    engine::tweens::stop(&timertext);
}

void uimanager::bind(hudimage& state, engine::ui::graphic* widget, bool withsize) {
    if (!widget) return;
    // The widget's colour at this moment is kept as its tint, and present multiplies the state's
    // colour by it, so a white state shows the widget as it was laid out. With `withsize` the
    // state also takes over the widget's size, or the first present would force the state's own
    // size on it.
    imagebindings_.push_back({&state, widget, widget->color, withsize});
    if (withsize)
        if (auto* r = widget->rect()) state.size = r->size();
}

void uimanager::bind(hudtext& state, engine::ui::text* widget) {
    if (!widget) return;
    textbindings_.push_back({&state, widget, widget->color});
}

void uimanager::bindhitcanvas(engine::object* canvas, engine::ui::canvas_group* group) {
    hitcanvasview_ = canvas;
    hitgroupview_ = group;
}

void uimanager::bindhithint(engine::object* pivot) { hithintview_ = pivot; }

void uimanager::present() {
    for (auto& b : imagebindings_) {
        auto* w = b.widget.get();
        if (!w) continue;
        const hudimage& s = *b.state;
        if (w->obj().active_self() != s.active) w->obj().set_active(s.active);
        w->color = b.tint * s.color;
        if (auto* img = dynamic_cast<engine::ui::image*>(w)) {
            // An empty name keeps the sprite the widget already has.
            if (!s.sprite.empty()) img->sprite = s.sprite;
            img->fill_amount = s.fillamount;
        }
        if (b.withsize)
            if (auto* r = w->rect()) r->set_size(s.size);
    }
    for (auto& b : textbindings_) {
        auto* w = b.widget.get();
        if (!w) continue;
        const hudtext& s = *b.state;
        if (w->obj().active_self() != s.active) w->obj().set_active(s.active);
        w->color = b.tint * s.color;
        if (w->value != s.text) w->value = s.text;
    }
    const healthui& enemy = healthuis[1];
    if (auto* c = hitcanvasview_.get(); c && c->active_self() != enemy.hitcanvas) c->set_active(enemy.hitcanvas);
    if (auto* g = hitgroupview_.get()) g->alpha = enemy.hitcanvasgroup;
    if (auto* p = hithintview_.get()) {
        if (p->active_self() != hithint.active) p->set_active(hithint.active);
        // The canvas's z rotation turns counter-clockwise; the hint's angle runs clockwise.
        p->set_local_euler_angles({0, 0, -hithintangle});
    }
}

void uimanager::late_update() {
    present();
}

void uimanager::openknifecamera(engine::behaviour* camera) {
    if (auto* cur = currentcam_.get()) cur->set_enabled(false);
    currentcam_ = camera;
    // Without a target texture the camera would draw over the whole screen: leave it as it is.
    if (auto* c = dynamic_cast<engine::camera*>(camera); c && knifecamrender) c->target_texture = knifecamrender;
    if (onknifecamera) onknifecamera(camera);
    if (camera) camera->set_enabled(true);
    camimage.active = true;
}

void uimanager::closeknifecamera(engine::behaviour* camera) {
    // Only the camera shown last may hide the picture: if a second knife has taken over, the close
    // of the first one changes nothing.
    if (camera && camera == currentcam_.get()) camimage.active = false;
}

void uimanager::disableknifecamera() {
    if (auto* cur = currentcam_.get()) cur->set_enabled(false);
    camimage.active = false;
}

void uimanager::updatehealth() {
    auto* m = manager::ins();
    if (!m || m->playerid < 0) return;
    // Rounding up keeps a circle until its whole point is gone: 1.5 still counts as 2. A duellist
    // without a health component counts as 3, which update ignores.
    auto rounded = [](player* p) {
        auto* h = p ? p->obj().get<health>() : nullptr;
        return h ? static_cast<int>(std::ceil(h->healthvalue)) : 3;
    };
    if (healthuis[0].update(rounded(m->currentplayer())) && m->otherplayer())
        pointhithint(m->otherplayer()->obj().position());
    healthuis[1].update(rounded(m->otherplayer()));
}

void uimanager::pointhithint(engine::vec3 thrower) {
    player* me = manager::ins() ? manager::ins()->currentplayer() : nullptr;
    if (!me) return;
    engine::object& eye = me->lookCamera ? *me->lookCamera : me->obj();
    // Worked out once, from the view at the moment of the hit; the hint does not follow later
    // turns while it fades.
    hithintangle = hitfeedback::hintangle(eye.position(), eye.forward(), thrower);
    hithint.active = true;
    hithint.color = {1, 1, 1, 1};
    engine::tweens::value(&hithint, 1.f, 0.f, 1.2f, [this](float a) { hithint.color.a = a; }).on_complete([this] {
        hithint.active = false;
        hithint.color = {1, 1, 1, 1};
    });
}

void uimanager::takecommand(const std::string& command) {
    if (auto* m = manager::ins(); m && m->currentplayer()) m->currentplayer()->command(command);
}

void uimanager::zeromovetimerfillroutine() {
    movetimer_ = 0;
    for (auto* img : movementimages) img->fillamount = 0;
}

engine::routine uimanager::movetimerfillroutine() {
    // While this is set anylock is true, so move refuses steps until the bar is full.
    if (auto* m = manager::ins()) m->timing = true;
    while (movetimer_ < movetimerdefault_) {
        // The fixed step itself, not game time: slow motion must not slow the cool-down.
        movetimer_ += engine::game::fixed_delta;
        // The last step can overshoot the full time, so the fill is capped at 1.
        for (auto* img : movementimages) img->fillamount = std::min(1.f, movetimer_ / movetimerdefault_);
        co_await engine::next_fixed_step();
    }
    if (auto* m = manager::ins()) m->timing = false;
}

void uimanager::startmovetimerfill() {
    // A fill still running must end first, or two routines would add to the same counter and the
    // cool-down would pass too fast. The counter is not reset here: without
    // zeromovetimerfillroutine before it, the new fill goes on from the old time.
    stop_routine("movetimerfillroutine");
    start_routine("movetimerfillroutine", movetimerfillroutine());
}

}  // namespace torvane
