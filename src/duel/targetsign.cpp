/*
 * Turns the board over once: shot blocks repeats, and onhit runs after the quarter-second tween if
 * the board still exists.
 */
#include "duel/targetsign.h"

#include "engine/game.h"
#include "engine/tween.h"

namespace torvane {

void targetsign::hit() {
    if (shot) return;
    shot = true;
    engine::ref<targetsign> self(this);
    engine::tweens::rotate_local_shortest(&obj(), engine::euler(0, -90, -90), 0.25f).on_complete([self] {
        if (auto* t = self.get(); t && t->onhit) t->onhit();
    });
}

}  // namespace torvane
