// A scene to render before the game's own scenes exist, and the benchmark's stand-in for a duel:
// a low-poly valley with two platforms and duellists, crates, trees, a torch with its particles
// and light, a knife with a trail rebuilt every frame, a knife camera shown in a raw image, and a
// HUD (panel, texts, health circles with fills, a button).
#pragma once

#include <memory>

#include "render/components.h"
#include "ui/controls.h"

namespace engine {

struct demo_scene {
    object* main_camera = nullptr;
    camera* knife_camera = nullptr;
    std::shared_ptr<render_texture> knife_view;
    ui::raw_image* knife_image = nullptr;
    ui::text* title = nullptr;
    ui::button* button = nullptr;
    int clicks = 0;
};

// variant 0: the afternoon view from behind the left duellist; 1: the opposite side at dusk.
std::shared_ptr<demo_scene> build_demo_scene(game& g, int variant = 0);

}  // namespace engine
