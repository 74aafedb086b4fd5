/*
 * Opens a track under the knife's view id at start, appends the pose in each fixed step and drops
 * the track on destruction; without a register these steps are skipped.
 */
#include "presentation/knifereplayregisterer.h"

#include "presentation/replayregister.h"

namespace torvane {

void knifereplayregisterer::start() {
    replayregisterer::start();
    id_ = viewid();
    if (auto* r = reg()) r->create(id_, replayregister::knifesteps, &obj());
}

void knifereplayregisterer::fixed_update() {
    if (auto* r = reg()) r->add(id_, obj().position(), obj().rotation());
}

void knifereplayregisterer::on_destroy() {
    if (auto* r = reg()) r->drop(id_);
}

}  // namespace torvane
