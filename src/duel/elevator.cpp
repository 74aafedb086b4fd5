/*
 * Runs the own side's elevator: it shows the controls that fit the duellist's position and height,
 * and moves duellist and platform together. moveup and movedown start a routine around ride, which
 * waits out the trip, flips playerup and ends in ridesend, where informposition refreshes the
 * controls. playerup is the state shared by the rides, the shown controls and allowsstep.
 */
#include "duel/elevator.h"

#include "duel/manager.h"
#include "duel/movement.h"
#include "duel/platform.h"
#include "duel/player.h"
#include "engine/tween.h"

namespace torvane {

namespace {
void show(engine::object* o, bool on) {
    if (o) o->set_active(on);
}

// The duellist's two spots at position 2 come from its own paths: the upper spot is the fourth
// point of path 1, the lower spot the first point of path 2.
bool spots(const movement& mv, engine::vec3& upper, engine::vec3& lower) {
    // The size checks run left to right, so positions[2] is not touched in a short list. On false,
    // upper and lower stay unwritten.
    if (mv.positions.size() < 3 || mv.positions[1].path.size() < 4 || mv.positions[2].path.empty())
        return false;
    upper = mv.positions[1].path[3];
    lower = mv.positions[2].path[0];
    return true;
}
}  // namespace

elevator::elevatordata* elevator::own() {
    // Null before a side is known or when the map lists no elevator for it. A non-null result also
    // proves that the manager exists, which informposition relies on.
    auto* m = manager::ins();
    if (!m || m->playerid < 0 || m->playerid >= static_cast<int>(elevators.size())) return nullptr;
    return &elevators[static_cast<size_t>(m->playerid)];
}

namespace {
// At position 2 the left control belongs to the first side while up and to the second while down.
bool leftoffered(bool up, int playerid) {
    return (up && playerid == 0) || (!up && playerid == 1);
}
}  // namespace

bool elevator::allowsstep(int position, float hor) {
    // With playerid 0 and playerup true, the left control is offered: hor -1 passes and hor 1 is
    // refused. Once down, the answers swap.
    if (position != 2 || hor == 0) return true;
    auto* m = manager::ins();
    if (!m || !own()) return true;
    bool left = leftoffered(playerup, m->playerid);
    return hor < 0 ? left : !left;
}

void elevator::informposition(int position) {
    auto* e = own();
    if (!e) return;
    auto* m = manager::ins();
    auto stepcontrols = [&] {
        show(e->elevatorbuttons[0], false);
        show(e->elevatorbuttons[1], false);
        show(movebuttons[0], true);
        show(movebuttons[1], true);
    };
    switch (position) {
        case 0:
        case 1:
            stepcontrols();
            break;
        case 2: {
            show(e->elevatorbuttons[0], playerup);
            show(e->elevatorbuttons[1], !playerup);
            bool first = leftoffered(playerup, m->playerid);
            show(movebuttons[0], first);
            show(movebuttons[1], !first);
            break;
        }
        case 3:
            // Position 3 lies past the lower spot, so the platform is put at its lower stop and
            // playerup cleared; a step back to position 2 then finds both down.
            if (e->elevator) e->elevator->positionelevator(e->positions[1]);
            playerup = false;
            stepcontrols();
            break;
        default:
            break;
    }
}

void elevator::moveup() {
    auto* m = manager::ins();
    if (!m || m->anylock()) return;
    start_routine("moveuproutine", moveuproutine());
}

void elevator::movedown() {
    auto* m = manager::ins();
    if (!m || m->anylock()) return;
    start_routine("movedownroutine", movedownroutine());
}

engine::routine elevator::moveuproutine() {
    co_await ride(true);
}
engine::routine elevator::movedownroutine() {
    co_await ride(false);
}

engine::routine elevator::ride(bool up) {
    auto* m = manager::ins();
    auto* e = own();
    player* me = m ? m->currentplayer() : nullptr;
    auto* mv = me ? me->obj().get<movement>() : nullptr;
    if (!m || !e || !mv) co_return;
    // Set after the early exit, because ridesend is what clears it again.
    m->elevating = true;
    if (auto* ui = uimanager::ins()) ui->zeromovetimerfillroutine();
    engine::vec3 upper, lower;
    // Without usable paths the duellist stays put, yet the platform still moves and the wait still
    // runs.
    if (spots(*mv, upper, lower))
        engine::tweens::move(&me->obj(), up ? upper : lower, platform::ridetime)
            .set_ease(engine::ease::in_out_sine);
    if (e->elevator) e->elevator->move(e->positions[up ? 0 : 1]);
    co_await engine::wait(platform::ridetime);
    // Flipped after the wait and before ridesend, whose informposition call reads it to pick the
    // controls.
    playerup = up;
    ridesend();
}

void elevator::ridesend() {
    auto* m = manager::ins();
    if (!m) return;
    if (auto* me = m->currentplayer())
        if (auto* mv = me->obj().get<movement>()) informposition(mv->position);
    m->elevating = false;
    if (auto* ui = uimanager::ins()) ui->startmovetimerfill();
}

}  // namespace torvane
