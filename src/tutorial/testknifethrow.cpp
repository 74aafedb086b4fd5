#include "tutorial/testknifethrow.h"

#include "duel/colliderwall.h"
#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/uimanager.h"
#include "physics/collider.h"
#include "physics/rigid_body.h"
#include "render/components.h"

namespace torvane {

namespace {

// The match wind; a range without a match manager has none.
float matchwind() {
    auto* m = manager::ins();
    return m ? m->windstrength() : 0.f;
}

}  // namespace

void testknifethrow::start() {
    rigid = obj().get<engine::rigid_body>();
    if (!rigid) rigid = obj().add<engine::rigid_body>();
    wind_ = matchwind();
    // The camera's first placement comes before the launch and so sees no motion yet.
    start_routine("camerafollowknife", camerafollowknife());
    start_routine("moveknife", moveknife());
    start_routine("flighttimeout", flighttimeout());
}

engine::routine testknifethrow::moveknife() {
    flightmodel::launch(*this, obj());
    lastpos_ = obj().position();
    for (;;) {
        co_await engine::next_fixed_step();
        // The body has moved by the last step's motion by now.
        watch(lastpos_, obj().position());
        lastpos_ = obj().position();
        flightmodel::step(*this, *rigid, wind_);
    }
}

void testknifethrow::watch(engine::vec3 before, engine::vec3 after) {
    for (plane& p : watches) {
        if (p.crossing) continue;
        float a = glm::dot(before - p.point, p.across), b = glm::dot(after - p.point, p.across);
        if (a < 0 && b >= 0) p.crossing = before + (after - before) * (a / (a - b));
    }
}

void testknifethrow::landed(engine::collider* into) {
    if (answered_) return;
    answered_ = true;
    if (onlanded) onlanded(*this, into);
}

void testknifethrow::placecamera() {
    if (!followingcamera) return;
    engine::object& cam = followingcamera->obj();
    engine::vec3 k = obj().position();
    // Behind the knife along its flight and half a unit above: a knife at (0, 1, 10) with
    // direction (0, 0, 1) puts the camera at (0, 1.5, 5).
    cam.set_position(k - 5.f * directioncombined + engine::vec3{0, 0.5f, 0});
    if (glm::length(k - cam.position()) > 1e-5f) cam.look_at(k);
}

engine::routine testknifethrow::camerafollowknife() {
    if (followingcamera) {
        engine::object& cam = followingcamera->obj();
        engine::vec3 flatknife = obj().position(), flatcam = cam.position();
        // Without the heights the first rotation is a pure heading. It is taken from where the
        // camera stood, so it must come before the move below.
        flatknife.y = flatcam.y = 0;
        if (glm::length(flatknife - flatcam) > 1e-5f)
            cam.set_rotation(engine::look_rotation(flatknife - flatcam));
        cam.set_position(obj().position() - 5.f * directioncombined + engine::vec3{0, 0.5f, 0});
    }
    co_await engine::next_frame();
    // Opened a frame later, when the camera already has its place behind the knife.
    if (auto* ui = uimanager::ins(); ui && followingcamera) ui->openknifecamera(followingcamera);
    for (;;) {
        placecamera();
        co_await engine::next_frame();
    }
}

void testknifethrow::on_collision_enter(const engine::contact& c) {
    // Only a flying knife reacts; once stuck, nothing moves it again.
    if (stuck_ || !c.other) return;
    if (bouncecount > 0) {
        --bouncecount;
        ++bounces_;
        flightmodel::bounce(*this, c.normal);
        return;
    }
    stuck_ = true;
    stop_routine("moveknife");
    stop_routine("flighttimeout");
    if (rigid) rigid->set_kinematic(true);
    if (glm::length(c.point - obj().position()) > 1e-5f) obj().look_at(c.point, {0, 1, 0});
    // The contact point may lie past the watched plane (a knife in the target's face).
    watch(lastpos_, c.point);
    obj().set_position(c.point);
    obj().set_parent(&c.other->obj(), true);
    landed(c.other);
}

engine::routine testknifethrow::flighttimeout() {
    co_await engine::wait(knife::flightlimit);
    remove();
}

void testknifethrow::on_trigger_enter(engine::collider& other) {
    if (!stuck_ && other.obj().get<colliderwall>()) remove();
}

void testknifethrow::remove() {
    if (obj().destroyed()) return;
    if (!stuck_) {
        watch(lastpos_, obj().position());
        landed(nullptr);
    }
    stop_routine("moveknife");
    stop_routine("camerafollowknife");
    engine::destroy(&obj());
}

// However the knife goes (removed, or the oldest of too many), the view does not keep its camera.
void testknifethrow::on_destroy() {
    if (auto* ui = uimanager::ins(); ui && followingcamera) ui->closeknifecamera(followingcamera);
}

}  // namespace torvane
