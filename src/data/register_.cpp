#include "data/register_.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "backend/playfabmanager.h"
#include "data/catalogue.h"
#include "data/keys.h"
#include "support/log.h"

#if __has_include("support/fademusic.h")
#include "support/fademusic.h"
#define TORVANE_HAS_FADEMUSIC 1
#endif

namespace torvane {

void register_::awake() {
    if (!claim_singleton<register_>()) {
        // The first profile keeps its state; this copy came with a later scene.
        engine::destroy(&obj());
        return;
    }
    obj().dont_destroy_on_load();
    // A scene may author its own catalogue; otherwise it comes from the asset files.
    if (knifes.empty() && ratingtiers.empty() && emblems.empty()) {
        catalogue c;
        std::string error;
        if (loadcatalogue(assetsdir(), c, error)) {
            knifes = std::move(c.knifes);
            ratingtiers = std::move(c.ratingtiers);
            emblems = std::move(c.emblems);
            catalogueloaded_ = true;
        } else {
            catalogueerror_ = error;
            std::fprintf(stderr, "register: %s\n", error.c_str());
            log::post("Catalogue; " + error);
        }
    } else {
        catalogueloaded_ = true;
    }
}

void register_::start() {
    owner_game().device().target_frame_rate = 60;
#ifdef TORVANE_HAS_FADEMUSIC
    if (auto* listener = owner_game().find("Audio Listener"))
        if (auto* music = listener->get<fademusic>()) music->startmusic();
#endif
    registerdevicetype();
}

void register_::registerdevicetype() {
    if (owner_game().device().platform == engine::platform::android) devicetype = 1;
}

int register_::goldafter(int val) const {
    // The sum is limited, not the change; 64 bits so that no change can wrap around.
    int64_t sum = static_cast<int64_t>(gold) + val;
    return static_cast<int>(std::clamp<int64_t>(sum, 0, maxgold));
}

void register_::setgold(int val) {
    if (val == 0) return;
    gold = goldafter(val);
    keys::gold.set(owner_game().store(), gold);
    playfabmanager::requestsave();
}

void register_::setrating(int val) {
    if (val == 0) return;
    // The sum is limited, not the change; 64 bits so that no change can wrap around.
    int64_t sum = static_cast<int64_t>(rating) + val;
    rating = static_cast<int>(std::clamp<int64_t>(sum, 0, maxrating));
    auto& s = owner_game().store();
    keys::rating.set(s, rating);
    if (rating >= quarryrating) keys::quarryopened.set(s, 1);
    playfabmanager::requestsave();
}

void register_::registerunlocks() {
    for (auto& k : knifes) {
        if (rating >= k.rating && !k.knifeunlocked) {
            k.knifeunlocked = true;  // stays unlocked if the rating falls again
            playfabmanager::requestsave();
        }
    }
}

const register_::knifedata* register_::knife(int index) const {
    if (index < 0 || index >= static_cast<int>(knifes.size())) return nullptr;
    return &knifes[static_cast<size_t>(index)];
}

const register_::knifedata* register_::currentknifedata() const {
    return knife(currentknife);
}

}  // namespace torvane
