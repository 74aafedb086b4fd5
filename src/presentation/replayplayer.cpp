#include "presentation/replayplayer.h"

#include <algorithm>

#include "anim/animator.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "presentation/replaybounds.h"
#include "presentation/replayregister.h"
#include "render/components.h"
#include "services/network/network_view.h"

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

void replayplayer::bodies(std::vector<replaybox>& out, int throwerid, long long step) const {
    out.clear();
    replaybox b;
    if (playertransform && playertransform->active_self() && drawnbox(*playertransform, b)) out.push_back(b);
    const replayregister::track* t = slowmo ? slowmo->find(throwerid) : nullptr;
    if (t && t->size() > 0) {
        const size_t i = std::clamp<long long>(step, static_cast<long long>(t->first()),
                                               static_cast<long long>(t->size()) - 1);
        out.push_back(bodybox(t->at(i).position, t->at(i).rotation));
    } else {
        for (engine::object* p : players)
            if (auto* v = p ? p->get<services::network_view>() : nullptr; v && v->view_id() == throwerid)
                out.push_back(bodybox(p->position(), p->rotation()));
    }
}

engine::routine replayplayer::animate() {
    frames_ = 0;
    deathframe_ = -1;
    hitframe_ = -1;

    replayregister& r = *slowmo;
    const replayregister::track* kt = r.find(r.knifeid);
    const replayregister::track* pt = r.find(r.playerid);
    if (!kt || !pt || kt->size() == 0 || pt->size() == 0) {
        finish();
        co_return;
    }
    // Both tracks reach their hit on the same playback frame. The replay starts at the throw or
    // `leadsteps` before the hit, whichever is earlier, but no earlier than the victim's track goes
    // back; steps before the knife's first are shown without the knife.
    const long long kfirst = static_cast<long long>(kt->first());
    const long long lead = std::max<long long>(leadsteps, r.knifehitindex - kfirst);
    long long pi = std::max<long long>(r.playerhitindex - lead, static_cast<long long>(pt->first()));
    long long ki = r.knifehitindex - (r.playerhitindex - pi);
    // The victim's track ends at the hit plus what is shown after it; so does the replay.
    const long long plast = std::min<long long>(r.playerhitindex + replayregister::aftersteps,
                                                static_cast<long long>(pt->size()));
    const long long klast = static_cast<long long>(kt->size()) - 1;

    // The stand-ins: the victim's side and the registered knife's model.
    int side = 0;
    int throwerid = -1;
    for (int s = 0; s < 2; ++s)
        if (auto* v = players[size_t(s)] ? players[size_t(s)]->get<services::network_view>() : nullptr) {
            if (v->view_id() == r.playerid)
                side = s;
            else
                throwerid = v->view_id();
        }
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
    engine::camera* cam = cameratransform ? cameratransform->get<engine::camera>() : nullptr;
    if (cam) cam->set_enabled(true);
    if (playeranimation) playeranimation->play("idle");

    std::string_view clip;
    bool first = true;
    std::vector<replaybox> boxes;
    engine::vec3 camat{0};
    for (; pi < plast && pt->has(size_t(pi)); ++ki, ++pi) {
        // Each step is posed at the end of its frame, just before that frame is drawn.
        co_await engine::end_of_frame();
        const auto& ps = pt->at(size_t(pi));
        // Before the throw the knife's first step stands in (hidden); after its track ends, its last.
        const auto& ks = kt->at(size_t(std::clamp(ki, kfirst, klast)));
        const bool beforehit = ki <= r.knifehitindex;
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
            knifetransform->set_active(ki >= kfirst && beforehit);
            knifetransform->set_position(ks.position);
            knifetransform->set_rotation(ks.rotation);
        }
        if (cameratransform) {
            engine::vec3 look = ks.position;
            if (beforehit) {
                // The camera trails the knife: toward where it was a step ago, and a little above.
                // On the first frame (or while the knife stands still) "behind the blade" stands in.
                if (first || ki <= kfirst) previousPosition = ks.position - ks.rotation * engine::vec3{0, 0, 1};
                engine::vec3 back = previousPosition - ks.position;
                if (glm::length(back) < 1e-6f) back = -(ks.rotation * engine::vec3{0, 0, 1});
                camat = ks.position + cameradistance * glm::normalize(back) + engine::vec3{0, cameraheight, 0};
                previousPosition = ks.position;
            } else if (playertransform) {
                // After the hit the camera stays and watches the victim fall.
                replaybox b;
                if (drawnbox(*playertransform, b)) look = (b.min + b.max) * 0.5f;
            }
            bodies(boxes, throwerid, pi);
            const engine::vec3 at = keepoutside(camat, boxes);
            cameratransform->set_position(at);
            if (glm::length(look - at) > 1e-6f) cameratransform->look_at(look);
        }
        ++frames_;
        if (ki == r.knifehitindex) hitframe_ = frames_;
        if (pi + 1 == r.playerhitindex) {
            deathframe_ = frames_ + 1;
            if (playeranimation) playeranimation->cross_fade("dead1", 0.15f);
        }
        first = false;
    }
    co_await engine::wait(holdtime);
    finish();
}

}  // namespace torvane
