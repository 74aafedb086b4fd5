/*
 * Turns player input into looking, stepping and throwing, and switches the knife view between
 * cameras. update reads the desktop mouse, keys and pad, while drags come in through rotate; both
 * ways of looking end in turn, which holds the pitch range. move and shoot each start a coroutine
 * that closes a flag (canmove, canshoot) and opens it again at its end; a move closes canturn too.
 * The tutorial singleton, where there is one, decides through its panels whether update takes
 * input, and progress is reported through onlooked, onmoved and onshot.
 */
#include "tutorial/tutorialcontrol.h"

#include <cmath>

#include "data/keys.h"
#include "engine/tween.h"
#include "render/components.h"
#include "support/soundmanager.h"
#include "tutorial/playeractions.h"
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

}  // namespace

void tutorialcontrol::start() {
    // The clamp keeps the index inside the three places; place itself is not changed.
    if (player) player->set_position(places[static_cast<size_t>(std::clamp(place, 0, 2))]);
}

void tutorialcontrol::on_destroy() {
    mouse.release(owner_game());
    // The fill tweens run on these buttons and may still be under way when the control goes.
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

// The scene takes input: the lessons run and neither the victory panel nor the back key's
// question is up.
bool tutorialcontrol::cursorlive() const {
    if (!player) return false;
    auto* t = tutorial::ins();
    if (!t) return true;
    if (t->ended() || t->leavepanelopen()) return false;
    return !t->movearea ||
           (t->movearea->active_in_hierarchy() && engine::ui::groups_interactable(*t->movearea));
}

bool tutorialcontrol::lookopen() const {
    // A move in progress closes the look only: cursorlive does not ask canturn, so the desktop
    // cursor stays held through it.
    return canturn && cursorlive();
}

void tutorialcontrol::turn(float pitchchange, float yawchange) {
    if (!player || !std::isfinite(pitchchange) || !std::isfinite(yawchange)) return;
    engine::vec3 e = player->euler_angles();
    // ClampAngle reads the sum as a signed angle: 350 with a change of -5 is 345, so -15 and
    // within range, while 10 with a change of 15 is 25 and stops at 20.
    float pitch = testcontrol::ClampAngle(e.x + pitchchange, pitchup, pitchdown);
    engine::quat q = engine::euler(pitch, e.y + yawchange, 0);
    // ClampAngle makes 0 of a pitch that is not finite, but the yaw goes in unchecked, so the
    // finished rotation is tested before the player gets it.
    if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return;
    player->set_rotation(q);
    // The change asked for is counted, even the part the pitch limit swallowed, and both axes add
    // up: 20 of yaw and 10 of pitch reach the default 30. After that each further accepted turn
    // raises onlooked again, so its receiver must bear repeats.
    turned_ += std::fabs(pitchchange) + std::fabs(yawchange);
    if (turned_ >= looklessondegrees && onlooked) onlooked();
}

void tutorialcontrol::rotate(const engine::ui::pointer_event& e) {
    if (!touchlook() || !lookopen()) return;
    // Negative pitch looks up, hence the sign on y; at 0.25 degrees per pixel a drag of 40 pixels
    // turns 10 degrees.
    turn(-e.delta.y * dragdegrees, e.delta.x * dragdegrees);
}

void tutorialcontrol::update() {
    engine::game& g = owner_game();
    auto& in = g.input();
    auto* t = tutorial::ins();
    // The move area catches drags only while drags look around: on the desktop a click on the
    // view takes the cursor back.
    if (t && t->movearea)
        if (auto* area = t->movearea->get<engine::ui::image>()) area->raycast_target = touchlook();
    bool live = cursorlive();
    // Called before the return below, so that the mouselook also hears when the controls are
    // closed and the cursor is needed for a panel.
    engine::vec2 look = touchlook() ? engine::vec2{0, 0} : mouse.look(g, live);
    if (!live) return;
    if (look != engine::vec2{0, 0} && canturn) {
        // The duel's aim factor, so the look feels the same here as in a match.
        float factor = 0.9f * (keys::sensitivity.get(g.store()) / 5.f + 1.f);
        // A stored sensitivity of 0 gives 0.9 degrees per pixel, one of 5 gives 1.8.
        turn(look.x * factor, look.y * factor);
    }
    auto open = [](engine::ui::canvas_group* grp) {
        // A group that is not set does not block its action; one that is set must at least have
        // begun its fade-in.
        return !grp || (grp->obj().active_in_hierarchy() && grp->interactable && grp->alpha > 0);
    };
    if (!t || open(t->movebutton)) {
        if (int step = playeractions::stepdown(in)) move(step);
    }
    if ((!t || open(t->shootcanvas)) && (playeractions::throwdown(in) || mouse.clicked())) {
        shoot();
        if (t) t->stopattackglow();
    }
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
        // The player turns 90 degrees towards the step, travels, and turns back to straight ahead,
        // so the earlier look is lost. 0.2 + 0.6 + 0.2 seconds make up the 1 of moveseconds that
        // fills the buttons; change them together. canturn is false meanwhile because turn would
        // write the same rotation as these tweens.
        co_await engine::wait_tween(engine::tweens::rotate_local_shortest(
                                        player, engine::euler(0, static_cast<float>(value) * 90, 0), 0.2f)
                                        .set_ease(engine::ease::in_out_sine));
        co_await engine::wait_tween(engine::tweens::move(player, places[static_cast<size_t>(place)], 0.6f)
                                        .set_ease(engine::ease::in_out_sine));
        co_await engine::wait_tween(
            engine::tweens::rotate_local_shortest(player, engine::euler(0, 0, 0), 0.2f)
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
    // Raised even when no template or player is set; only thrown_ depends on them.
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

engine::camera* tutorialcontrol::currentcam() const {
    return currentcam_.get();
}

void tutorialcontrol::openknifecamera(engine::camera* cam) {
    // The camera shown last may be gone already: its knife's closing routine destroyed it.
    if (auto* last = currentcam_.get(); last && last != cam) last->set_enabled(false);
    // Taken over even when null, which forgets the old camera but leaves the image as it is.
    currentcam_ = cam;
    if (!cam) return;
    cam->target_texture = knifecamrender;
    cam->set_enabled(true);
    if (camimage) camimage->obj().set_active(true);
}

void tutorialcontrol::closeknifecamera(engine::camera* cam) {
    // If a second knife was thrown while the first still had its camera, the second's is current,
    // and closing the first must not hide the view.
    if (cam && cam == currentcam_.get() && camimage) camimage->obj().set_active(false);
}

}  // namespace torvane
