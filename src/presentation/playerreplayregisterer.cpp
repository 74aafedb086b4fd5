#include "presentation/playerreplayregisterer.h"

#include "anim/animator.h"
#include "duel/animation.h"
#include "presentation/replayregister.h"

namespace torvane {

void playerreplayregisterer::start() {
    replayregisterer::start();
    id_ = viewid();
    if (auto* r = reg()) r->create(id_, replayregister::playersteps);
}

void playerreplayregisterer::fixed_update() {
    auto* r = reg();
    if (!r) return;
    // The clip that is playing, so that the replayed figure moves as the duellist did.
    engine::animator* a = animations ? animations->anim : nullptr;
    if (a && a->is_playing())
        r->add(id_, obj().position(), obj().rotation(), a->playing_name(), a->time());
    else
        r->add(id_, obj().position(), obj().rotation(), {}, 0);
}

}  // namespace torvane
