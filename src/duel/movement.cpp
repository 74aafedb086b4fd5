/*
 * Walks a duellist along the paths between its four positions and places it at the start. A step
 * request enters through move, which checks the locks, the elevator and the range, starts the
 * HUD's cool-down and hands over to movenow; moveplayer then turns, walks and turns back as a
 * routine. The manager's `moving` flag stays up for the whole walk and, like the cool-down's
 * `timing`, makes move refuse further steps.
 */
#include "duel/movement.h"

#include <algorithm>

#include "data/keys.h"
#include "data/register_.h"
#include "duel/animation.h"
#include "duel/elevator.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "engine/random.h"
#include "engine/tween.h"
#include "services/network/network_view.h"
#include "support/log.h"

#if __has_include("duel/movementaim.h")
#include "duel/movementaim.h"
#define TORVANE_HAS_MOVEMENTAIM 1
#endif

namespace torvane {

using services::call_target;

namespace {
float sign(float x) {
    return x >= 0 ? 1.f : -1.f;
}

// The chosen knife's movetime is used as a speed, so a larger value means a faster walk. Without a
// register, a knife or a positive value the speed is 10.
float walkspeed() {
    auto* reg = register_::ins();
    auto* k = reg ? reg->currentknifedata() : nullptr;
    return k && k->movetime > 0 ? k->movetime : 10.f;
}
}  // namespace

void movement::awake() {
    auto* view = obj().get<services::network_view>();
    if (!view) return;
    view->calls.add("positionplacement", [this](const services::call_reader& r) {
        int v = r.i(0, -1);
        if (r.ok()) positionplacement(v);
    });
}

// First frame of the local duellist's movement, which is at match start (the local enabler
// switches it on): the aim factor, then a random start position announced to both clients.
void movement::start() {
    currentplayer = obj().get<player>();
    sensitivity = keys::sensitivity.get(owner_game().store()) / 5.f + 1.f;
    if (auto* view = obj().get<services::network_view>())
        view->rpc("positionplacement", call_target::all, {engine::random_range(0, 4)});
}

// Position 3, for example, is the end of path 2. Where the path is missing or empty the object's
// present position is returned, so a placement leaves it where it stands.
engine::vec3 movement::spot(int p) const {
    if (p <= 0)
        return positions.empty() || positions[0].path.empty() ? obj().position() : positions[0].path.front();
    auto k = static_cast<size_t>(p - 1);
    if (k >= positions.size() || positions[k].path.empty()) return obj().position();
    return positions[k].path.back();
}

void movement::positionplacement(int value) {
    // The value comes from the network; only the four positions exist.
    if (value < 0 || value > 3) return;
    position = value;
    auto* m = manager::ins();
    auto* me = obj().get<player>();
    if (m && m->elevator && me && me->own()) m->informposition(position);
    obj().set_position(spot(value));
    log::post("randomizelocationecho rpc from " + obj().name() + " for " + std::to_string(value));
}

void movement::move(float hor) {
    auto* m = manager::ins();
    if (hor == 0 || !m || m->anylock()) return;
    // On the quarry the elevator controller decides which steps exist at the platform's spot; the
    // keys and the bot go by the same rule as the HUD controls it shows.
    if (auto* me = obj().get<player>(); m->elevator && me && me->own() && !m->elevator->allowsstep(position, hor))
        return;
    // The base yaw decides which way a positive `hor` counts: at yaw 0 it gives 1 * 1 = 1, at yaw
    // 180 it gives 1 * -1 = -1.
    int step = static_cast<int>(sign(hor) * sign(90 - startdegree.y));
    int newposition = position + step;
    if (newposition < 0 || newposition > 3) return;
    // Reached only by a step that will be taken, so a refused one costs no cool-down. The reset
    // comes first because the fill routine counts on from the stored time.
    if (auto* ui = uimanager::ins()) {
        ui->zeromovetimerfillroutine();
        ui->startmovetimerfill();
    }
    movenow(newposition);
}

void movement::movenow(int newposition) {
    if (auto* m = manager::ins()) m->playonline(obj().position(), 12);
    log::post("Moving to " + std::to_string(newposition));
    start_routine("moveplayer", moveplayer(newposition));
}

// A step up uses the path of the position being left; a step down uses that of the position being
// reached, reversed, so 2 to 1 walks path 1 backwards. The reversal works on a copy. `position`
// must still hold the old place here.
std::vector<engine::vec3> movement::findpath(int direction, int newposition) const {
    std::vector<engine::vec3> out;
    if (direction == 1) {
        if (position >= 0 && position < static_cast<int>(positions.size()))
            out = positions[static_cast<size_t>(position)].path;
    } else if (newposition >= 0 && newposition < static_cast<int>(positions.size())) {
        out = positions[static_cast<size_t>(newposition)].path;
        std::reverse(out.begin(), out.end());
    }
    return out;
}

engine::routine movement::moveplayer(int newposition) {
    auto* m = manager::ins();
    auto* a = obj().get<animation>();
    engine::object* body = &obj();
    // Besides blocking new steps, this stops the aim from turning the body against the yaw tweens
    // below.
    if (m) m->moving = true;
    if (a) a->playanimation("run");
    int direction = newposition - position;
    // At base yaw 0 a step of 1 gives 1 * -90 * -1 = 90; at yaw 180 a step of -1 gives -1 * -90 *
    // 1 = 90. The same key thus turns the body the same way on both sides.
    float lookangle = static_cast<float>(direction) * -90.f * sign(startdegree.y - 90);
    co_await engine::wait_tween(
        engine::tweens::rotate_local_shortest(body, engine::euler(0, startdegree.y + lookangle, 0), 0.2f)
            .set_ease(engine::ease::in_sine));

    std::vector<engine::vec3> path = findpath(direction, newposition);
    position = newposition;
    const float speed = walkspeed();
    // Easing in on the first leg and out on the last, with even speed between, joins the tweens
    // into one run. An empty path skips the walk, but the position number has already changed.
    if (!path.empty()) {
        co_await engine::wait_tween(
            engine::tweens::move(body, path.front(), 1).set_speed(speed).set_ease(engine::ease::in_sine));
        for (size_t i = 1; i + 1 < path.size(); ++i)
            co_await engine::wait_tween(
                engine::tweens::move(body, path[i], 1).set_speed(speed).set_ease(engine::ease::linear));
        co_await engine::wait_tween(
            engine::tweens::move(body, path.back(), 1).set_speed(speed).set_ease(engine::ease::out_sine));
    }
    co_await engine::wait_tween(
        engine::tweens::rotate_local_shortest(body, engine::euler(0, startdegree.y, 0), 0.2f)
            .set_ease(engine::ease::in_sine));
    if (a) a->playanimation("idleafterrun");
    if (m) {
        m->moving = false;
        m->informposition(position);
    }
}

#ifdef TORVANE_HAS_MOVEMENTAIM
void movement::rotate(engine::vec2 delta) {
    movementaim::rotate(*this, delta);
}
void movement::rotate() {
    movementaim::rotate(*this);
}
float movement::ClampAngle(float angle, float from, float to) {
    return movementaim::ClampAngle(angle, from, to);
}
#else
// Without the aiming half the duellist keeps its aim (walks and elevators work alone).
void movement::rotate(engine::vec2) {}
void movement::rotate() {}
float movement::ClampAngle(float angle, float, float) {
    return angle;
}
#endif

}  // namespace torvane
