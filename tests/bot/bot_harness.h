// A duel between two clients on the duel harness (real room server on loopback, one manual clock)
// with a bot on either side, and the opponent's health raised so that a whole match of throws can
// be counted without it ending at the third hit.
#pragma once

#include <memory>

#include "bot/bot.h"
#include "duel/health.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel_harness.h"

namespace bot_test {

class bot_duel : public duel_test::duel_harness {
  public:
    bot_duel(uint64_t seed_a = 11, uint64_t seed_b = 22) : duel_harness(seed_a, seed_b) {}

    // Pairs, loads map 1 and starts the duel with a calm wind; `toughness` is both duellists'
    // health on both clients.
    bool begin(float toughness = 1000, engine::platform pa = engine::platform::desktop, int knife_a = 0) {
        a.device().platform = pa;
        if (!pair()) return false;
        start_duel(1, 0, knife_a);
        for (engine::game* g : {&a, &b}) {
            engine::game::scope s(*g);
            for (auto* p : torvane::manager::ins()->players)
                if (auto* hp = p->obj().get<torvane::health>()) hp->healthvalue = toughness;
        }
        return true;
    }

    // Waits for the master client's own draw, then sends a wind of its choosing in its place.
    void setwind(float value) {
        run(0.5);
        in(a,
           [&] { torvane::manager::ins()->view()->rpc("startwind", services::call_target::all, {value}); });
        tick(2);
    }

    // The wind as the master client drew it, on both clients.
    float wind() {
        return in(a, [] { return torvane::manager::ins()->windstrength(); });
    }

    std::unique_ptr<torvane::bot> bot_a, bot_b;
};

}  // namespace bot_test
