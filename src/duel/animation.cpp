/*
 * Turns a requested animation name into a clip cross-faded on the duellist's model. playanimation
 * sends the name through the network view, or straight to animate when there is none; the handler
 * added in awake passes received names to animate as well. There the name is tested against
 * currentanimation, the last one accepted, and against ownership, so the order of requests
 * matters.
 */
#include "duel/animation.h"

#include "data/register_.h"
#include "duel/player.h"
#include "services/network/network_view.h"
#include "support/log.h"

#if __has_include("anim/animator.h")
#include "anim/animator.h"
#define TORVANE_HAS_ANIMATOR 1
#endif
#if __has_include("duel/shooting.h")
#include "duel/shooting.h"
#endif

namespace torvane {

namespace {
// A search back from index 0 can match only there, so this tests the prefix without scanning the
// rest.
bool startswith(const std::string& s, const char* p) {
    return s.rfind(p, 0) == 0;
}

engine::animator* animatorof(engine::object* model) {
#ifdef TORVANE_HAS_ANIMATOR
    return model ? model->get_in_children<engine::animator>(true) : nullptr;
#else
    (void)model;
    return nullptr;
#endif
}
}  // namespace

void animation::awake() {
    auto* view = obj().get<services::network_view>();
    if (!view) return;
    view->calls.add("animate", [this](const services::call_reader& r) {
        std::string v = r.s(0);
        if (r.ok()) animate(v);
    });
}

void animation::start() {
    if (models[0]) models[0]->set_active(false);
    if (models[1]) models[1]->set_active(true);
    anim = animatorof(models[1]);
#if __has_include("duel/shooting.h")
    if (auto* s = obj().get<shooting>()) s->knifeobject = fpsknife;
#endif
}

void animation::playanimation(const std::string& val) {
    if (auto* view = obj().get<services::network_view>())
        view->rpc("animate", services::call_target::all, {val});
    else
        animate(val);
}

void animation::animate(const std::string& requested) {
    auto* p = obj().get<player>();
    const bool own = p && p->own();
    std::string val = requested;
    // An accepted name starting with "dea" stays in currentanimation, so later requests end here.
    if (startswith(currentanimation, "dea")) return;
    if (own && startswith(val, "dea")) return;
    // "idleafterrun" passes this test because it becomes "idle" only further down; renaming it
    // earlier would block this way from the run back to idle.
    if (currentanimation == "run" && (val == "idle" || val == "hit" || val == "reload")) return;
    if (own && val == "idleafterthrow") return;
    if (!own && val == "reload") return;
    if (val == "idleafterrun" || val == "idleafterthrow") val = "idle";
    log::post("Playing animation for " + obj().name() + " : " + val);
    std::string clip = val;
    if (own) {
        auto* reg = register_::ins();
        auto* k = reg ? reg->currentknifedata() : nullptr;
        if (k && (k->knifename == "Ballistic 1" || k->knifename == "Ballistic 2")) {
            if (val == "reload") clip = "ballreload";
            if (val == "throw") clip = "ballthrow";
        }
    }
#ifdef TORVANE_HAS_ANIMATOR
    if (anim) anim->cross_fade(clip, 0.15f);
#endif
    lastclip = clip;
    // Keeps the requested name, not the clip: "throw" with "Ballistic 1" puts "ballthrow" in
    // lastclip but "throw" here, so the tests above need no clip names.
    currentanimation = val;
}

void animation::playdirect(engine::object* model, const std::string& clip) {
#ifdef TORVANE_HAS_ANIMATOR
    if (auto* a = animatorof(model)) a->play(clip);
#else
    (void)model;
#endif
    lastclip = clip;
}

}  // namespace torvane
