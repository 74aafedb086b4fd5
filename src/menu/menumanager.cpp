#include "menu/menumanager.h"

#include <string>

#include "backend/playfabmanager.h"
#include "data/helper.h"
#include "data/keys.h"
#include "data/register_.h"
#include "matchmaking/networkconnection.h"
#include "menu/mapmenu.h"
#include "support/everyplaymanager.h"

namespace torvane {

void menumanager::awake() {
    claim_singleton<menumanager>();
    // Built by a load after the scene the application starts in (which is loaded before the first
    // frame; its start-up calls come from the login instead).
    auto& g = owner_game();
    if (g.frame_count() > 0) start_routine("sceneloadedroutine", sceneloadedroutine(g.scene_index()));
}

void menumanager::start() {
    processconnectingscreen();
    updateui();
}

engine::routine menumanager::sceneloadedroutine(int index) {
    co_await engine::next_frame();
    if (index != 0) co_return;
    updateui();
    if (auto* e = everyplaymanager::ins()) e->showsharing();
}

void menumanager::updateui() {
    auto* r = register_::ins();
    if (!r) return;
    if (playernametext) playernametext->set(r->name);
    if (goldtext) goldtext->set(std::to_string(r->gold));
    if (ratingimage) ratingimage->sprite = helper::getratingsprite(r->rating);
    if (ratingtext) ratingtext->set(std::to_string(r->rating));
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
    playfabmanager::requestsave();
    if (auto* c = networkconnection::ins()) c->searchforroom();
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

}  // namespace torvane
