// An empty component kept for scenes that carry it; nothing in the game refers to it.
#pragma once

#include "engine/object.h"

namespace torvane {

class globaldata : public engine::behaviour {};

}  // namespace torvane
