/*
 * Runs a throw as timed routines beside a reload clock that start launches and that ticks every
 * fixed step. shoot passes only once shoottimer has reached shoottimerdefault; it then zeroes the
 * timer and starts throwknife, which plays the animations, creates the knife over the network and
 * may start secondkarambit. Clock and animation run independently and agree only through their
 * durations.
 */
#include "duel/shooting.h"

#include <string>

#include "data/register_.h"
#include "duel/animation.h"
#include "duel/uimanager.h"
#include "engine/game.h"
#include "engine/random.h"
#include "services/network/network.h"

namespace torvane {

namespace {
const register_::knifedata* currentknife() {
    auto* reg = register_::ins();
    return reg ? reg->currentknifedata() : nullptr;
}
}  // namespace

bool shooting::iskarambit(std::string_view knifename) {
    return knifename == "Karambit 1" || knifename == "Karambit 2";
}

void shooting::start() { start_routine("startshoottimer", startshoottimer()); }

engine::routine shooting::startshoottimer() {
    const auto* k = currentknife();
    // The reload scales with the knife: 2.15 gives 3 seconds, 4.3 gives 6. The timer starts full,
    // so the first throw need not wait.
    shoottimerdefault = (k ? k->shoottime : 2.15f) * 3 / 2.15f;
    shoottimer = shoottimerdefault;
    shootenabled = true;
    for (;;) {
        co_await engine::next_fixed_step();
        shoottimer += engine::game::fixed_delta;
        if (shoottimer < shoottimerdefault && !shootenabled) {
            if (auto* ui = uimanager::ins()) ui->shootimage.fillamount = shoottimer / shoottimerdefault;
        } else if (shoottimer >= shoottimerdefault && !shootenabled) {
            shootenabled = true;
        }
    }
}

void shooting::shoot() {
    if (shoottimer < shoottimerdefault) return;  // still reloading
    shoottimer = 0;
    shootenabled = false;
    start_routine("throwknife", throwknife());
}

void shooting::resetshooter() {
    // An emptied timer makes shoot refuse until a full reload has passed.
    shoottimer = 0;
    shootenabled = false;
}

void shooting::play(const std::string& name) {
    if (auto* a = obj().get<animation>()) a->playanimation(name);
}

void shooting::createknife(int type) {
    const auto* k = currentknife();
    auto* net = services::network::ins();
    if (!k || !net) return;
    engine::object* from = spawnplace ? spawnplace : &obj();
    if (net->instantiate(k->knifename, from->position(), from->rotation(), type)) ++thrown_;
}

engine::routine shooting::throwknife() {
    const auto* k = currentknife();
    float shoottime = k ? k->shoottime : 2.15f;
    int type = 0;
    // Zero means a single knife; a pair draws one number above zero, which both createknife calls
    // receive.
    if (k && iskarambit(k->knifename)) type = engine::random_range(1, 10000);
    play("throw");
    co_await engine::wait(0.2);
    play("idleafterthrow");
    if (knifeobject) knifeobject->set_active(false);
    createknife(type);
    if (type > 0) start_routine("secondkarambit", secondkarambit(type));
    // With 2.15 the knife is back in the hand 2.4 seconds after the throw began and idle at 2.65,
    // inside the 3-second reload.
    co_await engine::wait(shoottime);
    play("reload");
    co_await engine::wait(0.05);
    if (knifeobject) knifeobject->set_active(true);
    co_await engine::wait(0.25);
    play("idle");
}

engine::routine shooting::secondkarambit(int type) {
    co_await engine::wait(1);
    play("throw");
    co_await engine::wait(0.2);
    play("idleafterthrow");
    createknife(type);
}

}  // namespace torvane
