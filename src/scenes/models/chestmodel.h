// The menu's two chests: a wooden free chest with brass bands and an iron-bound combat chest. The
// lid is a child "lid" hinged at the back; the animator on the root plays "open" (the lid swings
// up and back) and "closed" (its first pose).
#pragma once

#include <string>

#include "anim/animator.h"
#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

engine::anim_clip_set chestclips();
engine::object* buildchest(engine::game& g, const std::string& name, bool combat, engine::object* parent = nullptr);

}  // namespace torvane
