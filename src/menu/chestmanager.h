// The menu's two chests of gold. The free chest is ready when its cool-down on the trusted clock
// has run out; a rewarded advert watched to the end opens it. The combat chest fills with the wins
// of a game day; five make it ready, and its opening offers an advert for half its value again.
// A once-a-second refresh keeps both displays, and `refresh()` at once when the stored times change
// (a cloud load): a collect button stands only while its chest can pay, and goes when the ready
// time moves into the future. Each opening is a camera move onto its chest with effects, a sound
// and a purse counting up. A chest opens only when ready and only once: the gold is in the
// profile, and a save asked, at the opening's first step.
#pragma once

#include <array>
#include <string>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "ui/elements.h"

namespace torvane {

class chestmanager : public engine::behaviour {
  public:
    static constexpr int freemin = 35, freemax = 59;
    static constexpr int combatmin = 200, combatmax = 349;
    static constexpr int opensound = 13;

    engine::object* freevisiblechest = nullptr;
    engine::object* freeinvisiblechest = nullptr;
    engine::object* freelineparticle = nullptr;
    engine::object* freeflameparticle = nullptr;
    engine::object* freemenu = nullptr;
    engine::object* freecamera = nullptr;
    engine::object* freechestlight = nullptr;
    engine::ui::text* freevaluetext = nullptr;
    engine::ui::text* freegoldtext = nullptr;
    engine::object* freeokobject = nullptr;
    engine::object* freevalueobject = nullptr;
    engine::object* freecollectbutton = nullptr;
    engine::ui::text* freetimer = nullptr;
    bool freeopened = false;

    engine::object* combatvisiblechest = nullptr;
    engine::object* combatinvisiblechest = nullptr;
    engine::object* combatlineparticle = nullptr;
    engine::object* combatflameparticle = nullptr;
    engine::object* combatmenu = nullptr;
    engine::object* combatcamera = nullptr;
    engine::object* combatchestlight = nullptr;
    engine::ui::text* chesttimeravailabletext = nullptr;
    engine::ui::text* chesttimer = nullptr;
    engine::ui::text* combatvaluetext = nullptr;
    engine::ui::text* combatgoldtext = nullptr;
    engine::object* combatokobject = nullptr;
    engine::object* combatvalueobject = nullptr;
    engine::ui::text* combatwins = nullptr;
    engine::object* combatcollectbutton = nullptr;
    std::array<engine::ui::image*, 5> combatprogress{};
    engine::ui::image* combatprogressbackground = nullptr;
    engine::object* mainmenu = nullptr;
    engine::object* combatwatchvideobutton = nullptr;
    engine::ui::text* combatchestamount = nullptr;
    int combatchestvalue = 0;

    // The countdown of `seconds`: whole hours (0 to 24), ":", minutes as two digits (1 to 60, so
    // never 00), in single precision.
    static std::string countdowntext(int seconds);
    // Shown by both countdowns while the trusted clock is not known yet.
    static constexpr const char* waitingtext = "--:--";

    void freeopenchest();
    void freeclose();
    void freeready();
    // The free chest back to cooling down: the closed chest, the countdown, no collect button.
    void freewaiting();
    // Both chests' displays and buttons from the stored times now (the once-a-second step).
    void refresh();
    void combatopenchest();
    void combatclose();
    void combatchestvideopressed();
    void combatchestvideowatched();
    void combatready();
    void showbar();
    void showcollectbutton();
    void showtimer();
    void opencombatchestvideobutton();
    void increasegoldui();
    // The back key on an opening screen: closes it once its OK shows, and is swallowed before
    // that. False when no opening screen is up.
    bool backkey();

    // Starts `freeopenchestroutine` (the advert controller's way in after a finished advert).
    void startfreeopenchestroutine();
    // An opening is running or its screen is still up.
    bool freeopening() const { return freeopening_; }
    bool combatopening() const { return combatopening_; }
    int goldincreasevalueshown() const { return goldincreasevalue; }

    void start() override;

  private:
    engine::routine processtime();
    void processfreechest();
    void processbattlechest();
    engine::routine freeopenchestroutine();
    engine::routine combatopenchestroutine();
    // Steps 2 to 6 of an opening: the camera's move, the flame, the lid, the light, the sound.
    engine::routine openingsteps(engine::object* camera, engine::object* flame, engine::object* chest,
                                 engine::object* light);
    void countgold(int from, int amount, float seconds);
    void showprogress(bool on);
    void schedulereminders();

    int goldincreasevalue = 0;
    bool freeopening_ = false, combatopening_ = false;
    // The advert bonus of the chest being shown: offered, asked for (an advert is up), then paid
    // or lost; one payment per chest whatever the advert service answers.
    enum class bonus { none, offered, asked, done } bonus_ = bonus::none;
    bool remindersset_ = false;
};

}  // namespace torvane
