#include "menu/menumanager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/playfabmanager.h"
#include "data/helper.h"
#include "data/keys.h"
#include "data/menulinks.h"
#include "data/register_.h"
#include "engine/input.h"
#include "matchmaking/networkconnection.h"
#include "menu/adsmanager.h"
#include "menu/chestmanager.h"
#include "menu/controlspage.h"
#include "menu/knifemove.h"
#include "menu/mapmenu.h"
#include "menu/menuemblem.h"
#include "menu/menuranking.h"
#include "menu/signinpanel.h"
#include "services/backend/settings.h"
#include "services/title_backend_api.h"
#include "support/everyplaymanager.h"
#include "support/videosui.h"
#include "support/log.h"
#include "support/soundmanager.h"

namespace torvane {

namespace {

void playsound(int id) {
    if (auto* s = soundmanager::ins()) s->play(id);
}

void setactive(engine::object* o, bool on) {
    if (o) o->set_active(on);
}

}  // namespace

void menumanager::awake() {
    claim_singleton<menumanager>();
    auto& g = owner_game();
    // Built by a load after the scene the application starts in (which is loaded before the first
    // frame; its start-up calls come from the login instead).
    if (g.frame_count() > 0) start_routine("sceneloadedroutine", sceneloadedroutine(g.scene_index()));
}

void menumanager::on_destroy() {
    if (auto* s = soundmanager::ins()) {
        s->soundswitch = nullptr;
        s->musicswitch = nullptr;
    }
}

void menumanager::start() {
    auto& g = owner_game();
    auto& links = menulinks::of(g);
    links.newsmenu = engine::ref<engine::object>(newsmenu);
    links.updatesign = engine::ref<engine::object>(updatesign);
    auto& s = g.store();
    if (sensitivityslider) sensitivityslider->set_value(keys::sensitivity.get(s), false);
    // The toggles show the stored choice ("sound"/"music" 1 = off); the sound manager sets them
    // again from the same keys when it starts.
    if (soundtoggle) soundtoggle->set_is_on(keys::sound.get(s) != 1, false);
    if (musictoggle) musictoggle->set_is_on(keys::music.get(s) != 1, false);
    if (auto* sm = soundmanager::ins()) {
        engine::ui::toggle* st = soundtoggle;
        engine::ui::toggle* mt = musictoggle;
        if (st) sm->soundswitch = [st](bool on) { st->set_is_on(on, false); };
        if (mt) sm->musicswitch = [mt](bool on) { mt->set_is_on(on, false); };
    }
    reviewcheck();
    processconnectingscreen();
    helper::shownews();
    // Until the profile's data arrives the showcase and the emblems show what the profile holds
    // now (the catalogue's defaults on a first start), so nothing is drawn in a look it will not have.
    if (menuemblem) menuemblem->checkemblems();
    if (knifemove) knifemove->processknifes();
    updateui();
}

engine::routine menumanager::sceneloadedroutine(int index) {
    co_await engine::next_frame();
    if (index != 0) co_return;
    checkifuserleftgame();
    registerloadeddata();
    checkfacebookbutton();
    if (auto* e = everyplaymanager::ins()) e->showsharing();
}

void menumanager::update() {
    const auto& in = owner_game().input();
    if (in.action_down(engine::action::back)) backkey();
}

void menumanager::backkey() {
    // An advert, or the cover while one loads, takes the key itself.
    if (auto* a = adsmanager::ins(); a && a->takeskeys()) return;
    playsound(soundback);
    // The quit question is drawn over everything: while it is up the key leaves it, and what lies
    // under it, alone.
    if (androidquitmenu && androidquitmenu->active_self()) return;
    // From the top down. The recordings' panels lie over the menu and its panels.
    if (videos && videos->shown()) {
        videos->close();
        return;
    }
    if (chestmanager && chestmanager->backkey()) return;
    // The account panels' canvas lies over the menu's: the social sign-in is cancelled (back to
    // the choice it came from), the ranking closes.
    if (auto* sp = signinpanel::ins(); sp && sp->waiting() && sp->panel && sp->panel->active_in_hierarchy()) {
        sp->cancel();
        return;
    }
    if (rankingmenuobject && rankingmenuobject->active_self()) {
        rankingmenuobject->set_active(false);
        return;
    }
    // The welcome, the name entry and the covers while signing in or connecting cannot be closed
    // (the menu behind them cannot be used yet): the key asks to quit, over them.
    for (engine::object* p : {loginpanel, enternamemenu, loggingprotectionpanel, connectingscreen}) {
        if (p && p->active_in_hierarchy()) {
            setactive(androidquitmenu, true);
            return;
        }
    }
    // The keys' page first leaves a key it was listening for, then closes over the settings.
    if (controlsmenuobject && controlsmenuobject->active_self()) {
        if (auto* page = controlspage::ins(); page && page->listening())
            page->cancel();
        else
            controlsmenuobject->set_active(false);
        return;
    }
    for (engine::object* p : {newsmenu, settingsmenuobject, emblemmenuobject, mapmenuobject}) {
        if (p && p->active_self()) {
            p->set_active(false);
            return;
        }
    }
    setactive(androidquitmenu, true);
}

bool menumanager::anypanelopen() const {
    for (engine::object* p :
         {newsmenu, settingsmenuobject, controlsmenuobject, emblemmenuobject, rankingmenuobject, mapmenuobject, androidquitmenu,
          androidratingmenu, enternamemenu, loginpanel, connectingscreen, loggingprotectionpanel})
        if (p && p->active_in_hierarchy()) return true;
    return videos && videos->shown();
}

void menumanager::updateui() {
    auto* r = register_::ins();
    if (!r) return;
    if (playernametext) playernametext->set(r->name);
    if (goldtext) goldtext->set(std::to_string(r->gold));
    if (ratingimage) ratingimage->sprite = helper::getratingsprite(r->rating);
    if (ratingtext) ratingtext->set(std::to_string(r->rating));
    if (menuemblem) menuemblem->loademblem(r->emblem);
}

void menumanager::registerloadeddata() {
    auto* r = register_::ins();
    if (!r) return;
    // Indices loaded from elsewhere (a cloud save of another version) that point outside the
    // catalogues fall back to the first entry.
    if (r->emblem < 0 || r->emblem >= static_cast<int>(r->emblems.size())) r->emblem = 0;
    if (!r->knife(r->currentknife)) r->currentknife = 0;
    r->registerunlocks();
    if (menuemblem) menuemblem->checkemblems();
    if (knifemove) knifemove->processknifes();
    registerunlockednotifier();
    updateui();
    // A load may have moved either chest's ready time: its buttons follow now, not a second later.
    if (chestmanager) chestmanager->refresh();
}

void menumanager::registerunlockednotifier() {
    auto* r = register_::ins();
    if (!r) return;
    auto& s = owner_game().store();
    const bool emblemflag = menuemblem && menuemblem->unlockemblems();
    if (menuemblem) menuemblem->checkemblems();

    bool knifeflag = false;
    int level = 0;
    for (int k = 1; k < static_cast<int>(r->knifes.size()); ++k) {
        // The two tiers of a model share one announcement, made for the first (even) tier.
        if (!r->knifes[static_cast<size_t>(k)].knifeunlocked || k % 2 != 0) continue;
        if (keys::knifeunlocked(k).has(s)) continue;
        keys::knifeunlocked(k).mark(s);
        level = k / 2 - 1;
        knifeflag = true;
    }

    if (keys::quarryopened.get(s) == 1 && !keys::quarryunlocked.has(s)) {
        keys::quarryunlocked.mark(s);
        start_routine("processquarryunlock", processquarryunlock());
    }

    if (knifeflag) {
        start_routine("processemblemunlock", processemblemunlock(true, level));
        log::post("Knife level " + std::to_string(level));
    } else if (emblemflag) {
        start_routine("processemblemunlock", processemblemunlock(false, 0));
        log::post("Emblem level " + std::to_string(keys::emblemlevel.get(s)));
    }
}

engine::routine menumanager::processemblemunlock(bool value, int knifeunlocked) {
    if (menuemblem) menuemblem->checkemblems();
    co_await engine::wait(1);
    auto* img = unlockedemblemimage;
    if (!img) co_return;
    img->color = {1, 1, 1, 0};
    if (auto* rt = img->rect()) rt->anchored_position = {0, value ? -240.f : -105.f};
    if (value) start_routine("processknifeunlock", processknifeunlock(knifeunlocked));
    img->set_enabled(true);
    engine::ui::fade(img, 1, 1);
    co_await engine::wait(5);
    engine::ui::fade(img, 0, 1);
    co_await engine::wait(1);
    img->set_enabled(false);
}

engine::routine menumanager::bannerroutine(engine::ui::image* img, bool sound, const engine::sprite* sprite) {
    if (!img) co_return;
    if (sound) playsound(soundknifelevel);
    if (sprite) img->sprite = *sprite;
    img->color = {1, 1, 1, 0};
    img->set_enabled(true);
    engine::ui::fade(img, 1, 1);
    co_await engine::wait(5);
    engine::ui::fade(img, 0, 1);
    co_await engine::wait(1);
    img->set_enabled(false);
}

engine::routine menumanager::processknifeunlock(int knifeunlocked) {
    const engine::sprite* sprite = nullptr;
    if (knifeunlocked >= 0 && knifeunlocked < static_cast<int>(unlockedimages.size()))
        sprite = &unlockedimages[static_cast<size_t>(knifeunlocked)].unlocksprite;
    co_await bannerroutine(unlockedknifeimage, true, sprite);
}

engine::routine menumanager::processquarryunlock() {
    co_await bannerroutine(unlockedquarryimage, false, nullptr);
}

void menumanager::checkifuserleftgame() {
    auto& s = owner_game().store();
    if (keys::gamecontinues.get(s) != 1 || owner_game().scene_index() != 0) return;
    if (auto* r = register_::ins()) r->setrating(leftgamepenalty);
    updateui();
    keys::gamecontinues.set(s, 0);
}

void menumanager::processconnectingscreen() {
    auto* c = networkconnection::ins();
    const bool ready = c && c->serviceready();
    if (connectingscreen) connectingscreen->set_active(!ready);
    // The play button is on whenever the service is ready outside a room: a menu that loads after
    // the master server was reached (back from a duel) gets no second report of it.
    if (playbutton) {
        auto* n = c ? c->net() : nullptr;
        playbutton->set_active(ready && !(n && n->client().in_room()));
    }
}

// ---- gold ----

void menumanager::increasegold(int value) {
    if (auto* r = register_::ins()) r->setgold(value);
    updateui();
}

void menumanager::increasegoldwithanim(int value, float time) {
    auto* r = register_::ins();
    if (!r) return;
    goldincreasevalue = r->gold;
    const int from = r->gold, to = r->goldafter(value);
    engine::ui::text* label = goldtext;
    engine::ref<menumanager> self(this);
    if (label) engine::tweens::stop(label);
    // The tween belongs to the gold text, so it ends with the scene.
    if (label) {
        engine::current_tweens().add_for_object(
            &label->obj(), time, static_cast<float>(std::abs(int64_t{to} - from)),
            [self, label, from, to](float f) {
                if (!self) return;
                const double step = static_cast<double>(int64_t{to} - from) * f;
                self->goldincreasevalue = static_cast<int>(from + std::llround(step));
                label->set(std::to_string(self->goldincreasevalue));
            });
    }
    r->setgold(value);
}

void menumanager::setgold(int val) {
    // Through the profile, which keeps the purse within its bounds, stores it and saves it.
    if (auto* r = register_::ins()) r->setgold(val);
    updateui();
}

void menumanager::updategold(int val) {
    if (auto* r = register_::ins()) r->gold = std::max(0, val);
    updateui();
}

// ---- name ----

void menumanager::updatename(const std::string& val) {
    if (auto* r = register_::ins()) r->name = val;
    updateui();
}

void menumanager::setname() {
    auto* p = playfabmanager::ins();
    if (!p || !enternametext) return;
    if (nameerror) nameerror->set_enabled(false);
    // The profile takes the name once the backend has accepted it, in the form it keeps.
    p->savename(enternametext->value());
    setactive(nameokbutton, false);
}

void menumanager::acceptname() {
    setactive(enternamemenu, false);
    setactive(blackbackground, false);
    setactive(nameokbutton, true);
    if (auto* c = networkconnection::ins()) c->nameplayer();
}

// ---- play ----

void menumanager::playcheck() {
    auto* r = register_::ins();
    const auto* k = r ? r->currentknifedata() : nullptr;
    if (k && k->knifeowned) {
        if (mapmenu) mapmenu->openmapmenu();
    } else {
        alertyoudontownthisknife();
    }
}

void menumanager::play(int chosenlevel) {
    auto* r = register_::ins();
    if (!r) return;
    if (chosenlevel == quarrylevel && r->gold < quarryfee) return;
    r->currentlevel = chosenlevel;
    keys::currentknife.set(owner_game().store(), r->currentknife);
    if (menuranking) menuranking->processlastusedknife();
    playfabmanager::requestsave();
    if (auto* c = networkconnection::ins()) c->searchforroom();
}

void menumanager::buy() {
    auto* r = register_::ins();
    if (!r) return;
    const int c = r->currentknife;
    if (c < 0 || c >= static_cast<int>(knifes.size()) || c >= static_cast<int>(r->knifes.size())) return;
    auto& k = r->knifes[static_cast<size_t>(c)];
    const int price = knifes[static_cast<size_t>(c)].price;
    // The button is shown only for such a knife, but a press can arrive from a page already on
    // its way out, or twice before the page changes: never pay for a knife that cannot be bought.
    if (!k.knifeunlocked || k.knifeowned || r->gold < price) return;
    playsound(soundbuy);
    setgold(-price);
    k.knifeowned = true;
    keys::owned(c).set(owner_game().store(), 1);
    registerunlockednotifier();
    if (knifemove) {
        knifemove->processcurrentlocksandstats();
        knifemove->allknifesrotate();
    }
    playfabmanager::requestsave();
}

void menumanager::alertyoudontownthisknife() {
    stop_routine("alertyoudontownthisknifeloop");
    if (youdontownthisknifeimage) {
        engine::tweens::stop(youdontownthisknifeimage);
        if (auto* words = youdontownthisknifeimage->obj().get_in_children<engine::ui::text>(true))
            engine::tweens::stop(words);
    }
    start_routine("alertyoudontownthisknifeloop", alertyoudontownthisknifeloop());
}

engine::routine menumanager::alertyoudontownthisknifeloop() {
    auto* img = youdontownthisknifeimage;
    if (!img) co_return;
    // The alert's wording is a text on the image; it fades and hides with it.
    auto* words = img->obj().get_in_children<engine::ui::text>(true);
    img->color = {1, 1, 1, 0};
    img->set_enabled(true);
    engine::ui::fade(img, 1, 0.2f);
    if (words) {
        words->set_alpha(0);
        words->set_enabled(true);
        engine::ui::fade(words, 1, 0.2f);
    }
    co_await engine::wait(1.2);
    engine::ui::fade(img, 0, 0.2f);
    if (words) engine::ui::fade(words, 0, 0.2f);
    co_await engine::wait(0.2);
    img->set_enabled(false);
    if (words) words->set_enabled(false);
}

// ---- settings ----

void menumanager::sensitivityoption(float value) {
    keys::sensitivity.set(owner_game().store(), value);
}

void menumanager::togglesound(bool value) {
    if (auto* s = soundmanager::ins())
        s->togglesound(value);
    else
        keys::sound.set(owner_game().store(), value ? 0 : 1);
}

void menumanager::togglemusic(bool value) {
    if (auto* s = soundmanager::ins())
        s->togglemusic(value);
    else
        keys::music.set(owner_game().store(), value ? 0 : 1);
}

// ---- review, store pages, quitting ----

void menumanager::reviewcheck() {
    auto& s = owner_game().store();
    const int n = keys::winopenreviewcount.get(s);
    bool threshold = false;
    for (int c : reviewcounts) threshold = threshold || n == c;
    // Asked once per threshold: the count only moves on a win, so without this every menu start
    // at the same count would ask again.
    if (!threshold || keys::reviewprompted.get(s) == n) return;
    keys::reviewprompted.set(s, n);
    auto* r = register_::ins();
    if (r && r->devicetype == 1) {
        if (!keys::androidreviewed.has(s)) setactive(androidratingmenu, true);
    } else {
        // No in-app review service here: the rating panel stands in for it.
        setactive(androidratingmenu, true);
    }
}

std::string menumanager::storepage(bool android) const {
    services::settings defaults;
    const auto* set = owner_game().service<services::settings>();
    if (!set) set = &defaults;
    return android ? set->store_page_android : set->store_page_ios;
}

void menumanager::gotogamepage() {
    auto& d = owner_game().device();
    d.open_url(storepage(d.platform == engine::platform::android));
}

void menumanager::openandroidreview() {
    auto& g = owner_game();
    g.device().open_url(storepage(true));
    keys::androidreviewed.mark(g.store());
    setactive(androidratingmenu, false);
}

void menumanager::quitgame() {
    if (is_running("quitroutine")) return;
    start_routine("quitroutine", quitroutine());
}

engine::routine menumanager::quitroutine() {
    auto& g = owner_game();
    // The last changes reach the account and the disk before the process ends: a save waiting for
    // its physics step would otherwise be lost with it.
    if (auto* p = playfabmanager::ins(); p && g.service<services::title_backend_api>() && register_::ins()) {
        p->saveatonce();
        const double until = g.time() + quitsavewait;
        while (p->savepending() && g.time() < until) co_await engine::next_frame();
    }
    g.store().flush();
    g.device().quit();
}

}  // namespace torvane
