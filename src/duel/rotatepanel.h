// The HUD's drag panel for touch aim. The first finger down owns it; its drags become this frame's
// aim change, used once and cleared after the frame. The first drag event of a press is skipped
// (it carries the jump from where the finger landed).
#pragma once

#include "engine/game.h"
#include "engine/object.h"
#include "ui/events.h"

namespace torvane {

class rotatepanel : public engine::behaviour,
                    public engine::singleton<rotatepanel>,
                    public engine::ui::pointer_down_handler,
                    public engine::ui::pointer_up_handler,
                    public engine::ui::drag_handler {
public:
    // x: pitch change, y: yaw change, degrees before the duellist's own sensitivity.
    engine::vec2 delta{0, 0};
    float sensitivity = 0.25f;
    int touchid = 0;
    bool moving = false;
    bool firstdelta = true;

    void pointerdown(int pointerid);
    void pointerup(int pointerid);
    // `drag`: the pointer's motion in pixels since its last event (y up).
    void drag(int pointerid, engine::vec2 motion);

    void on_pointer_down(const engine::ui::pointer_event& e) override { pointerdown(e.pointer_id); }
    void on_pointer_up(const engine::ui::pointer_event& e) override { pointerup(e.pointer_id); }
    void on_drag(const engine::ui::pointer_event& e) override { drag(e.pointer_id, e.delta); }

    void awake() override;
    void late_update() override;
};

}  // namespace torvane
