/*
 * Flies the tutorial's knife until it sticks, times out or meets a range wall. Like the practice
 * knife it runs separate routines for flight, camera and timeout, but it never bounces and its
 * first contact is final. Sticking ends all three, detaches the camera where it stands and leaves
 * closingroutine to close the view later. A knife that hits nothing goes through remove(), which
 * closes the view at once.
 */
#include "tutorial/tutorialknife.h"

#include "duel/colliderwall.h"
#include "duel/knife.h"
#include "duel/targetsign.h"
#include "physics/collider.h"
#include "physics/rigid_body.h"
#include "render/components.h"
#include "support/soundmanager.h"
#include "tutorial/tutorial.h"
#include "tutorial/tutorialcontrol.h"

namespace torvane {

namespace {

// Null without a tutorial or its control; the knife then flies as usual but its camera is never
// shown.
tutorialcontrol* control() {
    auto* t = tutorial::ins();
    return t ? t->tutorialcontrol : nullptr;
}

void playhere(engine::vec3 at, int id) {
    if (auto* s = soundmanager::ins()) s->playoffline(at, id);
}

}  // namespace

void tutorialknife::start() {
    playhere(obj().position(), 2);
    rigid = obj().get<engine::rigid_body>();
    if (!rigid) rigid = obj().add<engine::rigid_body>();
    collider_ = obj().get<engine::collider>();
    // The flight needs a moving body and an enabled collider, whatever the template set; sticking
    // reverses both.
    rigid->set_kinematic(false);
    if (collider_) collider_->set_enabled(true);
    start_routine("moveknife", moveknife());
    start_routine("camerafollowknife", camerafollowknife());
    start_routine("flighttimeout", flighttimeout());
}

// No wind in the tutorial: the lesson is about aim.
engine::routine tutorialknife::moveknife() {
    flightmodel::launch(*this, obj());
    for (;;) {
        co_await engine::next_fixed_step();
        flightmodel::step(*this, *rigid, 0.f);
    }
}

void tutorialknife::placecamera() {
    if (!followingcamera) return;
    engine::object& cam = followingcamera->obj();
    engine::vec3 k = obj().position();
    cam.set_position(k - 5.f * direction + engine::vec3{0, 0.5f, 0});
    if (glm::length(k - cam.position()) > 1e-5f) cam.look_at(k);
}

engine::routine tutorialknife::camerafollowknife() {
    // look_rotation needs a direction with some length, so a zero one leaves the rotation alone.
    if (glm::length(direction) > 0) obj().set_rotation(engine::look_rotation(direction));
    if (followingcamera) {
        engine::object& cam = followingcamera->obj();
        engine::vec3 flatknife = obj().position(), flatcam = cam.position();
        flatknife.y = flatcam.y = 0;
        // Skipped when the camera is straight above or below the knife, where no heading exists.
        if (glm::length(flatknife - flatcam) > 1e-5f)
            cam.set_rotation(engine::look_rotation(flatknife - flatcam));
        cam.set_position(obj().position() - 5.f * direction + engine::vec3{0, 0.5f, 0});
    }
    co_await engine::next_frame();
    if (auto* c = control(); c && followingcamera) c->openknifecamera(followingcamera);
    for (;;) {
        placecamera();
        co_await engine::next_frame();
    }
}

void tutorialknife::on_collision_enter(const engine::contact& c) {
    // The first stick is final: a second contact in the same step, or a knife thrown into this
    // one later, changes nothing.
    if (stuck_ || !c.other) return;
    collided(c);
}

void tutorialknife::collided(const engine::contact& hit) {
    // Set before anything else, so a contact or trigger that arrives while this runs is already
    // ignored.
    stuck_ = true;
    engine::object& target = hit.other->obj();
    if (auto* s = target.get<targetsign>()) {
        s->hit();
        playhere(obj().position(), 20);
    } else {
        playhere(obj().position(), 1);
    }
    if (trontrail) trontrail->set_enabled(false);
    start_routine("closingroutine", closingroutine());
    stop_routine("moveknife");
    stop_routine("flighttimeout");
    // Must come before the move onto the contact point, which would leave nothing to look at.
    if (glm::length(hit.point - obj().position()) > 1e-5f) obj().look_at(hit.point, {0, 1, 0});
    obj().set_position(hit.point);
    // As a child of what it hit, the knife moves along with it, for instance with a falling sign.
    obj().set_parent(&target, true);
    if (rigid) rigid->set_kinematic(true);
    if (collider_) collider_->set_enabled(false);
    // The routine stops before the last placement, which then holds. Detached, the camera stays
    // there and does not swing with the object that was hit.
    stop_routine("camerafollowknife");
    placecamera();
    if (followingcamera) followingcamera->obj().set_parent(nullptr, true);
}

engine::routine tutorialknife::closingroutine() {
    // A reference instead of the bare pointer, as the camera may be gone when the wait ends.
    engine::ref<engine::camera> cam(followingcamera);
    co_await engine::wait(2);
    // The wait is 2 seconds and the throw's cooldown 1, so a newer knife may own the view by now;
    // the control then leaves it open. Closing comes before the destruction, while the camera can
    // still be compared.
    if (auto* c = control()) c->closeknifecamera(cam.get());
    if (auto* camera = cam.get()) engine::destroy(&camera->obj());
    followingcamera = nullptr;
}

// A knife that met nothing: gone after the match knife's flight time, or once it left the range.
engine::routine tutorialknife::flighttimeout() {
    co_await engine::wait(knife::flightlimit);
    remove();
}

void tutorialknife::on_trigger_enter(engine::collider& other) {
    // A stuck knife stays even if what it hangs on carries it into a wall.
    if (!stuck_ && other.obj().get<colliderwall>()) remove();
}

void tutorialknife::remove() {
    // Timeout and wall can both get here; only the first call acts.
    if (obj().destroyed()) return;
    stop_routine("moveknife");
    stop_routine("camerafollowknife");
    // Must happen before the knife is destroyed, because this class has no on_destroy to do it.
    if (auto* c = control(); c && followingcamera) c->closeknifecamera(followingcamera);
    engine::destroy(&obj());
}

}  // namespace torvane
