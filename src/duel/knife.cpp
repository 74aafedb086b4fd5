/*
 * Flies a thrown knife on its owner's client and mirrors the result on the other. start launches
 * three routines there: the flight, the camera and the time limit. A contact either bounces the
 * knife or goes to collided, which deals the damage, stops those routines, fixes the knife to its
 * target and sends the placement to the other client's parent. A knife that hits nothing ends
 * through the timeout, the border or a lost match, and these paths close the camera before
 * removing it.
 */
#include "duel/knife.h"

#include <algorithm>

#include "duel/health.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/positioner.h"
#include "duel/trail.h"
#include "duel/uimanager.h"
#include "presentation/hitfeedback.h"
#include "presentation/replaymanager.h"
#include "presentation/replayregister.h"
#include "physics/collider.h"
#include "physics/rigid_body.h"
#include "render/components.h"
#include "services/network/network.h"
#include "services/network/network_view.h"
#include "support/log.h"
#include "support/soundmanager.h"

namespace torvane {

namespace {

engine::vec3 vecof(services::net_vec3 v) { return {v.x, v.y, v.z}; }

// Two overloads, so that the loop in parent compiles whether disabledparts holds plain pointers or
// references.
engine::object* objectof(engine::object* o) { return o; }
[[maybe_unused]] engine::object* objectof(const engine::ref<engine::object>& r) { return r.get(); }

float windforce() {
    auto* m = manager::ins();
    return m ? m->windstrength() : 0.f;
}

// Plays here and relays to the other client (the match manager's sound path).
void playonline(engine::vec3 place, int id) {
    if (auto* m = manager::ins()) m->playonline(place, id);
}

}  // namespace

int knife::hitid() const { return view_ ? view_->instantiation_data : 0; }

// A knife without a network view counts as the own one, so it flies when there is no network.
bool knife::ismine() const { return !view_ || view_->is_mine(); }

void knife::awake() {
    view_ = obj().get<services::network_view>();
    rigid = obj().get<engine::rigid_body>();
    collider_ = obj().get<engine::collider>();
    if (view_) {
        // The arguments are read in the order collided sends them: name, local angles, local
        // position. ok() is tested after the reads, so a malformed call places nothing.
        view_->calls.add("parent", [this](const services::call_reader& a) {
            std::string name = a.s(0);
            engine::vec3 rotation = vecof(a.v(1));
            engine::vec3 position = vecof(a.v(2));
            if (a.ok()) parent(name, rotation, position);
        });
        view_->calls.add("disabletrail", [this](const services::call_reader&) { disabletrail(); });
    }
}

void knife::start() {
    // Every client's copy of a new knife sounds its throw there: each client hears it once. Played
    // online from every copy, each would hear it twice (its own copy and the other's relay).
    if (auto* s = soundmanager::ins())
        s->playoffline(obj().position(), shootsoundid);
    // The other client's copy stops here: it gets no routines and waits for the network calls.
    if (!ismine()) return;
    if (!rigid) rigid = obj().get<engine::rigid_body>();
    // moveknife dereferences rigid without a check, so a body must exist before the routines
    // start.
    if (!rigid) rigid = obj().add<engine::rigid_body>();
    rigid->set_kinematic(false);
    if (collider_) collider_->set_enabled(true);
    if (view_) view_->request_ownership();
    start_routine("moveknife", moveknife());
    start_routine("camerafollowknife", camerafollowknife());
    start_routine("knifetimeout", knifetimeout());
}

namespace flightmodel {

void move(engine::rigid_body& body, engine::vec3 motion, float rotatespeed) {
    // The position moves in world space, while the spin is multiplied on the right and so turns
    // about the knife's own x axis.
    body.move_position(body.position() + motion);
    body.move_rotation(body.rotation() * engine::angle_axis(rotatespeed * 10, {1, 0, 0}));
}

void advance(engine::vec3& direction, engine::vec3& directionright, float forwarddrag, float gravity,
             float horizontaldrag, float wind) {
    // With forwarddrag 1 the fraction is 0.001, so x and z lose a thousandth per step. With
    // gravity 1, a level flight has y at -0.001 after one step and -0.001999 after two. The clamp
    // keeps a large value from overshooting the rest value.
    float fd = engine::clamp01(forwarddrag / 1000);
    float g = engine::clamp01(gravity / 1000);
    // Wind is added after the drag, so a steady wind pushes x toward wind / fd instead of growing
    // without end.
    direction = {engine::lerp(direction.x, 0.f, fd) + wind, engine::lerp(direction.y, -1.f, g),
                 engine::lerp(direction.z, 0.f, fd)};
    directionright = engine::lerp(directionright, engine::vec3{0}, engine::clamp01(horizontaldrag / 10));
}

}  // namespace flightmodel

engine::routine knife::moveknife() {
    flightmodel::launch(*this, obj());
    for (;;) {
        // Each pass moves the body in the physics step it resumes in, so the first move lands in
        // the first physics step after the launch.
        co_await engine::next_fixed_step();
        // The wind is read again at each step, so a new wind also bends knives already in flight.
        flightmodel::step(*this, *rigid, windforce());
    }
}

void knife::on_collision_enter(const engine::contact& c) {
    // targethit makes the first sticking contact final; later contacts of the same knife deal no
    // second damage.
    if (targethit || !c.other) return;
    // A duellist stops the knife whatever bounces remain. With bouncecount 1, the first wall
    // leaves 0 and the second one holds the knife.
    if (bouncecount < 1 || c.other->obj().get_in_parent<health>()) {
        collided(c);
        return;
    }
    --bouncecount;
    // Comes before the bounce, which overwrites direction, so the splinters get the incoming
    // motion.
    hitfeedback::splinters(owner_game(), c.point, direction, hitfeedback::colourof(c.other->obj(), {0.55f, 0.4f, 0.25f, 1}));
    flightmodel::bounce(*this, c.normal);
}

void knife::positioneroff() {
    if (auto* p = obj().get<positioner>()) p->set_enabled(false);
}

void knife::collided(const engine::contact& hit) {
    positioneroff();
    targethit = true;
    engine::object& target = hit.other->obj();
    // Damage goes out before the "parent" call below, since the receiver's parent reads the health
    // to recognise the deciding hit.
    crashed(*hit.other);
    stop_routine("moveknife");
    // A contact point on top of the knife gives no direction to look in, so the rotation is then
    // left alone.
    if (glm::length(hit.point - obj().position()) > 1e-5f) obj().look_at(hit.point, {0, 1, 0});
    obj().set_position(hit.point);
    obj().set_parent(&target, true);
    if (rigid) rigid->set_kinematic(true);
    if (collider_) collider_->set_enabled(false);
    // Sent after the reparenting, so the angles and position are relative to the target and fit
    // wherever it stands on the other client.
    if (view_)
        view_->rpc("parent", services::call_target::others,
                   {target.name(), services::to_net(obj().local_euler_angles()),
                    services::to_net(obj().local_position())});
    log::post("Game: Knife parented to" + target.name());
    stop_routine("camerafollowknife");
    // Without this the time limit would remove a knife that is already stuck.
    stop_routine("knifetimeout");
    // One last placement from the final position, before the camera is detached with its world
    // pose kept.
    finalcameralook();
    if (followingcamera) followingcamera->obj().set_parent(nullptr, true);
    // The answer on this (the thrower's) screen; the sound went with crashed().
    engine::object* cam = followingcamera ? &followingcamera->obj() : nullptr;
    if (target.get_in_parent<health>())
        hitfeedback::knifehit(owner_game(), hit.point, direction, cam);
    else
        hitfeedback::splinters(owner_game(), hit.point, direction, hitfeedback::colourof(target, {0.55f, 0.4f, 0.25f, 1}));
}

void knife::crashed(engine::collider& hit) {
    log::post("crashed");
    if (auto* h = hit.obj().get_in_parent<health>()) {
        // Noted before the damage, so a knife that hits a duellist already at 0 is not registered
        // as the deciding one.
        const bool alive = h->healthvalue > 0;
        h->damage(damage, hitid());
        if (alive && h->healthvalue <= 0) registerdecidinghit(h->obj());
        playonline(obj().position(), 0);
        // Hides the first child that has a mesh renderer and stops there; further children stay
        // visible.
        for (auto* child : obj().children())
            if (child->get<engine::mesh_renderer>()) {
                child->set_active(false);
                break;
            }
    } else {
        playonline(obj().position(), 1);
    }
    if (view_)
        view_->rpc("disabletrail", services::call_target::all);
    else
        disabletrail();
    start_routine("waitfor2seconds", waitfor2seconds());
}

engine::routine knife::waitfor2seconds() {
    co_await engine::wait(2);
    // Closes just the camera; the knife stays in its target.
    if (auto* ui = uimanager::ins(); ui && followingcamera) ui->closeknifecamera(followingcamera);
}

void knife::closecamera() {
    if (auto* ui = uimanager::ins(); ui && followingcamera) ui->closeknifecamera(followingcamera);
}

void knife::removeeverywhere() {
    if (auto* n = services::network::ins())
        n->destroy(&obj());
    else
        engine::destroy(&obj());
}

engine::routine knife::knifetimeout() {
    // Counted from the throw; bounces do not extend it.
    co_await engine::wait(flightlimit);
    log::post("time out");
    closecamera();
    removeeverywhere();
}

void knife::crashedborder() {
    // Keeps a repeated call from closing the camera and removing the knife a second time.
    if (obj().destroyed()) return;
    log::post("crashed border");
    closecamera();
    removeeverywhere();
}

void knife::stopped() {
    stop_routine("moveknife");
    stop_routine("camerafollowknife");
    stop_routine("knifetimeout");
    log::post("lost knifes stopped");
    closecamera();
    removeeverywhere();
}

void knife::finalcameralook() {
    if (!followingcamera) return;
    engine::object& cam = followingcamera->obj();
    engine::vec3 k = obj().position();
    // At a motion of 0.2 per step the camera sits 1 unit behind. A climb of exactly 0.1 per step
    // cancels the half unit of height and puts it on the knife, hence the length check before
    // look_at.
    cam.set_position(k - 5.f * direction + engine::vec3{0, 0.5f, 0});
    if (glm::length(k - cam.position()) > 1e-5f) cam.look_at(k);
}

// The camera trails five steps of motion behind the knife and half a unit above, so it falls
// back as the knife speeds up.
engine::routine knife::camerafollowknife() {
    // Reads the direction that the launch in moveknife sets, which is why that routine is started
    // first.
    if (glm::length(direction) > 0) obj().set_rotation(engine::look_rotation(direction));
    if (followingcamera) {
        engine::object& cam = followingcamera->obj();
        // Heights are dropped so that this first turn is purely horizontal.
        engine::vec3 flatknife = obj().position(), flatcam = cam.position();
        flatknife.y = flatcam.y = 0;
        if (glm::length(flatknife - flatcam) > 1e-5f) cam.set_rotation(engine::look_rotation(flatknife - flatcam));
        cam.set_position(obj().position() - 5.f * direction + engine::vec3{0, 0.5f, 0});
    }
    co_await engine::next_frame();
    if (auto* ui = uimanager::ins(); ui && followingcamera) ui->openknifecamera(followingcamera);
    for (;;) {
        finalcameralook();
        // Runs even without a camera. Knives still in flight are removed after a loss, while stuck
        // ones remain because collided ended this routine.
        if (auto* m = manager::ins(); m && m->lostgame) {
            stopped();
            co_return;
        }
        co_await engine::next_frame();
    }
}

void knife::parent(const std::string& name, engine::vec3 rotation, engine::vec3 position) {
    positioneroff();
    engine::object* found = owner_game().find(name);
    if (!found) {
        // Parts of the own body that the manager switched off at the start are searched by name as
        // a second try.
        if (auto* m = manager::ins(); m && m->currentplayer())
            for (auto& part : m->currentplayer()->disabledparts)
                if (engine::object* o = objectof(part); o && !o->destroyed() && o->name() == name) {
                    found = o;
                    break;
                }
    }
    if (!found || found == &obj()) return;
    // The parent is set without keeping the world pose, as the local values that follow replace
    // it.
    obj().set_parent(found, false);
    obj().set_local_position(position);
    obj().set_local_euler_angles(rotation);
    // The thrower's client sends the health before the placement, so a knife placed in a
    // duellist already at 0 is the one that ended the match.
    if (auto* h = found->get_in_parent<health>(); h && h->healthvalue <= 0) registerdecidinghit(h->obj());
}

void knife::registerdecidinghit(engine::object& victim) {
    auto* pv = victim.get<services::network_view>();
    if (!view_ || !pv) return;
    if (auto* r = replayregister::ins()) r->registerknifeandplayer(view_->view_id(), pv->view_id(), int(knifeType));
    // The replay manager keeps the first knife registered; a later one does not replace it.
    if (auto* m = replaymanager::ins(); m && m->knifeid < 0) m->registerknifeandplayer(view_->view_id());
}

void knife::disabletrail() {
    if (auto* t = trontrail.get()) engine::destroy(&t->obj());
}

}  // namespace torvane
