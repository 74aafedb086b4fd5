// The controls page of the menu's settings: one row per action with the keys that do it. Pressing a
// row's button listens for the next key (or mouse button) and binds it alone to that action; a key
// another duel action already has is refused and said, and nothing changes. Escape (and whatever
// is bound to back) never binds: it leaves the page. "Reset to defaults" puts every key back. Each
// change is written to the settings file's "bindings" at once.
#pragma once

#include <string>
#include <vector>

#include "engine/input.h"
#include "engine/game.h"
#include "engine/object.h"

namespace engine::ui {
class button;
class text;
}  // namespace engine::ui

namespace torvane {

class controlspage : public engine::behaviour, public engine::singleton<controlspage> {
  public:
    struct row {
        engine::action what = engine::action::step_left;
        engine::ui::button* keys = nullptr;
        engine::ui::text* keystext = nullptr;
    };
    std::vector<row> rows;
    engine::ui::text* status = nullptr;

    // "STEP LEFT", "THROW", ...
    static std::string title(engine::action a);

    void listen(engine::action a);
    bool listening() const { return listening_; }
    void cancel();
    void resettodefaults();
    // The rows' keys as bound now.
    void refresh();

    void awake() override;
    void on_enable() override;
    void on_disable() override { cancel(); }
    void update() override;

  private:
    void bind(engine::bindings::control c);
    void save();
    void say(const std::string& words);
    bool listening_ = false;
    bool fresh_ = false;
    engine::action waiting_ = engine::action::step_left;
};

}  // namespace torvane
