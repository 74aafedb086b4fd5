/*
 * Runs the search and versus screens as named routines, so a later call can restart or stop one by
 * its name. networkconnection drives it: search puts up the search screen, startloadlevel plays
 * the versus screen across the map load and reports this client as ready, and
 * startcontinueloadloop takes the screen away and has the wind shown. cancelsearch breaks this
 * off, and how much it undoes depends on whether the menu is still loaded. Through
 * otherplayerleftgame a running countdown learns that no second ready signal will come.
 */
#include "matchmaking/matchui.h"

#include <string>

#include "data/helper.h"
#include "data/register_.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/uimanager.h"
#include "matchmaking/networkconnection.h"
#include "menu/menumanager.h"
#include "support/everyplaymanager.h"
#include "support/fademusic.h"
#include "support/log.h"
#include "support/soundmanager.h"

namespace torvane {

namespace ui = engine::ui;

namespace {

// Stops a running slide before placing the box; otherwise the tween would go on and overwrite the
// new x.
void setx(ui::rect_transform* r, float x) {
    if (!r) return;
    engine::tweens::stop(r);
    r->anchored_position.x = x;
}

void slidex(ui::rect_transform* r, float x, float seconds, engine::ease e) {
    if (!r) return;
    ui::move_anchored(r, {x, r->anchored_position.y}, seconds).set_ease(e);
}

void setalpha(ui::canvas_group* g, float a) {
    if (!g) return;
    engine::tweens::stop(g);
    g->alpha = a;
}

void settext(ui::text* t, const std::string& s) {
    if (t) t->set(s);
}

void setsprite(ui::image* i, const engine::sprite& s) {
    if (i) i->sprite = s;
}

// The opponent's index arrives over the network, so it is range checked: with 5 emblems, -1 and 5
// both give an empty sprite.
engine::sprite emblemsprite(const register_& r, int emblem) {
    if (emblem < 0 || static_cast<size_t>(emblem) >= r.emblems.size()) return {};
    return r.emblems[static_cast<size_t>(emblem)].emblemsprite;
}

engine::sprite knifeicon(const register_& r, int knife) {
    const auto* k = r.knife(knife);
    return k ? k->knifeicon : engine::sprite{};
}

}  // namespace

void matchui::show(ui::canvas_group* g, bool on) {
    if (g) g->obj().set_active(on);
}

void matchui::fademusicin() {
    if (auto* f = engine::the_game().find_of_type<fademusic>()) f->fadein();
}

void matchui::fademusicout() {
    if (auto* f = engine::the_game().find_of_type<fademusic>()) f->fadeout();
}

// Stopping the old tween first keeps a second call from stacking two rotations. The target lies a
// full 360 degrees on, so each restart of the endless loop begins at an angle that looks the same.
// At 200 degrees per second one turn takes 1.8 seconds.
void matchui::spin(engine::object* o, float degreespersecond) {
    if (!o) return;
    engine::tweens::stop(o);
    engine::vec3 e = o->local_euler_angles();
    engine::tweens::rotate_local(o, {e.x, e.y, e.z + 360}, 1)
        .set_speed(degreespersecond)
        .set_ease(engine::ease::linear)
        .set_loop_restart(-1);
}

void matchui::reststate() {
    if (canvasobject) canvasobject->set_active(false);
    setalpha(vsgroup, 0);
    show(vsgroup, false);
    setalpha(searchinggroup, 0);
    show(searchinggroup, false);
    // The versus screen starts with its title visible and the battle text hidden, because
    // loadlevelroutine later fades the first out and the second in.
    setalpha(vstext, 1);
    setalpha(battlebegins, 0);
    if (counter) counter->obj().set_active(false);
    if (cancelbutton) cancelbutton->set_active(false);
    setx(player1box, -boxout);
    setx(player2box, boxout);
}

// ---- searching ------------------------------------------------------------------------------

void matchui::search() {
    if (canvasobject) canvasobject->set_active(true);
    show(searchinggroup, true);
    if (searchinggroup) ui::fade(searchinggroup, 1, 1);
    spin(searchingknifeicon, 200);
    // Under searchforroom this delay is short-lived: searchroom stops it again, and onjoinedroom
    // starts a fresh one once there is a room to wait in.
    showcancelbutton();
}

void matchui::showcancelbutton() {
    // Restarting makes the delay count from the latest call instead of letting two timers run.
    stop_routine("cancelbuttonroutine");
    start_routine("cancelbuttonroutine", cancelbuttonroutine());
}

engine::routine matchui::cancelbuttonroutine() {
    co_await engine::wait(cancelbuttondelay);
    if (cancelbutton) cancelbutton->set_active(true);
}

void matchui::hidecancelbutton() {
    // The timer has to go as well as the button, or a wait still pending would bring the button
    // back later.
    stop_routine("cancelbuttonroutine");
    if (cancelbutton) cancelbutton->set_active(false);
}

void matchui::cancel() {
    // Goes through the connection so that the room is left too; cancelled then calls cancelsearch
    // here.
    if (auto* c = networkconnection::ins()) c->cancelled();
}

void matchui::cancelsearch() {
    // A recording started on the versus screen ends with the search it belonged to.
    if (auto* e = everyplaymanager::ins()) e->stoprecording(false);
    if (canvasobject) canvasobject->set_active(false);
    if (searchingknifeicon) engine::tweens::stop(searchingknifeicon);
    show(searchinggroup, false);
    // Only while the menu is loaded is the versus sequence stopped. Once the map has loaded,
    // loadlevelroutine runs on behind the hidden canvas and does its own closing steps at the end.
    if (menumanager::ins()) resetversus();
    setalpha(searchinggroup, 0);
}

void matchui::resetversus() {
    // Must come before the resets below: a routine left running would move the boxes again and
    // still load the map.
    stop_routine("loadlevelroutine");
    setalpha(battlebegins, 0);
    setalpha(vstext, 1);
    setalpha(vsgroup, 0);
    show(vsgroup, false);
    if (rotatingvs) engine::tweens::stop(rotatingvs);
    setx(player1box, -boxout);
    setx(player2box, boxout);
    if (counter) counter->obj().set_active(false);
    // Undoes the fade out that loadlevelroutine began.
    fademusicin();
}

// Box 1 shows the local profile and box 2 the opponent fields that parseinfo filled, so this has
// to run after the opponent's info has arrived.
void matchui::fillboxes() {
    auto* r = register_::ins();
    if (!r) return;
    setsprite(player1emblemimage, emblemsprite(*r, r->emblem));
    setsprite(player1knifeicon, knifeicon(*r, r->currentknife));
    setsprite(player1ratingimage, helper::getratingsprite(r->rating));
    settext(player1name, r->name);
    settext(player1rating, std::to_string(r->rating));
    setsprite(player2emblemimage, emblemsprite(*r, r->opponentemblem));
    setsprite(player2knifeicon, knifeicon(*r, r->opponentknife));
    setsprite(player2ratingimage, helper::getratingsprite(r->opponentrating));
    settext(player2name, r->opponentname);
    settext(player2rating, std::to_string(r->opponentrating));
    // The boxes wear the colours the duellists will wear: blue for the first side, red for the
    // second, so the opponent's box matches the figure across the gap.
    const bool first = sidelot::localside(owner_game()) == 0;
    const engine::sprite blue{"menu/playerboxblue"}, red{"menu/playerboxred"};
    if (player1box) setsprite(player1box->obj().get<ui::image>(), first ? blue : red);
    if (player2box) setsprite(player2box->obj().get<ui::image>(), first ? red : blue);
}

// ---- the versus screen ----------------------------------------------------------------------

void matchui::startloadlevel() {
    // One pairing loads the map once, whatever a peer repeats (the quarry fee is taken at the load).
    if (is_running("loadlevelroutine")) return;
    start_routine("loadlevelroutine", loadlevelroutine());
}

void matchui::startcontinueloadloop() {
    // A repeated release starts the closing fade over instead of running two side by side.
    stop_routine("continueloadloop");
    start_routine("continueloadloop", continueloadloop());
}

// The versus screen plays for 2.25 seconds (1 + 0.25 + 0.25 + 0.75) before the map is requested.
// With the fading texts present, another 4.6 seconds pass until the match starts: 1 for the load,
// 0.6 for the two fades and 3 for the rest of the count.
engine::routine matchui::loadlevelroutine() {
    // An earlier abandoned pairing may have left this true, which would release this client at the
    // end of the countdown without waiting for the opponent.
    otherplayerleftgame = false;
    hidecancelbutton();
    if (canvasobject) canvasobject->set_active(true);
    show(vsgroup, true);
    if (vsgroup) ui::fade(vsgroup, 1, 1);
    spin(rotatingvs, 100);
    fademusicout();
    co_await engine::wait(1);

    if (auto* e = everyplaymanager::ins()) e->startrecording();
    co_await engine::wait(0.25);

    // The search screen stays up until here so that the versus screen has faded in over it before
    // it is removed.
    setalpha(searchinggroup, 0);
    if (searchingknifeicon) engine::tweens::stop(searchingknifeicon);
    show(searchinggroup, false);
    log::post("Loading scene");
    fillboxes();
    slidex(player1box, boxin, 0.5f, engine::ease::out_quad);
    slidex(player2box, -boxin, 0.5f, engine::ease::out_quad);
    co_await engine::wait(0.25);

    // The boxes take 0.5 seconds to slide in, so the sound starts halfway through their move.
    if (auto* s = soundmanager::ins()) s->play(versussound);
    co_await engine::wait(0.75);

    auto* r = register_::ins();
    // The room search filters on the same field with the same fallback of 1, which is what brings
    // both clients to the same map.
    int level = r ? r->currentlevel : 1;
    engine::the_game().load_scene(level);
    // The fee is charged on this client's own profile, and only once the load has been requested,
    // so a pairing cancelled earlier in the menu costs nothing.
    if (level == quarrylevel && r) r->setgold(-quarryfee);
    // uimanager and manager are looked up after this pause, when the map's own objects are
    // expected to exist.
    co_await engine::wait(1);

    log::post("Scene loaded");
    if (auto* u = uimanager::ins(); u && u->startcam) u->startcam->set_active(false);
    if (counter) {
        counter->obj().set_active(true);
        counter->set("3");
    }
    if (vstext) co_await engine::wait_tween(ui::fade(vstext, 0, 0.3f));

    settext(counter, "3");
    if (battlebegins) co_await engine::wait_tween(ui::fade(battlebegins, 1, 0.3f));

    co_await engine::wait(1);

    slidex(player1box, -boxout, 0.5f, engine::ease::in_sine);
    slidex(player2box, boxout, 0.5f, engine::ease::in_sine);
    settext(counter, "2");
    co_await engine::wait(1);

    settext(counter, "1");
    co_await engine::wait(1);

    if (counter) counter->obj().set_active(false);
    // A match that already ended here (the opponent left, the connection went during the
    // countdown) is not started: it would mark a finished match as running again.
    if (auto* m = manager::ins()) {
        auto* me = m->currentplayer();
        if (!me || !me->finished) m->startmatch();
    }
    // The master client counts this signal and releases both sides at two. It is sent even when
    // the match was not started above.
    if (auto* c = networkconnection::ins()) c->sendcontinueload();
    // The opponent is gone: no second ready signal will come.
    if (otherplayerleftgame) startcontinueloadloop();
    // Clears the flag after use so that it cannot affect a later pairing.
    otherplayerleftgame = false;
}

engine::routine matchui::continueloadloop() {
    fademusicin();
    co_await engine::wait(0.5);

    if (vsgroup) co_await engine::wait_tween(ui::fade(vsgroup, 0, 0.3f));

    // The two texts are swapped back only after the whole group has faded out, so the change is
    // not seen, and the next pairing finds them in their starting state.
    setalpha(battlebegins, 0);
    setalpha(vstext, 1);
    show(vsgroup, false);
    if (rotatingvs) engine::tweens::stop(rotatingvs);
    if (canvasobject) canvasobject->set_active(false);
    log::post("Photon; Starting game");
    // There is no manager outside a map, in which case closing the screen is all that happens.
    if (auto* m = manager::ins()) m->startshowwind();
}

}  // namespace torvane
