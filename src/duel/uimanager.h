// The match HUD as the duel sees it: the knife view routing, both health rows, the move cool-down
// that holds `manager.timing`, the clock's display, the reload fill, the cross-hair, the command
// buttons' entry and the five result screens. The duel writes the HUD as plain state (`hudimage`,
// `hudtext`); the layout (scenes/hudlayout) binds each state to a drawn widget, and after every
// frame's tweens the bound widgets take the state over. The logic does not depend on whether
// anything is bound or drawn.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "engine/sprite.h"

namespace engine {
class render_texture;
namespace ui {
class graphic;
class text;
class raw_image;
class canvas_group;
}  // namespace ui
}  // namespace engine

namespace torvane {

class rotatepanel;
class timer;
class winui;
class loseui;
class drawui;
class disconnectedui;
class noconnectionui;

// The state of one image of the HUD.
struct hudimage {
    bool active = true;
    engine::sprite sprite;
    engine::vec4 color{1, 1, 1, 1};
    float fillamount = 1;
    engine::vec2 size{100, 100};
    float alpha() const { return color.a; }
    bool white() const { return color.r == 1 && color.g == 1 && color.b == 1 && color.a == 1; }
};

// The state of one text of the HUD.
struct hudtext {
    bool active = true;
    std::string text;
    engine::vec4 color{1, 1, 1, 1};
};

class uimanager : public engine::behaviour, public engine::singleton<uimanager> {
  public:
    // One health row: three circles, white while the point is held. Row 0 flashes the blood image
    // when it loses a point; row 1 shows its hit canvas.
    struct healthui {
        std::array<hudimage, 3> healthcircles;
        bool playerrow = true;
        hudimage bloodhit{.active = false};
        bool hitcanvas = false;
        float hitcanvasgroup = 1;  // the hit canvas's panel alpha

        // Returns whether the row lost a point now (and flashed).
        bool update(int value);
        void fill();
    };

    std::array<healthui, 2> healthuis;
    hudimage camimage{.active = false};
    // Where the knife that last hit this client's duellist came from: an arrow at the edge of the
    // screen turned `hithintangle` degrees clockwise from the top (toward the thrower), fading with
    // the red flash.
    hudimage hithint{.active = false};
    float hithintangle = 0;
    // The knife camera's target; the knife view shows it.
    std::shared_ptr<engine::render_texture> knifecamrender;
    // The knife camera now routed to the knife view (a camera behaviour of the knife).
    engine::behaviour* currentcam() const { return currentcam_.get(); }
    engine::object* startcam = nullptr;
    torvane::timer* timer = nullptr;
    hudimage shootimage;
    hudimage crosshairimage;
    hudimage timerbackgroundimage;
    engine::sprite timerbackgroundsprite{"hud/timerwarning"};
    hudtext timertext;
    winui* winscreen = nullptr;
    loseui* losescreen = nullptr;
    drawui* drawscreen = nullptr;
    disconnectedui* disconnectedscreen = nullptr;
    noconnectionui* noconnectionscreen = nullptr;
    hudtext opponentname;
    // Authored with the HUD; nothing drives it.
    engine::ui::raw_image* camerareplay = nullptr;
    // The aiming drag panel.
    torvane::rotatepanel* rotator = nullptr;
    std::vector<hudimage*> movementimages;
    std::array<hudimage, 2> movefills;  // the move timer's two fill images, listed in movementimages

    // Raised when a knife camera is routed (the renderer points it at the knife view's texture).
    std::function<void(engine::behaviour*)> onknifecamera;

    void openknifecamera(engine::behaviour* camera);
    void closeknifecamera(engine::behaviour* camera);
    void disableknifecamera();
    void updatehealth();
    // Shows the hit hint turned toward `thrower` as the own duellist's look camera sees it.
    void pointhithint(engine::vec3 thrower);
    void takecommand(const std::string& command);
    void zeromovetimerfillroutine();
    engine::routine movetimerfillroutine();
    // Starts "movetimerfillroutine" (the move cool-down), replacing one that runs.
    void startmovetimerfill();

    // ---- drawing the state ----
    // `widget` shows `state` from now on: its object's activity, its colour as the widget's own
    // colour at binding time times the state's colour, and for images the sprite (when the state
    // names one) and the fill; with `withsize`, also the rectangle's size.
    void bind(hudimage& state, engine::ui::graphic* widget, bool withsize = false);
    void bind(hudtext& state, engine::ui::text* widget);
    // The opponent row's hit canvas: `canvas` is switched with `hitcanvas`, `group` takes its alpha.
    void bindhitcanvas(engine::object* canvas, engine::ui::canvas_group* group);
    // The hit hint's pivot at the middle of the screen: switched and turned with `hithint`.
    void bindhithint(engine::object* pivot);
    // Copies every bound state to its widget (after each frame's tweens; tests may call it).
    void present();

    float movetimer() const { return movetimer_; }
    float movetimerdefault() const { return movetimerdefault_; }

    void awake() override;
    void start() override;
    void late_update() override;
    void on_destroy() override;

  private:
    struct imagebinding {
        hudimage* state;
        engine::ref<engine::ui::graphic> widget;
        engine::vec4 tint;
        bool withsize;
    };
    struct textbinding {
        hudtext* state;
        engine::ref<engine::ui::text> widget;
        engine::vec4 tint;
    };
    std::vector<imagebinding> imagebindings_;
    std::vector<textbinding> textbindings_;
    engine::ref<engine::object> hitcanvasview_;
    engine::ref<engine::ui::canvas_group> hitgroupview_;
    engine::ref<engine::object> hithintview_;
    engine::ref<engine::behaviour> currentcam_;
    float movetimer_ = 6;
    float movetimerdefault_ = 6;
};

}  // namespace torvane
