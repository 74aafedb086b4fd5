/*
 * Polls six number keys on each update and cross-fades the animator it finds to the clip at the
 * same index.
 */
#include "support/animtest.h"

#include "anim/animator.h"
#include "engine/game.h"

namespace torvane {

void animtest::update() {
    static constexpr engine::key keys[6] = {engine::key::alpha1, engine::key::alpha2, engine::key::alpha3,
                                            engine::key::alpha4, engine::key::alpha5, engine::key::alpha6};
    auto& in = owner_game().input();
    for (size_t i = 0; i < 6; ++i) {
        // With four clips, keys 5 and 6 do nothing.
        if (!in.get_key_down(keys[i]) || i >= animations.size()) continue;
        if (auto* a = obj().get_in_children<engine::animator>()) a->cross_fade(animations[i], 0.15f);
    }
}

}  // namespace torvane
