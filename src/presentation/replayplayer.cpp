#include "presentation/replayplayer.h"

#include <algorithm>

#include "anim/animator.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "presentation/replayregister.h"
#include "render/components.h"

namespace torvane {

namespace {

bool matchover() {
    auto* m = manager::ins();
    if (!m) return true;  // a scene without a duel: nothing to wait for
    player* me = m->currentplayer();
    return me && me->finished;
}

}  // namespace

void replayplayer::awake() {
    if (!slowmo) slowmo = obj().get<replayregister>();
}

bool replayplayer::play() {
    if (playing_ || !slowmo || !slowmo->registered || !matchover()) return false;
    playing_ = true;
    start_routine("animate", animate());
    return true;
}

void replayplayer::hideplayers() {
    for (engine::object* p : players) {
        if (!p) continue;
        for (auto* r : p->get_all_in_children<engine::mesh_renderer>(true))
            if (r->enabled()) {
                r->set_enabled(false);
                hidden_.emplace_back(r);
            }
    }
}

void replayplayer::showplayers() {
    for (auto& r : hidden_)
        if (auto* m = r.get()) m->set_enabled(true);
    hidden_.clear();
}

void replayplayer::finish() {
    showplayers();
    if (playertransform) playertransform->set_active(false);
    if (knifetransform) knifetransform->set_active(false);
    if (cameratransform) {
        cameratransform->set_parent(&obj(), true);
        if (auto* c = cameratransform->get<engine::camera>()) c->set_enabled(false);
    }
    playing_ = false;
    if (onfinished) onfinished();
}

engine::routine replayplayer::animate() {
    frames_ = 0;
    deathframe_ = -1;
    co_await engine::wait(waittime);

    replayregister& r = *slowmo;
    const replayregister::track* kt = r.find(r.knifeid);
    const replayregister::track* pt = r.find(r.playerid);
    if (!kt || !pt) {
        finish();
        co_return;
    }
    // Both tracks reach their hit on the same playback frame. The victim's track may be shorter
    // than the knife's flight (or its ring may have let the start go): then both start later by
    // the same amount.
    long long ki = static_cast<long long>(kt->first());
    long long pi = r.playerhitindex - (r.knifehitindex - ki);
    long long firstp = static_cast<long long>(pt->first());
    if (pi < firstp) {
        ki += firstp - pi;
        pi = firstp;
    }

    // The stand-ins: the victim's side and the registered knife's model.
    int side = 0;
    for (int s = 0; s < 2; ++s)
        if (auto* v = players[size_t(s)] ? players[size_t(s)]->get<services::network_view>() : nullptr;
            v && v->view_id() == r.playerid)
            side = s;
    if (playertransforms[size_t(side)]) {
        playertransform = playertransforms[size_t(side)];
        playeranimation = playertransform->get_in_children<engine::animator>(true);
    }
    for (size_t i = 0; i < knifemodels.size(); ++i)
        if (knifemodels[i]) knifemodels[i]->set_active(static_cast<int>(i) == r.knifetype);
    // The victim's stand-in holds the knife the victim holds (its shown third-person model).
    {
        const player* victim = players[size_t(side)] ? players[size_t(side)]->get<player>() : nullptr;
        auto& hand = handknives[size_t(side)];
        for (size_t i = 0; i < hand.size(); ++i) {
            const bool held = victim && i < victim->knifemodelstps.size() && victim->knifemodelstps[i] &&
                              victim->knifemodelstps[i]->active_self();
            if (hand[i]) hand[i]->set_active(held);
        }
    }
    if (knifetransform) knifetransform->set_position(obj().position());
    hideplayers();
    for (engine::object* p : playertransforms)
        if (p) p->set_active(p == playertransform);
    if (knifetransform) knifetransform->set_active(true);
    engine::camera* cam = cameratransform ? cameratransform->get<engine::camera>() : nullptr;
    if (cam) cam->set_enabled(true);
    if (playeranimation) playeranimation->play("idle");

    std::string_view clip;
    bool first = true;
    for (;;) {
        // Each step is posed at the end of its frame, just before that frame is drawn.
        co_await engine::end_of_frame();
        if (ki >= r.knifehitindex + replayregister::aftersteps || !kt->has(size_t(ki)) ||
            !pt->has(size_t(pi)))
            break;
        const auto& ps = pt->at(size_t(pi));
        const auto& ks = kt->at(size_t(ki));
        if (playertransform) {
            playertransform->set_position(ps.position);
            playertransform->set_rotation(ps.rotation);
            // Before the fall the figure moves as the duellist did.
            if (playeranimation && deathframe_ < 0 && !ps.animationname.empty() && ps.animationname != clip) {
                clip = ps.animationname;
                playeranimation->play(clip, ps.animationtime);
            }
        }
        if (knifetransform) {
            knifetransform->set_position(ks.position);
            knifetransform->set_rotation(ks.rotation);
        }
        // The camera trails the knife: toward where it was a step ago, and a little above. On the
        // first frame (or while the knife stands still) "behind the blade" stands in for that.
        if (first) previousPosition = ks.position - ks.rotation * engine::vec3{0, 0, 1};
        if (cameratransform) {
            engine::vec3 back = previousPosition - ks.position;
            if (glm::length(back) < 1e-6f) back = -(ks.rotation * engine::vec3{0, 0, 1});
            engine::vec3 at =
                ks.position + cameradistance * glm::normalize(back) + engine::vec3{0, cameraheight, 0};
            cameratransform->set_position(at);
            if (glm::length(ks.position - at) > 1e-6f) cameratransform->look_at(ks.position);
        }
        ++frames_;
        ++ki;
        ++pi;
        if (pi == r.playerhitindex) {
            deathframe_ = frames_ + 1;
            if (playeranimation) playeranimation->cross_fade("dead1", 0.15f);
            if (cameratransform) cameratransform->set_parent(nullptr, true);
        }
        previousPosition = ks.position;
        first = false;
    }
    co_await engine::wait(holdtime);
    finish();
}

}  // namespace torvane
