// The colours the HUD and the menus share, so that both read as one game: warm darks for panels,
// cream for text, saturated accents for what matters.
#pragma once

#include "engine/math.h"

namespace torvane::palette {

constexpr engine::vec4 white{1, 1, 1, 1};
constexpr engine::vec4 plumlight{0.33f, 0.24f, 0.31f, 1};
constexpr engine::vec4 ink{0.17f, 0.11f, 0.13f, 1};
constexpr engine::vec4 cream{1.0f, 0.95f, 0.86f, 1};
constexpr engine::vec4 gold{0.96f, 0.73f, 0.26f, 1};
constexpr engine::vec4 orange{0.91f, 0.54f, 0.17f, 1};
constexpr engine::vec4 red{0.75f, 0.15f, 0.17f, 1};
// The brighter red of warnings on the menu's lighter panels.
constexpr engine::vec4 warning{0.86f, 0.22f, 0.2f, 1};
constexpr engine::vec4 teal{0.16f, 0.62f, 0.56f, 1};
constexpr engine::vec4 slate{0.36f, 0.42f, 0.55f, 1};
constexpr engine::vec4 clear{0, 0, 0, 0};

}  // namespace torvane::palette
