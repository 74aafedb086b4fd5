/*
 * Takes pictures of a running duel at a fixed rhythm and hands them to the replaymanager under
 * this object's view id. The routine waits one physics step, creates the picture list, then calls
 * savescreenshot, a hook that does nothing unless a derived class overrides it. takepicture does
 * the actual work for such a class.
 */
#include "presentation/replaysave.h"

#include <vector>

#include "duel/manager.h"
#include "duel/player.h"
#include "presentation/replaybounds.h"
#include "presentation/replaymanager.h"
#include "render/components.h"
#include "render/renderer.h"
#include "services/network/network_view.h"

namespace torvane {

replaymanager* replaysave::manager_() {
    return replaymanager::ins();
}

int replaysave::viewid() const {
    auto* v = obj().get<services::network_view>();
    return v ? v->view_id() : 0;
}

void replaysave::start() {
    if (auto* m = manager_()) m->enlist(this);
    start_routine("savescreenshotroutine", savescreenshotroutine());
}

void replaysave::on_destroy() {
    if (auto* m = manager_()) m->delist(this);
}

void replaysave::stopsave() {
    stop_routine("savescreenshotroutine");
}

engine::routine replaysave::savescreenshotroutine() {
    co_await engine::next_fixed_step();
    // Sides and ownership are settled by now.
    auto* m = manager_();
    // The base capturing() answers false, and the answer is taken once here, not per picture.
    if (!m || !capturing() || !rendertexture) co_return;
    // Without a window nothing is drawn: the pictures would all be black, so they take no room.
    const bool drawn = owner_game().service<engine::renderer>() != nullptr;
    m->createscreenshot(viewid(), drawn ? rendertexture->width : 1, drawn ? rendertexture->height : 1);
    // Pictures fall on physics steps 3, 5, 7 and so on; the loop has no exit of its own, and
    // stopsave ends it by name.
    for (;;) {
        co_await engine::next_fixed_step();
        co_await engine::next_fixed_step();
        savescreenshot();
    }
}

// Without a camera, target or renderer the picture is still added and counted, only left unfilled.
void replaysave::takepicture() {
    auto* m = manager_();
    if (!m) return;
    auto picture = m->nextpicture(viewid());
    if (!picture) return;
    if (savecamera && savecamera->target_texture && owner_game().service<engine::renderer>()) {
        // Drawn from outside the duellists' bodies: moved out for the picture, put back after.
        engine::object& c = savecamera->obj();
        // The local position is kept so that the camera returns to its place relative to its
        // parent.
        const engine::vec3 local = c.local_position();
        c.set_position(placecamera(c.position()));
        savecamera->render();
        c.set_local_position(local);
        picture->read_pixels(*savecamera->target_texture);
    }
    m->addscreenshot(viewid(), std::move(picture));
    ++saved_;
}

// Each duellist adds an upright body box and, where drawnbox succeeds, the box as drawn.
engine::vec3 replaysave::placecamera(engine::vec3 at) {
    std::vector<replaybox> boxes;
    if (auto* m = torvane::manager::ins())
        for (player* p : m->players) {
            if (!p) continue;
            boxes.push_back(bodybox(p->obj().position(), p->obj().rotation()));
            replaybox b;
            if (drawnbox(p->obj(), b)) boxes.push_back(b);
        }
    return keepoutside(at, boxes);
}

}  // namespace torvane
