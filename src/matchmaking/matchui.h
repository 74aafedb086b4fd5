// The overlay screen of matchmaking: a spinning knife while the search runs, a cancel button that
// shows up when the wait gets long, and the versus screen that presents both players, loads the
// chosen map, counts 3-2-1 and releases the duel when both clients are ready. It lives on the
// persistent connection object, so the same routine runs before and after the map load.
#pragma once

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane {

class matchui : public engine::behaviour {
  public:
    // Anchored x of the boxes: outside the screen, and shown.
    static constexpr float boxout = 410, boxin = 10;
    static constexpr float cancelbuttondelay = 5;
    static constexpr int quarrylevel = 2;
    static constexpr int quarryfee = 25;
    static constexpr int versussound = 17;

    engine::ui::rect_transform* player1box = nullptr;
    engine::ui::text* player1name = nullptr;
    engine::ui::text* player1rating = nullptr;
    engine::ui::image* player1ratingimage = nullptr;
    engine::ui::image* player1emblemimage = nullptr;
    engine::ui::image* player1knifeicon = nullptr;
    engine::ui::rect_transform* player2box = nullptr;
    engine::ui::text* player2name = nullptr;
    engine::ui::text* player2rating = nullptr;
    engine::ui::image* player2ratingimage = nullptr;
    engine::ui::image* player2emblemimage = nullptr;
    engine::ui::image* player2knifeicon = nullptr;
    engine::object* rotatingvs = nullptr;
    engine::ui::canvas_group* vsgroup = nullptr;
    engine::ui::canvas_group* searchinggroup = nullptr;
    engine::object* searchingknifeicon = nullptr;
    engine::ui::canvas_group* vstext = nullptr;
    engine::ui::canvas_group* battlebegins = nullptr;
    engine::ui::text* counter = nullptr;
    engine::object* cancelbutton = nullptr;
    // The screen's own canvas, switched on while it shows anything.
    engine::object* canvasobject = nullptr;
    bool otherplayerleftgame = false;

    void search();
    void showcancelbutton();
    void hidecancelbutton();
    void cancel();
    void cancelsearch();
    // Puts every element into its rest state (the scene builder calls it once).
    void reststate();

    // Started by name from the connection object.
    void startloadlevel();
    void startcontinueloadloop();
    engine::routine loadlevelroutine();
    engine::routine continueloadloop();

    bool showing() const { return canvasobject && canvasobject->active_self(); }

  private:
    engine::routine cancelbuttonroutine();
    void resetversus();
    void fillboxes();
    void spin(engine::object* o, float degreespersecond);
    static void show(engine::ui::canvas_group* g, bool on);
    static void fademusicin();
    static void fademusicout();
};

}  // namespace torvane
