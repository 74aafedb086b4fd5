#include "duel/mouselook.h"

#include "duel/rotatepanel.h"
#include "engine/game.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace torvane {

namespace {

// A click that takes the cursor back must land on the view, not on a control: nothing of the UI
// under it, or only the aiming panel that lies under the whole HUD.
bool onview(engine::game& g, engine::vec2 pixel) {
    auto* ui = engine::ui::ui_system::find(g);
    if (!ui) return true;
    engine::ui::graphic* hit = ui->raycast(pixel);
    return !hit || hit->obj().get<rotatepanel>();
}

}  // namespace

engine::vec2 mouselook::look(engine::game& g, bool live) {
    auto& in = g.input();
    clicked_ = false;
    if (in.mouse_as_touch) return {0, 0};  // the mouse is a finger: the drag panel aims
    if (!live || !g.focused()) return mouse(g, live);
    // Pushing the stick up looks up; its y is positive toward the player.
    engine::vec2 s = in.right_stick();
    engine::vec2 stick = engine::vec2{s.y, s.x} * (stickdegreespersecond * g.delta_time());
    return mouse(g, live) + stick;
}

bool mouselook::throwclick(engine::game& g) {
    auto& in = g.input();
    for (auto c : in.bound.of(engine::action::throw_knife))
        if (c >= engine::bindings::mouse(0) && in.get_mouse_button_down(c - engine::bindings::mouse(0))) return true;
    return false;
}

engine::vec2 mouselook::mouse(engine::game& g, bool live) {
    auto& in = g.input();
    if (!g.focused()) {
        // The focus took the cursor away; coming back needs a click, as after Escape.
        if (holding_) letgo_ = true;
        holding_ = false;
        in.capture_mouse(false);
        return {0, 0};
    }
    if (!live) {
        if (holding_) in.capture_mouse(false);
        holding_ = false;
        return {0, 0};
    }
    if (holding_ && in.action_down(engine::action::free_cursor, false)) {
        letgo_ = true;
        holding_ = false;
        in.capture_mouse(false);
        return {0, 0};
    }
    if (letgo_) {
        if (!in.get_mouse_button_down(0) || !onview(g, in.mouse_position())) return {0, 0};
        letgo_ = false;
    }
    if (!holding_ || !in.mouse_captured()) {
        // The motion of this frame was made with a free cursor: it does not count.
        holding_ = true;
        in.capture_mouse(true);
        return {0, 0};
    }
    clicked_ = throwclick(g);
    return engine::vec2{-in.mouse_y(), in.mouse_x()} * degreesperpixel;
}

void mouselook::release(engine::game& g) {
    if (holding_) g.input().capture_mouse(false);
    holding_ = false;
    letgo_ = false;
    clicked_ = false;
}

}  // namespace torvane
