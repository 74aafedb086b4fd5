#include "backend/playfabmanager.h"

#include "data/helper.h"
#include "data/keys.h"
#include "data/register_.h"
#include "support/log.h"

namespace torvane {

void playfabmanager::awake() {
    if (!claim_singleton<playfabmanager>()) {
        engine::destroy(&obj());
        return;
    }
    obj().dont_destroy_on_load();
}

services::title_backend_api* playfabmanager::backend() const {
    return owner_game().service<services::title_backend_api>();
}

void playfabmanager::requestsave() {
    if (auto* p = ins()) p->save();
}

void playfabmanager::save() {
    stop_routine("delayedsave");
    start_routine("delayedsave", delayedsave());
}

engine::routine playfabmanager::delayedsave() {
    co_await engine::next_fixed_step();
    // Without a backend client or a profile there is nobody to send to or nothing to send; the
    // request waits rather than writing starting values over the account.
    while (!backend() || !register_::ins()) co_await engine::next_fixed_step();
    saveuserdata();
}

std::vector<services::statistic_update> playfabmanager::buildstatistics() {
    auto* r = register_::ins();
    auto& s = engine::the_game().store();
    const int gold = r ? r->gold : 0, emblem = r ? r->emblem : 0, score = r ? r->rating : 0;
    return {
        {"gold", gold},
        {"emblem", emblem},
        {"knife", keys::currentknife.get(s)},
        {"pknifes", helper::requestpknifes()},
        {"uknifes", helper::requestuknifes()},
        {"emblems", helper::requestemblems()},
        {"Score", score},
        {"quarryopened", keys::quarryopened.get(s)},
        {"curtime", keys::curtime.get(s)},
        {"chestdaytimer", keys::chestdaytimer.get(s)},
    };
}

void playfabmanager::saveuserdata() {
    auto* b = backend();
    if (!b) return;
    engine::ref<playfabmanager> self(this);
    engine::game* g = &owner_game();
    b->update_player_statistics(
        buildstatistics(),
        [self, g] {
            if (!self) return;
            engine::game::scope s(*g);
            log::post("Playfab; Save user data success");
        },
        [self, g](const services::error& e) {
            if (!self) return;
            engine::game::scope s(*g);
            log::post("Playfab; Save user data failure with error : " + e.name);
            // A new update with the values of that moment, one physics step later; no limit.
            self->save();
        });
}

}  // namespace torvane
