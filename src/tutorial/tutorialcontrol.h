// The player's controls in the tutorial: looking around (drags on the move area on phones and
// with --touch; on the desktop the held cursor, as in a duel), stepping between the three positions with the
// two move buttons (on a keyboard the keys bound to the steps, on a pad the shoulders or the left stick),
// throwing the tutorial knife with the throw button (the keys bound to throw, a pad's A or right
// trigger), and the knife view that shows the last thrown knife's camera.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "duel/mouselook.h"
#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace engine {
class camera;
class render_texture;
namespace ui {
class image;
class raw_image;
struct pointer_event;
}  // namespace ui
}  // namespace engine

namespace torvane {

class tutorialcontrol : public engine::behaviour {
  public:
    // Degrees of turn per pixel of a drag.
    static constexpr float dragdegrees = 0.25f;
    // The look's pitch range (negative looks up), as the practice range holds it.
    static constexpr float pitchup = -70, pitchdown = 20;
    // Seconds of a move and of the throw's cooldown.
    static constexpr float moveseconds = 1, shootseconds = 1;

    std::array<engine::ui::image*, 2> movebuttons{nullptr, nullptr};
    engine::ui::image* shootbutton = nullptr;
    bool canmove = true, canshoot = true, canturn = true;
    engine::object* player = nullptr;
    // The knife template: builds a thrown tutorial knife at a pose.
    std::function<engine::object*(engine::game&, engine::vec3, engine::quat)> knife;
    engine::ui::raw_image* camimage = nullptr;
    std::shared_ptr<engine::render_texture> knifecamrender;
    int place = 1;
    std::array<engine::vec3, 3> places{};

    // Raised when a lesson's action was done: the look turned far enough, a move ended, a throw.
    std::function<void()> onlooked, onmoved, onshot;
    // Degrees the look must turn in all before the look lesson counts as done.
    float looklessondegrees = 30;
    // The desktop's held cursor.
    torvane::mouselook mouse;

    void rotate(const engine::ui::pointer_event& e);
    void move(int value);
    void shoot();
    void openknifecamera(engine::camera* cam);
    void closeknifecamera(engine::camera* cam);

    // The camera the knife view shows, while it exists.
    engine::camera* currentcam() const;
    bool moving() const { return !canmove; }
    // Knives this control threw.
    int thrown() const { return thrown_; }

    // Turns the look by (pitch, yaw) degrees with the pitch held in range; a turn that would leave
    // no valid rotation is skipped.
    void turn(float pitchchange, float yawchange);

    void start() override;
    void update() override;
    void on_destroy() override;

  private:
    engine::routine moveroutine(int value);
    engine::routine shootroutine();
    bool touchlook() const;
    bool cursorlive() const;
    bool lookopen() const;
    void playsound(int id);

    engine::ref<engine::camera> currentcam_;
    float turned_ = 0;
    int thrown_ = 0;
};

}  // namespace torvane
