/*
 * Applies network calls and match events to one duellist's models, animation and routines, and
 * passes its win or loss to the manager. openknifes only announces an index; the models appear
 * when openknifesall receives it. lost and won report to the manager first and then cut the
 * duellist's routines through stopactions.
 */
#include "duel/player.h"

#include "data/register_.h"
#include "duel/animation.h"
#include "duel/manager.h"
#include "duel/movement.h"
#include "duel/uimanager.h"
#include "engine/tween.h"
#include "services/network/network_view.h"
#include "support/log.h"

#if __has_include("duel/shooting.h")
#include "duel/shooting.h"
#endif
#if __has_include("duel/input.h")
#include "duel/input.h"
#define TORVANE_HAS_DUEL_INPUT 1
#endif

namespace torvane {

using services::call_target;

void player::awake() {
    view_ = obj().get<services::network_view>();
    // Without a view no receiver is registered, and openknifes later sends nothing.
    if (!view_) return;
    view_->calls.add("openknifesall", [this](const services::call_reader& r) {
        int v = r.i(0, -1);
        if (r.ok()) openknifesall(v);
    });
    view_->calls.add("lost", [this](const services::call_reader&) { lost(); });
    view_->calls.add("turnside", [this](const services::call_reader&) { turnside(); });
}

void player::start() {
    movement = obj().get<torvane::movement>();
    anim = obj().get<torvane::animation>();
#if __has_include("duel/shooting.h")
    shooting = obj().get<torvane::shooting>();
#endif
}

bool player::own() const {
    auto* m = manager::ins();
    // False until the manager's start has chosen a side, because currentplayer() is null before
    // that.
    return m && m->currentplayer() == this;
}

void player::closearrow() {
    if (arrow) arrow->set_active(false);
}

void player::openknifes() {
    auto* reg = register_::ins();
    int knife = reg ? reg->currentknife : 0;
    // The call goes to this client too, which is how its own knife models are shown.
    if (view_) view_->rpc("openknifesall", call_target::all, {knife});
    log::post("openknifesecho from " + obj().name() + " for " + std::to_string(knife));
}

void player::openknifesall(int value) {
    log::post("openknifesecho rpc from " + obj().name() + " for " + std::to_string(value));
    // The index comes from the other client: one outside the catalogue shows nothing.
    if (value < 0) return;
    auto k = static_cast<size_t>(value);
    // The two lists are checked separately, so an index beyond one of them still shows the model
    // in the other.
    if (k < knifemodelsfps.size() && knifemodelsfps[k]) knifemodelsfps[k]->set_active(true);
    if (k < knifemodelstps.size() && knifemodelstps[k]) knifemodelstps[k]->set_active(true);
}

void player::stopactions() {
#if __has_include("duel/shooting.h")
    if (auto* s = obj().get<torvane::shooting>()) s->stop_routine("throwknife");
#endif
    // The walk stops between legs: the leg under way is a tween of its own and finishes where the
    // path goes (frozen half way, the duellist would stand off every position), and no later leg
    // starts. `manager.moving` stays set, so nothing walks again.
    if (auto* mv = obj().get<torvane::movement>()) mv->stop_routine("moveplayer");
}

void player::lost() {
    log::post("lost");
    auto* m = manager::ins();
    if (m) m->lost();
    // The sound, the animation and the stop follow even if the manager already had an outcome and
    // ignored this one.
    if (m) m->playonline(obj().position(), 11);
    if (auto* a = obj().get<torvane::animation>()) a->playanimation("dead1");
    stopactions();
}

void player::won() {
    log::post("won");
    if (auto* m = manager::ins()) m->won();
    stopactions();
}

void player::turnside() {
    auto* mv = obj().get<torvane::movement>();
    // Applies only to a duellist at position 0 whose z is above zero, so it must come after the
    // placement.
    if (!mv || mv->position != 0 || obj().position().z <= 0) return;
    if (auto* a = obj().get<torvane::animation>(); a && a->models[0])
        a->models[0]->set_local_euler_angles({0, 90, 0});
    obj().set_local_euler_angles({0, 180, 0});
}

void player::tpsdeathlook() {
    auto* a = obj().get<torvane::animation>();
    if (a) {
        if (a->models[1]) a->models[1]->set_active(false);
        // The model is made active before the death animation is started on it.
        if (a->models[0]) a->models[0]->set_active(true);
        a->playdirect(a->models[0], "dead1");
    }
    if (auto* ui = uimanager::ins()) ui->crosshairimage.active = false;
    if (lookCamera) {
        // Puts the camera 6.27 along the parent's z axis and 2 up, turned 180 degrees to look
        // back. The 10 degree tilt drops about 1.1 over that distance, so it aims roughly 0.9
        // above the parent's origin.
        lookCamera->set_local_position({0, 2, 6.27f});
        lookCamera->set_local_euler_angles({10, 180, 0});
    }
}

engine::routine player::damaged() {
    auto* a = obj().get<torvane::animation>();
    if (a) a->playanimation("hit");
    log::post("damaged");
    // The hit animation gets 0.3 seconds before the idle one replaces it.
    co_await engine::wait(0.3);
    if (a) a->playanimation("idle");
}

void player::command(const std::string& text) {
#ifdef TORVANE_HAS_DUEL_INPUT
    // Without an input component the command is dropped.
    if (auto* in = obj().get<torvane::input>()) in->command(text);
#else
    (void)text;
#endif
}

}  // namespace torvane
