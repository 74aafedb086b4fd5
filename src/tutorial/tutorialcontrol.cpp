#include "tutorial/tutorialcontrol.h"

#include <cmath>

#include "engine/tween.h"
#include "render/components.h"
#include "support/soundmanager.h"
#include "tutorial/testcontrol.h"
#include "tutorial/tutorial.h"
#include "ui/elements.h"
#include "ui/events.h"

namespace torvane {

namespace {

bool phone(engine::game& g) {
    auto p = g.device().platform;
    return p == engine::platform::android || p == engine::platform::ios;
}

// A desktop mouse axis reads about a tenth of a unit per pixel; the look turns by the drag rate.
constexpr float mouseaxisperpixel = 0.1f;

}  // namespace

void tutorialcontrol::start() {
    if (player) player->set_position(places[static_cast<size_t>(std::clamp(place, 0, 2))]);
}

void tutorialcontrol::on_destroy() {
    for (auto* b : movebuttons)
        if (b) engine::tweens::stop(b);
    if (shootbutton) engine::tweens::stop(shootbutton);
}

void tutorialcontrol::playsound(int id) {
    if (auto* s = soundmanager::ins()) s->playoffline(player ? player->position() : obj().position(), id);
}

// Drags look around on phones and when the mouse acts as a finger; elsewhere the mouse itself does,
// so that a drag never turns the view twice.
bool tutorialcontrol::touchlook() const {
    engine::game& g = owner_game();
    return phone(g) || g.input().mouse_as_touch;
}

bool tutorialcontrol::lookopen() const {
    if (!canturn || !player) return false;
    auto* t = tutorial::ins();
    if (!t) return true;
    if (t->ended() || t->leavepanelopen()) return false;
    return !t->movearea ||
           (t->movearea->active_in_hierarchy() && engine::ui::groups_interactable(*t->movearea));
}

void tutorialcontrol::turn(float pitchchange, float yawchange) {
    if (!player || !std::isfinite(pitchchange) || !std::isfinite(yawchange)) return;
    engine::vec3 e = player->euler_angles();
    float pitch = testcontrol::ClampAngle(e.x + pitchchange, pitchup, pitchdown);
    engine::quat q = engine::euler(pitch, e.y + yawchange, 0);
    if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return;
    player->set_rotation(q);
    turned_ += std::fabs(pitchchange) + std::fabs(yawchange);
    if (turned_ >= looklessondegrees && onlooked) onlooked();
}

void tutorialcontrol::rotate(const engine::ui::pointer_event& e) {
    if (!touchlook() || !lookopen()) return;
    turn(-e.delta.y * dragdegrees, e.delta.x * dragdegrees);
}

void tutorialcontrol::update() {
    auto& in = owner_game().input();
    if (!touchlook() && lookopen() && (in.mouse_x() != 0 || in.mouse_y() != 0)) {
        float k = dragdegrees / mouseaxisperpixel;
        turn(-in.mouse_y() * k, in.mouse_x() * k);
    }
    auto* t = tutorial::ins();
    auto open = [](engine::ui::canvas_group* g) {
        return !g || (g->obj().active_in_hierarchy() && g->interactable && g->alpha > 0);
    };
    if (t && (t->ended() || t->leavepanelopen())) return;
    if (!t || open(t->movebutton)) {
        if (in.get_key_down(engine::key::a))
            move(-1);
        else if (in.get_key_down(engine::key::d))
            move(1);
    }
    if ((!t || open(t->shootcanvas)) && in.get_key_down(engine::key::space)) shoot();
}

void tutorialcontrol::move(int value) {
    if (!canmove || (value != -1 && value != 1)) return;
    int to = place + value;
    if (to < 0 || to > 2) return;
    start_routine("moveroutine", moveroutine(value));
}

engine::routine tutorialcontrol::moveroutine(int value) {
    playsound(12);
    canmove = false;
    canturn = false;
    for (auto* b : movebuttons) {
        if (!b) continue;
        b->fill_amount = 0;
        engine::ui::fill(b, 1, moveseconds).set_ease(engine::ease::linear);
    }
    place += value;
    if (player) {
        co_await engine::wait_tween(engine::tweens::rotate_local_shortest(
                                        player, engine::euler(0, static_cast<float>(value) * 90, 0), 0.2f)
                                        .set_ease(engine::ease::in_out_sine));
        co_await engine::wait_tween(engine::tweens::move(player, places[static_cast<size_t>(place)], 0.6f)
                                        .set_ease(engine::ease::in_out_sine));
        co_await engine::wait_tween(engine::tweens::rotate_local_shortest(player, engine::euler(0, 0, 0), 0.2f)
                                        .set_ease(engine::ease::in_out_sine));
    }
    canmove = true;
    canturn = true;
    if (onmoved) onmoved();
}

void tutorialcontrol::shoot() {
    if (!canshoot) return;
    if (knife && player) {
        knife(owner_game(), player->position(), player->rotation());
        ++thrown_;
    }
    start_routine("shootroutine", shootroutine());
    if (onshot) onshot();
}

engine::routine tutorialcontrol::shootroutine() {
    canshoot = false;
    if (shootbutton) {
        shootbutton->fill_amount = 0;
        engine::ui::fill(shootbutton, 1, shootseconds).set_ease(engine::ease::linear);
    }
    co_await engine::wait(shootseconds);
    canshoot = true;
}

engine::camera* tutorialcontrol::currentcam() const { return currentcam_.get(); }

void tutorialcontrol::openknifecamera(engine::camera* cam) {
    // The camera shown last may be gone already: its knife's closing routine destroyed it.
    if (auto* last = currentcam_.get(); last && last != cam) last->set_enabled(false);
    currentcam_ = cam;
    if (!cam) return;
    cam->target_texture = knifecamrender;
    cam->set_enabled(true);
    if (camimage) camimage->obj().set_active(true);
}

void tutorialcontrol::closeknifecamera(engine::camera* cam) {
    if (cam && cam == currentcam_.get() && camimage) camimage->obj().set_active(false);
}

}  // namespace torvane
