/*
 * Leads the player through three lessons, each run by a coroutine that waits, fades its panel in,
 * plays a sound and starts a glowing hint; the second and third first fade out what the lesson
 * before showed. Here currentcanvas goes 1, 2, 3, and opensecondcanvas and openthirdcanvas ignore
 * a call that comes out of turn or twice. The ending runs on its own count: the third call of
 * finished starts it, whichever lesson is open. update polls the back key, whose effect depends
 * first on the leave panel and then on ended().
 */
#include "tutorial/tutorial.h"

#include "audio/audio_source.h"
#include "engine/tween.h"
#include "support/soundmanager.h"
#include "tutorial/playeractions.h"
#include "tutorial/tutorialcontrol.h"
#include "ui/elements.h"

namespace torvane {

namespace ui = engine::ui;

namespace {

void activate(ui::canvas_group* g, bool on) {
    if (g) g->obj().set_active(on);
}

void fadeto(ui::canvas_group* g, float to, float seconds) {
    if (g) ui::fade(g, to, seconds);
}

void fadeto(ui::image* i, float to, float seconds) {
    if (i) ui::fade(i, to, seconds);
}

// Takes a bare pointer so that images and groups share one helper.
void stoptweens(const void* target) {
    if (target) engine::tweens::stop(target);
}

}  // namespace

void tutorial::awake() {
    claim_singleton<tutorial>();
}

void tutorial::start() {
    start_routine("firstcanvasroutine", firstcanvasroutine());
}

void tutorial::on_destroy() {
    // The glows loop without end; their targets go with the scene.
    stoptweens(thumbmovebackground);
    for (auto* g : moveglowsimage) stoptweens(g);
    stoptweens(attackglowimage);
}

void tutorial::playsound(int id) {
    auto* s = soundmanager::ins();
    if (!s) return;
    // The sound is placed at the player, or at this object when no control or player is set.
    engine::vec3 at =
        tutorialcontrol && tutorialcontrol->player ? tutorialcontrol->player->position() : obj().position();
    s->playoffline(at, id);
}

// A glow: the alpha goes to one half and back, endlessly.
void tutorial::glow(ui::image* i) {
    // Half a second down and half a second back make a one second cycle. It has no end of its own,
    // so stoptweens must run before another fade takes over the alpha.
    if (i) ui::fade(i, 0.5f, 0.5f).set_ease(engine::ease::linear).set_loop_ping_pong();
}

void tutorial::glow(ui::canvas_group* g) {
    if (g) ui::fade(g, 0.5f, 0.5f).set_ease(engine::ease::linear).set_loop_ping_pong();
}

engine::routine tutorial::firstcanvasroutine() {
    co_await engine::wait(0.2);
    if (ambienceaudio) ambienceaudio->fade_volume(0.4f, 0.5f);
    co_await engine::wait(0.8);
    // One second in (0.2 + 0.8) the panel starts to fade in; the glow and the input wait a further
    // 0.2 for that fade to finish.
    fadeto(firstcanvas, 1, 0.2f);
    co_await engine::wait(0.2);
    playsound(21);
    glow(thumbmovebackground);
    if (firstcanvas) firstcanvas->interactable = true;
}

void tutorial::opensecondcanvas() {
    if (currentcanvas != 1) return;
    // Moved on before the routine starts, so a second call during its 1.9 seconds of waits (0.5 +
    // 0.2 + 1 + 0.2) returns at the guard.
    currentcanvas = 2;
    start_routine("secondcanvasroutine", secondcanvasroutine());
}

engine::routine tutorial::secondcanvasroutine() {
    stoptweens(thumbmovebackground);
    co_await engine::wait(0.5);
    fadeto(firsttutorialbox, 0, 0.2f);
    fadeto(thumbmovebackground, 0, 0.2f);
    co_await engine::wait(0.2);
    // Deactivated only after the 0.2 second fade, or the hint and the box would vanish at once.
    activate(thumbmovebackground, false);
    activate(firsttutorialbox, false);
    co_await engine::wait(1);
    activate(secondtutorialbox, true);
    fadeto(secondtutorialbox, 1, 0.2f);
    activate(movebutton, true);
    fadeto(movebutton, 1, 0.2f);
    co_await engine::wait(0.2);
    playsound(21);
    for (auto* g : moveglowsimage) glow(g);
}

void tutorial::openthirdcanvas() {
    if (currentcanvas != 2) return;
    currentcanvas = 3;
    start_routine("thirdcanvasroutine", thirdcanvasroutine());
}

engine::routine tutorial::thirdcanvasroutine() {
    for (auto* g : moveglowsimage) {
        stoptweens(g);
        fadeto(g, 0, 0.2f);
    }
    co_await engine::wait(0.5);
    fadeto(secondtutorialbox, 0, 0.2f);
    co_await engine::wait(0.2);
    activate(secondtutorialbox, false);
    co_await engine::wait(1);
    activate(thirdtutorialbox, true);
    fadeto(thirdtutorialbox, 1, 0.2f);
    // tutorialcontrol takes a throw only while this group is active, interactable and above zero
    // alpha, so a group that starts out hidden opens throwing here, 1.7 seconds into the routine.
    activate(shootcanvas, true);
    fadeto(shootcanvas, 1, 0.2f);
    co_await engine::wait(0.2);
    playsound(21);
    glow(attackglowimage);
}

void tutorial::stopattackglow() {
    stoptweens(attackglowimage);
    fadeto(attackglowimage, 0, 0.2f);
}

void tutorial::finished() {
    int before = counter_;
    ++counter_;
    // Comparing the old count with 2 lets just the third call start the ending; a fourth sees 3
    // and only counts. ended() is already true by now, so the controls close before the routine's
    // first wait is over.
    if (before == 2) start_routine("tutorialendedroutine", tutorialendedroutine());
}

engine::routine tutorial::tutorialendedroutine() {
    if (movearea) movearea->set_active(false);
    if (movebutton) movebutton->interactable = false;
    if (shootcanvas) shootcanvas->interactable = false;
    closeleavepanel();
    activate(victorycanvas, true);
    co_await engine::wait(1.5);
    fadeto(thirdtutorialbox, 0, 0.2f);
    fadeto(victorycanvas, 1, 0.2f);
    co_await engine::wait(0.2);
    activate(thirdtutorialbox, false);
    playsound(14);
    if (sign) ui::move_anchored(sign, {0, sign->anchored_position.y}, 0.5f);
    co_await engine::wait(0.5);
    if (!ok) co_return;
    engine::tweens::scale(&ok->obj(), {1, 1, 1}, 0.075f);
    // The button comes last, 2.2 seconds in (1.5 + 0.2 + 0.5); backkey leads to the menu only once
    // this fade has brought its alpha to 1.
    co_await engine::wait_tween(ui::fade(ok, 1, 0.075f));
}

void tutorial::gobacktomainmenu() {
    owner_game().load_scene(0);
}

bool tutorial::leavepanelopen() const {
    return leavepanel && leavepanel->obj().active_in_hierarchy();
}

void tutorial::backkey() {
    if (leavepanelopen()) {
        closeleavepanel();
        return;
    }
    // Once the victory panel is up the key is its button, which leads to the menu (swallowed while
    // the button is still coming in).
    if (ended()) {
        if (ok && ok->alpha >= 1) gobacktomainmenu();
        return;
    }
    if (leavepanel) leavepanel->obj().set_active(true);
}

void tutorial::closeleavepanel() {
    if (leavepanel) leavepanel->obj().set_active(false);
}

void tutorial::update() {
    if (playeractions::backdown(owner_game().input())) backkey();
}

}  // namespace torvane
