// The in-game canvases' small UI builders (1920 x 1080 reference): rectangles pinned at a point of
// their parent, images, captions, the HUD's raised buttons and fill bars. The duel's HUD, the
// tutorial and the practice range share them so the screens read as one game.
#pragma once

#include <string>

#include "engine/game.h"
#include "scenes/palette.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane::hudwidgets {

// A rectangle under `parent`, its anchor at one point of the parent and its pivot at `pivot`.
engine::object* node(engine::game& g, const std::string& name, engine::object* parent, engine::vec2 anchor,
                     engine::vec2 pivot, engine::vec2 pos, engine::vec2 size);
// A rectangle filling its parent.
engine::object* fullscreen(engine::game& g, const std::string& name, engine::object* parent);
// An image of `sprite` (a plain block of colour when empty); `catches` makes it take presses.
engine::ui::image* image(engine::object* o, const std::string& sprite, engine::vec4 color = {1, 1, 1, 1},
                         bool catches = false);
// A caption on one line (no wrapping).
engine::ui::text* label(engine::object* o, const std::string& value, float size, engine::vec4 color = palette::cream,
                        engine::ui::text_anchor align = engine::ui::text_anchor::middle_center, bool bold = true);
engine::ui::canvas_group* group(engine::object* o, float alpha, bool interactable = true);
// A raised button in the HUD's orange (or teal) look, its pressed sprite set.
engine::ui::button* button(engine::game& g, const std::string& name, engine::object* parent, engine::vec2 anchor,
                           engine::vec2 pivot, engine::vec2 pos, engine::vec2 size, bool teal);
// A bar that fills from the left inside a frame; returns the fill image.
engine::ui::image* fillbar(engine::game& g, const std::string& name, engine::object* parent, engine::vec2 anchor,
                           engine::vec2 pivot, engine::vec2 pos, engine::vec2 size, engine::vec4 c);

}  // namespace torvane::hudwidgets
