// The menu's small UI builders: rectangles anchored at a point of their parent, images, bold
// captions and slab buttons with a pressed look. The menu scene and the account panels share them
// so the panels read as one game.
#pragma once

#include <string>

#include "engine/game.h"
#include "scenes/palette.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane::menuwidgets {

constexpr engine::vec2 centre{0.5f, 0.5f};

// One rectangle under `parent`, anchored at one point of it.
engine::ui::rect_transform* place(engine::game& g, const std::string& name, engine::object* parent,
                                  engine::vec2 anchor, engine::vec2 position, engine::vec2 size,
                                  engine::vec2 pivot = centre);
// A rectangle filling its parent.
engine::ui::rect_transform* fill(engine::game& g, const std::string& name, engine::object* parent);
engine::ui::image* image(engine::ui::rect_transform* r, engine::vec4 colour, const char* sprite = "");
engine::ui::text* label(engine::ui::rect_transform* r, const std::string& words, float size,
                        engine::vec4 colour = palette::cream,
                        engine::ui::text_anchor a = engine::ui::text_anchor::middle_center, bool bold = true);
// A button drawn by sprite `look` (and `look` + "pressed" while held) with a caption filling it.
engine::ui::button* button(engine::game& g, const std::string& name, engine::object* parent,
                           engine::vec2 anchor, engine::vec2 position, engine::vec2 size,
                           const std::string& caption, const std::string& look = "menu/button",
                           float captionsize = 0);

}  // namespace torvane::menuwidgets
