/*
 * Fills the ranking panel from two sources: the register gives the player's own line and the
 * emblem and knife pictures, the backend client gives the two lists of rows. At start a logged-in
 * player gets a header, four requests go out, and the global rows already held are drawn without
 * waiting. The update methods redraw from the client's lists or take a position as argument, so
 * they belong after the matching answer. Widgets left null are skipped.
 */
#include "menu/menuranking.h"

#include <string>

#include "backend/playfabmanager.h"
#include "data/helper.h"
#include "data/keys.h"
#include "data/register_.h"

namespace torvane {

void menuranking::awake() {
    claim_singleton<menuranking>();
}

void menuranking::start() {
    processlastusedknife();
    auto* p = playfabmanager::ins();
    if (p && p->loggedin()) {
        registerranking();
        // The rows kept from the last fetch show at once; the new answers replace them.
        updateleaderboard();
    }
}

// The empty catalogue has to be ruled out first, since the fallback to entry 0 would otherwise
// read past an empty vector; it gives a blank sprite instead.
engine::sprite menuranking::emblemsprite(int emblem) {
    auto* r = register_::ins();
    if (!r || r->emblems.empty()) return {};
    if (emblem < 0 || static_cast<size_t>(emblem) >= r->emblems.size()) emblem = 0;
    return r->emblems[static_cast<size_t>(emblem)].emblemsprite;
}

engine::sprite menuranking::knifesprite(int knife) {
    auto* r = register_::ins();
    if (!r || r->knifes.empty()) return {};
    if (knife < 0 || static_cast<size_t>(knife) >= r->knifes.size()) knife = 0;
    return r->knifes[static_cast<size_t>(knife)].knifeicon;
}

void menuranking::playerheader() {
    auto* r = register_::ins();
    if (!r) return;
    if (playeremblem) playeremblem->sprite = emblemsprite(r->emblem);
    if (playernametext) playernametext->set(r->name);
    if (playerratingtext) playerratingtext->set(std::to_string(r->rating));
    if (playerratingimage) playerratingimage->sprite = helper::getratingsprite(r->rating);
}

// The header needs just the register, so it is drawn even when there is no client to ask.
void menuranking::registerranking() {
    playerheader();
    auto* p = playfabmanager::ins();
    if (!p) return;
    p->getleaderboard();
    p->getranking();
    p->getfriendsleaderboard();
    p->getrankingamongfriends();
}

namespace {

// Serves both lists. It leaves the row's position text and profile picture alone; the friends'
// list sets the picture itself.
void fillrow(menuranking::rankingclass& w, const playfabmanager::rankingclass& row) {
    if (w.nametext) w.nametext->set(row.name);
    if (w.emblem) w.emblem->sprite = menuranking::emblemsprite(row.emblem);
    if (w.ratingtext) w.ratingtext->set(std::to_string(row.rating));
    if (w.lastusedknifeimage) w.lastusedknifeimage->sprite = menuranking::knifesprite(row.knife);
    if (w.ratingimage) w.ratingimage->sprite = helper::getratingsprite(row.rating);
}

template <class W>
void show(W* w, bool on) {
    if (w) w->set_enabled(on);
}

}  // namespace

// Stops at the shorter of the two lists: with 30 widget rows and 12 fetched ones, rows 12 to 29
// keep what they showed before.
void menuranking::updateleaderboard() {
    auto* p = playfabmanager::ins();
    if (p)
        for (size_t i = 0; i < ranks.size() && i < p->ranks.size(); ++i) fillrow(ranks[i], p->ranks[i]);
    playerheader();
}

// Positions count from 0, so the leader's 0 is shown as 1.
void menuranking::updateranking(int position) {
    if (playerrankingtext) playerrankingtext->set(std::to_string(position + 1));
}

void menuranking::updatefriendsleaderboard() {
    auto* p = playfabmanager::ins();
    // Without a client the count is 0, which marks each row unfilled, so the loop never reaches
    // the lines that use the client.
    const size_t count = p ? p->friends.size() : 0;
    for (size_t i = 0; i < friends.size(); ++i) {
        auto& w = friends[i];
        const bool filled = i < count;
        show(w.emblem, filled);
        show(w.profileimage, filled);
        show(w.ratingtext, filled);
        show(w.lastusedknifeimage, filled);
        show(w.ratingimage, filled);
        if (!filled) continue;
        fillrow(w, p->friends[i]);
        if (w.profileimage) {
            w.profileimage->set_texture(p->friends[i].profileimage);
            // No picture yet: the frame stays empty rather than showing a white square.
            w.profileimage->set_enabled(p->friends[i].profileimage != nullptr);
        }
    }
    playerheader();
}

void menuranking::updatefriendsranking(int position) {
    if (playerfriendsrankingtext) playerfriendsrankingtext->set(std::to_string(position + 1));
}

// Reads the local store and not the register or the client, so the knife is shown before any
// login.
void menuranking::processlastusedknife() {
    if (lastusedknifeimage)
        lastusedknifeimage->sprite = knifesprite(keys::currentknife.get(owner_game().store()));
}

}  // namespace torvane
