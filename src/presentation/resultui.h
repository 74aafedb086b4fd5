// What the five result screens share: the panels they stage and the steps that pay out the match
// (rating, win counters, gold, the OK control, the recording and leaving the room). Each screen
// adds its own opening and chooses how its numbers are written.
#pragma once

#include "engine/object.h"
#include "engine/routine.h"

namespace engine::ui {
class canvas_group;
class rect_transform;
class image;
class text;
class raw_image;
}  // namespace engine::ui

namespace torvane {

class resultui : public engine::behaviour {
  public:
    // All set when the screen is authored. `rating`, `gold` and `ok` start at alpha 0 and scale 0,
    // `sign` outside the screen and `subpanel` hidden.
    engine::ui::canvas_group* subpanel = nullptr;
    engine::ui::rect_transform* sign = nullptr;
    engine::ui::canvas_group* rating = nullptr;
    engine::ui::image* ratingimage = nullptr;
    engine::ui::canvas_group* gold = nullptr;
    engine::ui::text* ratingtext = nullptr;
    engine::ui::text* goldtext = nullptr;
    engine::ui::canvas_group* ok = nullptr;
    // The sign's caption under the title; a screen may change it when it opens.
    engine::ui::text* subtitle = nullptr;
    // The win and lose cards' replay controls beside OK (null elsewhere). Authored hidden; each
    // is shown with OK only when it has something to replay.
    engine::object* killcambutton = nullptr;
    engine::object* slowmobutton = nullptr;

    // The change and the reward of the current run.
    int plusrating = 0;
    int plusgold = 0;

    // How many times the entry was reached (the manager guarantees at most once per match).
    int opened = 0;
    // Set when the sequence has run to its end.
    bool finished = false;
    // Set when the screen opens: the match ended when the clock ran out, with both duellists
    // still standing (a win or loss on health left, not on a fall).
    bool decidedonclock = false;

    // Whether the kill-cam has a deciding throw to show here.
    static bool killcamready();
    // Whether the slow-motion pictures have something to show here (the screen's own list).
    virtual bool slowmoready() const { return false; }
    // Both duellists still have health: an outcome reached that way came from the clock.
    static bool bothstanding();

    // Slide times and pauses of the staging.
    static constexpr float slidetime = 0.5f;
    static constexpr float fadetime = 0.25f;
    static constexpr float poptime = 0.075f;

  protected:
    // How a screen pays out and writes its numbers.
    struct payout {
        int situation = 0;
        bool signedtext = true;     // "+" and the change; else the bare number, 0 at a rating of 0
        bool wincounters = false;   // daily chest, daily gold and "winopenreviewcount"
        bool goldlimit = false;     // the gold-limit notice may stand in for the reward
        bool validrecord = false;   // stop the recording at the end as worth sharing
    };
    // The shared opening of the draw and disconnection screens: wait, close the knife view, slide
    // the sign in, then fade the card in.
    engine::routine shortopening();
    engine::routine slidesign();
    engine::routine showsubpanel();
    // The steps from the rating row to leaving the room.
    engine::routine paysteps(payout p);
    // The gold-limit notice of the screens that have one.
    virtual engine::ui::text* goldlimitnotice() const { return nullptr; }
    // The recording stopped as not worth sharing, at the start of a sequence.
    static void stoprecording(bool valid);
    void begin();
    // Shows each replay control that has something to replay and hides the others.
    void showreplaycontrols();
};

}  // namespace torvane
