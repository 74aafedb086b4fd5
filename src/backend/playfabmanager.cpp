/*
 * Takes a player from start-up through login, naming and profile loading, then keeps the backend's
 * copy of the statistics up to date and fetches title data, rankings and friends' pictures.
 * start() readies the social client, login() picks the social or the device login, and
 * loginsuccess() adopts the account, settles its name and loads its statistics before saves may go
 * out. Requests answer through callbacks that hold an engine::ref and give up when this object is
 * gone. Temporary failures are tried again by named routines, with pauses from a retrypace kept
 * for each kind of request.
 */
#include "backend/playfabmanager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "data/catalogue.h"
#include "data/helper.h"
#include "data/keys.h"
#include "data/register_.h"
#include "matchmaking/networkconnection.h"
#include "menu/menumanager.h"
#include "menu/menuranking.h"
#include "menu/signinpanel.h"
#include "render/resources.h"
#include "services/backend/picture.h"
#include "support/log.h"
#include "support/openingmusic.h"
#include "ui/elements.h"

namespace torvane {

namespace {

constexpr int tutorialscene = 3;
// How much of the account id serves as a guest's first name: an id starting "AB12CD34" gives
// "AB12CD". processname() compares against the same cut to recognise a name the player never
// chose.
constexpr size_t idnamelength = 6;

// The local keys that belong to the account whose save is loaded, not to the device: progress,
// chest timers, day counters. Settings, the trusted clock and the device's own marks stay.
const char* const accountkeys[] = {
    "gold",          "rating",
    "quarryopened",  "quarryunlocked",
    "currentknife",  "wincount",
    "gamecontinues", "curtime",
    "chestdaytimer", "dailychestlimitcount",
    "golddaytimer",  "dailygoldlimitcount",
    "win5",          "win10",
    "win20",         "1000rating",
    "2500rating",    "allknifes",
};
// Prefixes of numbered keys; adoptaccount() joins them with an index through keys::composed(). A
// new family of keys for each item has to be added here, or its values survive a change of
// account.
const char* const accountkeywords[] = {"owned", "unlocked", "knifeunlocked", "emblem"};
// Which account the account-bound keys above belong to.
const keys::string_key keyaccount{"account"};

// Whether a name was refused by the backend (the player must pick another) rather than lost on the
// way (the same name goes again later).
bool refusal(const services::error& e) {
    // 400 counts as refused. 401, 408 and 429 concern the session, the timing or the request rate
    // rather than the name, and 503 or a status below 400 is no verdict on it either, so those
    // lead to another try.
    return e.http_status >= 400 && e.http_status < 500 && e.http_status != 401 && e.http_status != 408 &&
           e.http_status != 429;
}

// The sign is tested before the cast, which would turn -1 into a huge unsigned number. A count of
// 0 also gives 0, so the result does not prove that the list has an element.
int validindex(int value, size_t count) {
    return value >= 0 && static_cast<size_t>(value) < count ? value : 0;
}

// ---- the guest's id beside the store ----

std::string guestidpath(engine::game& g) {
    // Without a data folder the path is empty, which readguestid() takes as no id and
    // writeguestid() as a failure; such a guest's id is kept in the store alone.
    const std::string& dir = g.config().data_dir;
    return dir.empty() ? std::string() : (std::filesystem::path(dir) / "guest-id").string();
}

// A custom id as this game draws them (32 hex digits) or as older installs kept them (digits).
bool plausibleid(const std::string& id) {
    // std::isalnum is defined for unsigned char values, hence the lambda's parameter type: a plain
    // char may be negative. A stray carriage return or a space makes the whole id implausible.
    return !id.empty() && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::string readguestid(const std::string& path) {
    if (path.empty()) return {};
    std::ifstream in(path);
    std::string id;
    // A missing file, an empty one and one with damaged contents all read as no id, so the caller
    // falls through to its next source.
    if (!in || !std::getline(in, id) || !plausibleid(id)) return {};
    return id;
}

// Written beside, flushed to the disk and renamed over the old one, then the folder flushed: a crash
// leaves the old id or the new, never half of one. Only the player may read it: it logs in as them.
bool writeguestid(const std::string& path, const std::string& id) {
    if (path.empty()) return false;
    const std::string tmp = path + ".new";
    // O_TRUNC clears what an interrupted earlier attempt may have left under the temporary name.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string line = id + "\n";
    // A short write counts as a failure. The fsync comes before the rename, so the real name
    // cannot come to point at contents that are not on the disk yet.
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    // close() stands on the left of && so that it runs even when the write failed; the other way
    // round the descriptor would stay open.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename has already taken effect here, so a folder that cannot be opened or flushed does
    // not change the result.
    int dir = ::open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

// The pause doubles with each failure in a row up to cap, and the server's own advice can lengthen
// it but not shorten it. With first 1 and cap 60, the pauses run 1, 2, 4, 8, 16, 32, 60. Advice of
// 30 on the first failure gives 30, unless maxadvice is lower. The exponent stops at 20 so the
// power stays finite however long an outage lasts.
double playfabmanager::retrypace::next(double retryafter) {
    double wait = std::min(cap, first * std::pow(2.0, std::min(failures, 20)));
    ++failures;
    return std::max(wait, std::min(retryafter, maxadvice));
}

// One manager lives through all scene changes, which keeps the login state and the waiting
// routines. An instance that finds the place taken destroys its own object and does no more.
void playfabmanager::awake() {
    if (!claim_singleton<playfabmanager>()) {
        engine::destroy(&obj());
        return;
    }
    obj().dont_destroy_on_load();
}

// Looked up on each call and null when no such service is registered, so callers test the result
// before use.
services::title_backend_api* playfabmanager::backend() const {
    return owner_game().service<services::title_backend_api>();
}

services::social_api* playfabmanager::social() const {
    return owner_game().service<services::social_api>();
}

// ---- start-up -----------------------------------------------------------------------------------

void playfabmanager::start() {
    // Without a social client (a test of another part, a tool) nobody asked for a login: the
    // client waits to be told.
    auto* s = social();
    if (!s) return;
    engine::ref<playfabmanager> self(this);
    // When this object is gone the reply still gets an answer, the same one as for a cancelled
    // panel, so the sign-in is not left open.
    s->set_credentials_panel([self](std::function<void(std::optional<services::social_credentials>)> reply) {
        if (!self) {
            reply(std::nullopt);
            return;
        }
        self->askcredentials(std::move(reply));
    });
    // Raised before init(), so that a callback running inside the call clears it and is not
    // overwritten afterwards. While it is up, authorizefacebook() and on_scene_loaded() hold back.
    socialstarting_ = true;
    s->init([self](bool ok) {
        if (self) self->socialready(ok);
    });
}

void playfabmanager::socialready(bool ok) {
    socialstarting_ = false;
    socialok_ = ok;
    if (!ok) {
        log::post("Facebook; Failed to initialize");
        // The game stays playable without the social network: the device login still runs, and
        // the social button tries the start-up again.
        login();
        return;
    }
    log::post("Facebook; initialized");
    social()->activate_app();
    login();
}

void playfabmanager::askcredentials(std::function<void(std::optional<services::social_credentials>)> reply) {
    if (auto* p = signinpanel::ins()) {
        p->open(std::move(reply));
        return;
    }
    reply(std::nullopt);  // nowhere to ask: as if the player cancelled
}

// ---- login --------------------------------------------------------------------------------------

void playfabmanager::login() {
    // Remembered for on_scene_loaded(), which shows the first-run choice later if no menu existed
    // at this moment.
    loginasked_ = true;
    auto& s = owner_game().store();
    auto* mm = menumanager::ins();
    // A store that lost its keys (set aside as damaged, or emptied) while the guest's id is still
    // kept beside it belongs to a player who has been here: they go back to their account.
    const bool returningguest = !keys::loggedinfirsttime.has(s) && !keptguestid(owner_game()).empty();
    if (returningguest) log::post("Login; The store has no first login, the kept guest id has");
    if (!keys::loggedinfirsttime.has(s) && !returningguest) {
        // No request is sent on this path: the login waits for the player's choice. Later runs
        // skip it, because processname() marks the first login.
        log::post("Login; Showing first login table");
        if (mm && mm->loggingprotectionpanel) mm->loggingprotectionpanel->set_active(false);
        if (mm && mm->loginpanel) mm->loginpanel->set_active(true);
        return;
    }
    if (authorized()) {
        log::post("Login; Choosing facebook login");
        loginwithfacebook();
    } else {
        log::post("Login; Choosing deviceid login");
        loginwithdeviceid();
    }
}

// A first run that began away from the menu (the practice range from the command line) had no
// menu to show the first-run choice on: the choice waits for the menu, and shows when it loads.
void playfabmanager::on_scene_loaded(int index) {
    // Asks again only when an earlier login() had no menu to show its choice on. A social start-up
    // or a sign-in under way will lead to a login by itself, and a login already tried, a session
    // already open or a panel already showing needs no second question.
    if (index != 0 || !loginasked_ || socialstarting_ || authorizing_) return;
    if (lastlogin_ != loginkind::none || loggedin()) return;
    auto* mm = menumanager::ins();
    if (!mm || !mm->loginpanel || mm->loginpanel->active_self()) return;
    log::post("Login; The menu opened before any login: asking again");
    login();
}

// Tells that a token is held, not that it still works. An outdated one passes here and is found
// out when the backend answers the login with an error, which loginfailure() handles.
bool playfabmanager::authorized() const {
    auto* s = social();
    if (!s) return false;
    auto t = s->current_access_token();
    return t && !t->token_string.empty();
}

// A session at the backend is not enough: accountid_ is filled by adoptaccount(), so this stays
// false until loginsuccess() has taken up the account.
bool playfabmanager::loggedin() const {
    auto* b = backend();
    return b && b->is_client_logged_in() && !accountid_.empty();
}

// Runs in up to two rounds: if the social client did not start earlier, it is started again and
// this method calls itself once that worked. The outcome goes to authorizationanswer(), which
// decides between linking, logging in and asking again.
void playfabmanager::authorizefacebook() {
    log::post("Facebook; Authorization attempt");
    auto* s = social();
    engine::ref<playfabmanager> self(this);
    if (!s) {
        authorizationanswer({false, false, "no social client"});
        return;
    }
    if (!socialok_) {
        // The start-up failed earlier: try it again first.
        if (socialstarting_) return;
        socialstarting_ = true;
        s->init([self](bool ok) {
            if (!self) return;
            self->socialstarting_ = false;
            self->socialok_ = ok;
            if (!ok) {
                log::post("Facebook; Failed to initialize");
                // socialok_ is false here, which keeps authorizationanswer() from reopening the
                // sign-in panel for an error the player cannot correct there.
                self->authorizationanswer({false, false, "not initialized"});
                return;
            }
            log::post("Facebook; initialized");
            self->social()->activate_app();
            // socialok_ is true by now, so the second round passes the start-up branch and goes on
            // to the sign-in.
            self->authorizefacebook();
        });
        return;
    }
    if (authorizing_) return;  // one sign-in panel at a time
    authorizing_ = true;
    s->log_in_with_read_permissions({"public_profile", "user_friends"},
                                    [self](const services::social_login_result& r) {
                                        if (self) self->authorizationanswer(r);
                                    });
}

void playfabmanager::authorizationanswer(const services::social_login_result& r) {
    // Cleared first, because the retry below calls authorizefacebook(), which returns at once
    // while the flag is up.
    authorizing_ = false;
    auto* mm = menumanager::ins();
    if (r.logged_in && authorized()) {
        log::post("Facebook; Authorization succeeded");
        // With a session open, the social identity is attached to the account in use and its
        // progress stays. Without one, the token is used to log in.
        if (loggedin())
            linkfacebook();
        else
            loginwithfacebook();
        return;
    }
    log::post("Facebook; Authorization failed");
    // Turned down by the network (a wrong password, a taken name): the panel comes back saying
    // why, so the player can try again or cancel.
    if (!r.cancelled && !r.error.empty() && socialok_ && mm && signinpanel::ins()) {
        signinpanel::ins()->failed(r.error);
        authorizefacebook();
        return;
    }
    if (mm && mm->loggingprotectionpanel) mm->loggingprotectionpanel->set_active(false);
    // On the first run the choice stays on screen. On a later run the kept token no longer works
    // and the player declined a new sign-in: play on the device account rather than not at all.
    const bool choosing = mm && mm->loginpanel && mm->loginpanel->active_self();
    if (!loggedin() && !choosing && keys::loggedinfirsttime.has(owner_game().store())) loginwithdeviceid();
}

void playfabmanager::loginwithfacebook() {
    auto* b = backend();
    if (!b) return;
    log::post("Playfab; Login attempt with Facebook");
    // Tells trytologagain() which login to repeat on a first run, and on_scene_loaded() that the
    // choice has been made.
    lastlogin_ = loginkind::social;
    auto* s = social();
    auto token = s ? s->current_access_token() : std::nullopt;
    engine::ref<playfabmanager> self(this);
    b->login_with_facebook(
        token ? token->token_string : std::string(),
        [self](const services::login_result& r) {
            if (self) self->loginsuccess(r);
        },
        [self](const services::error& e) {
            if (self) self->loginfailure(e);
        });
}

// customid() stores a newly drawn id before the request goes out, so a retry after a lost answer
// sends the same id instead of asking for another account.
void playfabmanager::loginwithdeviceid() {
    auto* b = backend();
    if (!b) return;
    log::post("Playfab; Login attempt with device id");
    lastlogin_ = loginkind::device;
    engine::ref<playfabmanager> self(this);
    b->login_with_custom_id(
        customid(owner_game()),
        [self](const services::login_result& r) {
            if (self) self->loginsuccess(r);
        },
        [self](const services::error& e) {
            if (self) self->loginfailure(e);
        });
}

void playfabmanager::loginasguestbutton() {
    loginwithdeviceid();
}

std::string playfabmanager::keptguestid(engine::game& g) { return readguestid(guestidpath(g)); }

// Sources in order of preference: the device's own id, except on a development host or when it is
// empty, then the store, then the file beside the store, and last a fresh random id. Whichever is
// found is copied to the place that lacks it, so that losing either the store or the file does not
// lose the guest account.
std::string playfabmanager::customid(engine::game& g) {
    const std::string path = guestidpath(g);
    const std::string filed = readguestid(path);
    if (!g.device().is_development_host() && !g.device().unique_id.empty()) {
        // The phone's own id; the file marks that this device's guest has logged in before.
        if (filed != g.device().unique_id) writeguestid(path, g.device().unique_id);
        return g.device().unique_id;
    }
    auto& store = g.store();
    std::string kept = keys::customid.get(store);
    // The store wins over the file when both hold an id and they differ: the file is rewritten to
    // match. A failed write is logged and the login goes on with the store's id.
    if (!kept.empty()) {
        // An install from before the file, or a file that was lost: the store's id is the one in use.
        if (!path.empty() && filed != kept && !writeguestid(path, kept))
            log::post("Playfab; The guest id could not be kept beside the store");
        return kept;
    }
    if (!filed.empty()) {
        log::post("Playfab; The store had no guest id, the kept one is used");
        keys::customid.set(store, filed);
        store.flush();
        return filed;
    }
    // Anyone who knows the id can log in as the player: it must not be guessable, so it comes
    // from the system's entropy, not the game's seeded generator.
    std::random_device rd;
    char hex[33];
    // Each draw fills eight digits, and %08x keeps leading zeros: 0x1f becomes 0000001f. The size
    // 9 counts the terminator, which the next round overwrites; the last one lands at index 32,
    // the end of hex.
    for (int i = 0; i < 4; ++i) std::snprintf(hex + i * 8, 9, "%08x", static_cast<unsigned>(rd()));
    std::string id(hex, 32);
    if (!path.empty() && !writeguestid(path, id)) log::post("Playfab; The guest id could not be kept beside the store");
    keys::customid.set(store, id);
    // Flushed before the id is used: if the backend knew an id that was lost here, the guest could
    // not return to that account.
    store.flush();
    return id;
}

// Two kinds of failure part here: those a new sign-in may cure go to authorizefacebook(), and the
// rest are tried again after a growing pause, without a limit on the number of tries.
void playfabmanager::loginfailure(const services::error& e) {
    log::post("Playfab; Login failure with error : " + e.name);
    if (e.name == "AccountNotFound" || e.name == "InvalidFacebookToken") {
        log::post("Playfab; Authorization attempt chosen");
        authorizefacebook();
        return;
    }
    double seconds = loginpace.next(e.retry_after);
    // Stopping the waiting routine first keeps a single retry pending when two logins fail close
    // together.
    stop_routine("trytologagain");
    start_routine("trytologagain", trytologagain(seconds));
}

engine::routine playfabmanager::trytologagain(double seconds) {
    co_await engine::wait(seconds);
    // On a first run the player has made the choice already: it is tried again, rather than the
    // choice asked once more each time the backend is out of reach.
    if (!keys::loggedinfirsttime.has(owner_game().store()) && lastlogin_ != loginkind::none) {
        if (lastlogin_ == loginkind::social)
            loginwithfacebook();
        else
            loginwithdeviceid();
        co_return;
    }
    login();
}

// Also reached by a retry that crossed with a button press, so it has to cope with the same
// account arriving twice. For a new account the order of the steps matters: each relies on what
// the one before it has cleared or filled.
void playfabmanager::loginsuccess(const services::login_result& result) {
    const std::string name = result.display_name.value_or("");
    log::post("Playfab; Login success with name : " + name);
    loginpace.reset();
    stop_routine("trytologagain");
    auto* mm = menumanager::ins();
    // accountloaded_ is part of the test because switchaccount() lowers it: the login that follows
    // is then loaded in full even if it returns the same id.
    if (accountloaded_ && result.playfab_id == accountid_) {
        // The account already loaded (a retry that overlapped a button press): nothing to reload.
        if (mm) {
            if (mm->loginpanel) mm->loginpanel->set_active(false);
            if (mm->loggingprotectionpanel) mm->loggingprotectionpanel->set_active(false);
            mm->checkfacebookbutton();
        }
        return;
    }
    // Comes before loaddata(), since it may delete the stored progress and reset the profile; run
    // afterwards, it would wipe the values just received.
    adoptaccount(result.playfab_id);
    processname(name, result.playfab_id.substr(0, idnamelength));
    loaddata(result.player_statistics);
    accountloaded_ = true;
    loadtitledata();
    // Looked up again instead of reusing the pointer from above, because settling the name can end
    // in opentutorial(), which loads another scene.
    mm = menumanager::ins();
    if (mm && mm->loginpanel) mm->loginpanel->set_active(false);
    if (mm && mm->loggingprotectionpanel) mm->loggingprotectionpanel->set_active(false);
    if (auto* c = networkconnection::ins()) {
        // The connection is opened once in this object's life. A later account keeps it and only
        // has its name announced.
        if (!connected_) {
            connected_ = true;
            c->connect();
        } else {
            c->nameplayer();  // another account on the same connection
        }
    }
    if (auto* mr = menuranking::ins()) mr->registerranking();
    if (mm) {
        mm->checkifuserleftgame();
        mm->checkfacebookbutton();
    }
}

// Makes the store and the profile belong to the given account. Two marks are compared: accountid_
// notices a change within this run, and the stored owner notices one since an earlier run. A store
// without an owner keeps its progress, which is then claimed for this id.
void playfabmanager::adoptaccount(const std::string& id) {
    auto& s = owner_game().store();
    const bool switching = !accountid_.empty() && accountid_ != id;
    const std::string owner = keyaccount.get(s);
    if (switching || (!owner.empty() && owner != id)) {
        // Another account's progress must not leak into this one: its keys go, the profile starts
        // from the catalogue, and the login's statistics fill it.
        for (const char* k : accountkeys) s.delete_key(k);
        // Goes through each index that could have been packed instead of asking how many items
        // exist now, so keys of items no longer in the profile go too.
        const int entries = static_cast<int>(helper::maxpacked);
        for (const char* w : accountkeywords)
            for (int i = 0; i < entries; ++i) s.delete_key(keys::composed(w, i));
        resetprofile();
        friends.clear();
        // Answers for pictures requested for the old list carry the old number, so setpicture()
        // drops them.
        ++friendsgeneration_;
    }
    keyaccount.set(s, id);
    accountid_ = id;
}

// Returns the profile to its starting state in memory; adoptaccount() deletes the stored keys
// itself. If the catalogue cannot be read or does not fit, everything is locked except the first
// knife, so that currentknife, set to 0, still points at an owned one.
void playfabmanager::resetprofile() {
    auto* r = register_::ins();
    if (!r) return;
    r->rating = 0;
    r->gold = 0;
    r->emblem = 0;
    r->currentknife = 0;
    catalogue c;
    std::string error;
    // The sizes have to agree because the loops below use the profile's indexes on the catalogue's
    // lists; a shorter catalogue would be read past its end.
    if (loadcatalogue(assetsdir(), c, error) && c.knifes.size() == r->knifes.size() &&
        c.emblems.size() == r->emblems.size()) {
        for (size_t i = 0; i < r->knifes.size(); ++i) {
            r->knifes[i].knifeowned = c.knifes[i].knifeowned;
            r->knifes[i].knifeunlocked = c.knifes[i].knifeunlocked;
        }
        for (size_t i = 0; i < r->emblems.size(); ++i) r->emblems[i].islocked = c.emblems[i].islocked;
    } else {
        for (auto& k : r->knifes) k.knifeowned = k.knifeunlocked = false;
        for (auto& e : r->emblems) e.islocked = true;
        if (!r->knifes.empty()) r->knifes[0].knifeowned = r->knifes[0].knifeunlocked = true;
    }
}

// Attaches the social identity to the account now logged in. On success the player is asked for a
// name; if the identity already belongs to another account, the game moves over to that one
// through switchaccount().
void playfabmanager::linkfacebook() {
    auto* b = backend();
    auto* s = social();
    if (!b || !s) return;
    log::post("Facebook; linking account attempt");
    auto token = s->current_access_token();
    engine::ref<playfabmanager> self(this);
    b->link_facebook_account(
        token ? token->token_string : std::string(),
        [self] {
            if (!self) return;
            log::post("Facebook; Link success");
            if (auto* mm = menumanager::ins()) {
                if (mm->enternamemenu) mm->enternamemenu->set_active(true);
                if (mm->loggingprotectionpanel) mm->loggingprotectionpanel->set_active(false);
                mm->checkfacebookbutton();
            }
        },
        [self](const services::error& e) {
            if (!self) return;
            if (e.name == "LinkedAccountAlreadyClaimed") {
                log::post("Facebook; An account already linked, logging to linked account");
                self->stop_routine("switchaccount");
                self->start_routine("switchaccount", self->switchaccount());
                return;
            }
            log::post("Facebook; Link failure with error : " + e.name);
            if (auto* mm = menumanager::ins())
                if (mm->loggingprotectionpanel) mm->loggingprotectionpanel->set_active(false);
        });
}

// Waits for the pending save frame by frame, for at most switchsavewait of game time, so an
// unreachable backend cannot hold up the change of account for good.
engine::routine playfabmanager::switchaccount() {
    // The old account's last change goes to the old account, under its own session.
    const double until = owner_game().time() + switchsavewait;
    while (savepending() && owner_game().time() < until) co_await engine::next_frame();
    // A save still waiting after that time is given up; left running, it could send its values
    // under the next session.
    stop_routine("delayedsave");
    // Lowered before the login, so that a save requested meanwhile waits in delayedsave() until
    // the new account's statistics are loaded.
    accountloaded_ = false;
    loginwithfacebook();
}

// ---- name ---------------------------------------------------------------------------------------

void playfabmanager::processname(const std::string& value, const std::string& idname) {
    // Three cases: a usable name is shown, a social player without one is asked for it, and a
    // guest without one gets the start of the account id, which is also sent to the backend.
    auto* mm = menumanager::ins();
    if (!value.empty()) {
        // A name equal to the cut id was given automatically while the player was a guest. After a
        // social login it does not count as chosen, so the player is asked: "AB12CD" on the
        // account whose id starts that way opens the name menu.
        if (value == idname && authorized()) {
            if (mm && mm->enternamemenu) mm->enternamemenu->set_active(true);
            log::post("Playfab; The name was playfabid, entering name with Facebook login");
        } else {
            if (mm)
                mm->updatename(value);
            else if (auto* r = register_::ins())
                r->name = value;
            log::post("Playfab; Updating name");
            openingmusic::namesettled(owner_game());
        }
    } else if (authorized()) {
        if (mm && mm->enternamemenu) mm->enternamemenu->set_active(true);
        if (mm && mm->blackbackground) mm->blackbackground->set_active(true);
        log::post("Playfab; There was no name, asking for name with Facebook login");
    } else {
        if (mm)
            mm->updatename(idname);
        else if (auto* r = register_::ins())
            r->name = idname;
        // savename() without arguments reads the name from the register, so the name has to be set
        // before this call.
        savename();
        log::post("Playfab; There was no name, entering name for guest login");
    }
    // Marked in all three cases, even while the name is still being asked for: from now on login()
    // goes straight to a login instead of showing the first-run choice.
    keys::loggedinfirsttime.mark(owner_game().store());
}

void playfabmanager::savename() {
    auto* r = register_::ins();
    sendname(r ? r->name : std::string(), false);
}

void playfabmanager::savename(const std::string& candidate) {
    sendname(candidate, true);
}

void playfabmanager::sendname(const std::string& name, bool typed) {
    auto* b = backend();
    if (!b) return;
    // A name sent now replaces one still waiting for its retry; otherwise the older name could
    // arrive later and overwrite the newer.
    stop_routine("savenameagain");
    if (auto* mm = menumanager::ins())
        if (mm->blackbackground) mm->blackbackground->set_active(true);
    log::post("Playfab; Set user name attempt as : " + name);
    engine::ref<playfabmanager> self(this);
    b->update_user_title_display_name(
        name,
        [self](const std::string& kept) {
            if (!self) return;
            self->namepace.reset();
            self->applykeptname(kept);
        },
        [self, name, typed](const services::error& e) {
            if (!self) return;
            // A refused name goes back to the player, since sending it again would meet the same
            // answer. The pace is reset too: the backend did respond, so the next lost request
            // starts with a short pause.
            if (refusal(e)) {
                self->namepace.reset();
                self->namerefused(e);
                return;
            }
            // Lost on the way, not refused: the same name again after a pause.
            log::post("Playfab; Set user name failure with error : " + e.name);
            double seconds = self->namepace.next(e.retry_after);
            self->start_routine("savenameagain", self->savenameagain(seconds, name, typed));
        });
}

// The name is taken by value because a coroutine outlives the call that starts it: a reference to
// the callback's captured string could dangle by the time the wait ends.
engine::routine playfabmanager::savenameagain(double seconds, std::string name, bool typed) {
    co_await engine::wait(seconds);
    sendname(name, typed);
}

// The backend answers with the name as it keeps it, which may differ from the one sent, so the
// local name follows the answer. An empty answer leaves the local name alone.
void playfabmanager::applykeptname(const std::string& kept) {
    auto* mm = menumanager::ins();
    auto* r = register_::ins();
    if (r && !kept.empty() && r->name != kept) {
        if (mm)
            mm->updatename(kept);
        else
            r->name = kept;
    }
    if (mm) mm->acceptname();
    // A first run's menu stays silent until the name is settled.
    openingmusic::namesettled(owner_game());
    auto& s = owner_game().store();
    if (!keys::tutorialopened.has(s)) {
        // Marked before the scene is tried, so a build without the tutorial scene does not try
        // again at each change of name.
        keys::tutorialopened.mark(s);
        opentutorial();
    }
    log::post("Playfab; Set user name success");
}

void playfabmanager::namerefused(const services::error& e) {
    if (auto* mm = menumanager::ins()) {
        // Brings the entry back into a state where the player can try again: the menu open, the
        // error showing and the confirm button active.
        if (mm->enternamemenu) mm->enternamemenu->set_active(true);
        if (mm->nameerror) mm->nameerror->set_enabled(true);
        if (mm->nameokbutton) mm->nameokbutton->set_active(true);
    }
    log::post("Playfab; Set user name failure with error : " + e.name);
}

void playfabmanager::opentutorial() {
    auto& g = owner_game();
    if (!g.has_scene(tutorialscene)) {
        log::post("Playfab; Tutorial scene not available, staying in the menu");
        return;
    }
    g.load_scene(tutorialscene);
}

// ---- cloud save ---------------------------------------------------------------------------------

void playfabmanager::requestsave() {
    // For callers without a manager at hand; with no manager alive the request is dropped.
    if (auto* p = ins()) p->save();
}

// Restarting the routine folds requests together: ten calls in one step leave a single
// delayedsave() waiting, and it reads the values when it sends. Calling this after each small
// change is therefore cheap.
void playfabmanager::save() {
    stop_routine("delayedsave");
    start_routine("delayedsave", delayedsave());
}

// Skips the wait for the next fixed step when nothing stands in the way. The conditions mirror
// those of the loop in delayedsave() and have to change together with them; if one fails, the save
// is queued as usual.
void playfabmanager::saveatonce() {
    if (accountloaded_ && !saveinflight_ && backend() && register_::ins() &&
        owner_game().time() >= nextsaveat_) {
        stop_routine("delayedsave");
        saveuserdata();
        return;
    }
    save();
}

// Covers both stages of a save, waiting to be sent and sent but unanswered; switchaccount() relies
// on this to see the last change through.
bool playfabmanager::savepending() const {
    return saveinflight_ || is_running("delayedsave");
}

engine::routine playfabmanager::delayedsave() {
    // Lets the current step finish, so that several values changed together go out in one update.
    co_await engine::next_fixed_step();
    // Nothing goes out before the login's statistics are in the profile (a save before that would
    // write starting values over the account), while an earlier update is unanswered, or before
    // the pause after a failure is over. The values are taken when the update is built.
    while (!backend() || !register_::ins() || !accountloaded_ || saveinflight_ ||
           owner_game().time() < nextsaveat_)
        co_await engine::next_fixed_step();
    saveuserdata();
}

// The names have to match those loaddata() compares against: one changed on a single side would be
// stored but not read back. "Score" is also the statistic the leaderboards rank by, and "emblem"
// and "knife" are read from other players' profiles to fill their rows.
std::vector<services::statistic_update> playfabmanager::buildstatistics() {
    auto* r = register_::ins();
    auto& s = engine::the_game().store();
    const int gold = r ? r->gold : 0, emblem = r ? r->emblem : 0, score = r ? r->rating : 0;
    return {
        {"gold", gold},
        {"emblem", emblem},
        {"knife", keys::currentknife.get(s)},
        {"pknifes", helper::requestpknifes()},
        {"uknifes", helper::requestuknifes()},
        {"emblems", helper::requestemblems()},
        {"Score", score},
        {"quarryopened", keys::quarryopened.get(s)},
        {"curtime", keys::curtime.get(s)},
        {"chestdaytimer", keys::chestdaytimer.get(s)},
    };
}

void playfabmanager::saveuserdata() {
    auto* b = backend();
    if (!b) return;
    engine::ref<playfabmanager> self(this);
    // Raised before the request, so that an answer arriving inside the call is not overwritten.
    // While it is up, delayedsave() holds back, which keeps an older update from landing after a
    // newer one.
    saveinflight_ = true;
    b->update_player_statistics(
        buildstatistics(),
        [self] {
            if (!self) return;
            self->saveinflight_ = false;
            self->savepace.reset();
            self->nextsaveat_ = 0;
            log::post("Playfab; Save user data success");
        },
        [self](const services::error& e) {
            if (!self) return;
            // Has to be lowered before save() is called below, since the routine queued there
            // waits for it.
            self->saveinflight_ = false;
            log::post("Playfab; Save user data failure with error : " + e.name);
            // A new update with the values of that moment, after a pause; no limit on tries.
            self->nextsaveat_ = self->owner_game().time() + self->savepace.next(e.retry_after);
            self->save();
        });
}

// Copies the account's statistics into the profile and the store. Names it does not know are
// skipped, so a statistic added for other uses does no harm here.
void playfabmanager::loaddata(const std::optional<std::vector<services::statistic_value>>& statistics) {
    if (!statistics) return;
    auto* r = register_::ins();
    auto& s = owner_game().store();
    // Values are brought into range as they come in: gold of -5 becomes 0, emblem 12 in a list of
    // 10 becomes 0, and a quarryopened other than 1 becomes 0. The indexes matter most, because
    // other code may use them on the lists directly.
    for (const auto& st : *statistics) {
        const std::string& n = st.name;
        const int v = st.value;
        if (n == "gold") {
            if (r) r->gold = std::max(0, v);
        } else if (n == "emblem") {
            if (r) r->emblem = validindex(v, r->emblems.size());
        } else if (n == "knife") {
            if (r) r->currentknife = validindex(v, r->knifes.size());
        } else if (n == "pknifes") {
            helper::loadpknifes(v);
        } else if (n == "uknifes") {
            helper::loaduknifes(v);
        } else if (n == "emblems") {
            helper::loademblems(v);
        } else if (n == "Score") {
            if (r) r->rating = std::clamp(v, 0, register_::maxrating);
        } else if (n == "quarryopened") {
            keys::quarryopened.set(s, v == 1 ? 1 : 0);
        } else if (n == "curtime") {
            keys::curtime.set(s, v);
        } else if (n == "chestdaytimer") {
            keys::chestdaytimer.set(s, v);
        }
    }
    accountloaded_ = true;
    // Called once, after the whole list is in, so the menu does not show a half-loaded profile.
    if (auto* mm = menumanager::ins()) mm->registerloadeddata();
}

// ---- title data ---------------------------------------------------------------------------------

void playfabmanager::loadtitledata() {
    auto* b = backend();
    if (!b) return;
    // A request made now, for instance on regaining focus, takes the place of the retry still
    // waiting, so the two do not both go out.
    stop_routine("retrytitledata");
    log::post("Playfab; Version and News request");
    engine::ref<playfabmanager> self(this);
    b->get_title_data(
        [self](const std::map<std::string, std::string>& data) {
            if (!self) return;
            self->titledatapace.reset();
            auto v = data.find("version");
            // Without a version entry the menu is left as it is; a backend that has not set one
            // does not lock anybody out.
            if (v == data.end()) return;
            log::post("Playfab; Version  : " + v->second);
            helper::lockmenu(v->second);
        },
        [self](const services::error& e) {
            if (!self) return;
            self->retry("retrytitledata", self->titledatapace, e, &playfabmanager::loadtitledata);
            log::post("Playfab; Load user data failure with error : " + e.name);
        });
}

void playfabmanager::on_focus(bool focused) {
    // Title data is asked for again whenever the game regains focus, so a version published while
    // it was in the background is noticed without a restart.
    start_routine("focusroutine", focusroutine(focused));
}

engine::routine playfabmanager::focusroutine(bool focused) {
    co_await engine::next_frame();
    if (focused && loggedin()) loadtitledata();
}

// Shared by the requests that can simply be repeated. Each passes its own routine name and pace,
// so trouble with one ranking does not slow the others, and stopping the old routine first keeps
// one retry per request.
void playfabmanager::retry(const char* routine, retrypace& pace, const services::error& e,
                           void (playfabmanager::*what)()) {
    stop_routine(routine);
    start_routine(routine, retryroutine(pace.next(e.retry_after), what));
}

// The method called at the end starts by stopping the routine of this very name, so nothing that
// has to run may be added after the call.
engine::routine playfabmanager::retryroutine(double seconds, void (playfabmanager::*what)()) {
    co_await engine::wait(seconds);
    (this->*what)();
}

// ---- rankings -----------------------------------------------------------------------------------

namespace {

// The shape shared by the four ranking requests, which differ only in the number of rows. The two
// boards ask for rankrows; the two calls around the player ask for 1 and so get the player's own
// row.
services::leaderboard_request boardrequest(int count) {
    services::leaderboard_request r;
    r.statistic_name = "Score";
    r.start_position = 0;
    r.max_results_count = count;
    r.show_display_name = true;
    r.show_statistics = true;
    r.include_facebook_friends = true;
    return r;
}

}  // namespace

void playfabmanager::getleaderboard() {
    auto* b = backend();
    if (!b) return;
    stop_routine("retryleaderboard");
    log::post("Playfab; Get leaderboard attempt");
    engine::ref<playfabmanager> self(this);
    b->get_leaderboard(
        boardrequest(rankrows),
        [self](const services::title_backend_api::board& entries) {
            if (!self) return;
            self->leaderboardpace.reset();
            log::post("Playfab; Get leaderboard success");
            // Bounded by both sizes: the backend may return fewer rows than there are places, and
            // a longer answer must not write past ranks.
            for (size_t i = 0; i < entries.size() && i < self->ranks.size(); ++i) {
                auto& row = self->ranks[i];
                row.name = entries[i].display_name.value_or("");
                row.rating = entries[i].stat_value;
                for (const auto& st : entries[i].profile_statistics) {
                    if (st.name == "emblem")
                        row.emblem = st.value;
                    else if (st.name == "knife")
                        row.knife = st.value;
                }
            }
            if (auto* mr = menuranking::ins()) mr->updateleaderboard();
        },
        [self](const services::error& e) {
            if (!self) return;
            log::post("Playfab; Get leaderboard failure with error : " + e.name);
            self->retry("retryleaderboard", self->leaderboardpace, e, &playfabmanager::getleaderboard);
        });
}

void playfabmanager::getranking() {
    auto* b = backend();
    if (!b) return;
    stop_routine("retryranking");
    log::post("Playfab; Get user ranking attempt");
    engine::ref<playfabmanager> self(this);
    b->get_leaderboard_around_player(
        boardrequest(1),
        [self](const services::title_backend_api::board& entries) {
            if (!self) return;
            self->rankingpace.reset();
            log::post("Playfab; Get user ranking success");
            // An account that has no name yet is not given a position in the menu.
            if (!entries.empty() && entries[0].display_name)
                if (auto* mr = menuranking::ins()) mr->updateranking(entries[0].position);
        },
        [self](const services::error& e) {
            if (!self) return;
            self->retry("retryranking", self->rankingpace, e, &playfabmanager::getranking);
            log::post("Playfab; Get user ranking failure with error : " + e.name);
        });
}

void playfabmanager::getrankingamongfriends() {
    auto* b = backend();
    // Friends come from the social network, so without a token there is nothing to ask for. The
    // request is dropped, not queued.
    if (!b || !authorized()) return;
    stop_routine("retryfriendsranking");
    log::post("Playfab; Get user ranking attempt");
    engine::ref<playfabmanager> self(this);
    b->get_friend_leaderboard_around_player(
        boardrequest(1),
        [self](const services::title_backend_api::board& entries) {
            if (!self) return;
            self->friendsrankingpace.reset();
            log::post("Playfab; Get user ranking success");
            if (!entries.empty() && entries[0].display_name)
                if (auto* mr = menuranking::ins()) mr->updatefriendsranking(entries[0].position);
        },
        [self](const services::error& e) {
            if (!self) return;
            self->retry("retryfriendsranking", self->friendsrankingpace, e,
                        &playfabmanager::getrankingamongfriends);
            log::post("Playfab; Get user ranking failure with error : " + e.name);
        });
}

void playfabmanager::getfriendsleaderboard() {
    auto* b = backend();
    if (!b || !authorized()) return;
    stop_routine("retryfriendsleaderboard");
    engine::ref<playfabmanager> self(this);
    b->get_friend_leaderboard(
        boardrequest(rankrows),
        [self](const services::title_backend_api::board& entries) {
            if (!self) return;
            self->friendsleaderboardpace.reset();
            // The list is rebuilt from nothing, unlike ranks, whose rows are filled in place. The
            // new generation number makes pictures still on their way for the old rows fall away.
            self->friends.clear();
            ++self->friendsgeneration_;
            for (const auto& e : entries) {
                if (self->friends.size() >= static_cast<size_t>(rankrows)) break;
                rankingclass row;
                row.name = e.display_name.value_or("");
                row.rating = e.stat_value;
                for (const auto& st : e.profile_statistics) {
                    if (st.name == "emblem")
                        row.emblem = st.value;
                    else if (st.name == "knife")
                        row.knife = st.value;
                }
                self->friends.push_back(std::move(row));
            }
            if (auto* mr = menuranking::ins()) mr->updatefriendsleaderboard();
            // Asked for once the rows exist, because pictures are matched to rows by name. The
            // list is already on screen by then and the pictures are added as they arrive.
            self->getfriendspicture();
        },
        [self](const services::error& e) {
            if (!self) return;
            self->retry("retryfriendsleaderboard", self->friendsleaderboardpace, e,
                        &playfabmanager::getfriendsleaderboard);
            log::post("Playfab; Get user friends leaderboard failure with error : " + e.message);
        });
}

// The board knows display names and the friends list knows social ids, so the name is what joins
// them. Each match starts a picture request of its own through setpicture().
void playfabmanager::getfriendspicture() {
    auto* b = backend();
    if (!b) return;
    stop_routine("retryfriendspicture");
    engine::ref<playfabmanager> self(this);
    b->get_friends_list(
        [self](const std::vector<services::friend_info>& list) {
            if (!self) return;
            self->friendspicturepace.reset();
            // Gives the first row with that name, or -1 if there is none: a friend beyond the rows
            // kept is simply passed over.
            auto rowof = [&](const std::string& name) {
                for (size_t i = 0; i < self->friends.size(); ++i)
                    if (self->friends[i].name == name) return static_cast<int>(i);
                return -1;
            };
            if (auto* r = register_::ins()) {
                int me = rowof(r->name);
                // The player's own row has no entry to take an id from, so "me" stands for the
                // signed-in user.
                if (me >= 0) self->setpicture(me, "me");
            }
            for (const auto& f : list) {
                // Both fields are optional; without the id there is no picture to fetch and
                // without the name no row to put it in.
                if (!f.facebook_id || !f.title_display_name) continue;
                int row = rowof(*f.title_display_name);
                if (row >= 0) self->setpicture(row, *f.facebook_id);
            }
        },
        [self](const services::error& e) {
            if (!self) return;
            self->retry("retryfriendspicture", self->friendspicturepace, e,
                        &playfabmanager::getfriendspicture);
            log::post("Playfab; Get user friends failure with error : " + e.message);
        });
}

// Decodes the bytes into a new texture. The result is handed over as the last step, so on failure
// out keeps its old value and why carries the decoder's reason.
bool playfabmanager::pictureready(const std::string& bytes, std::shared_ptr<engine::texture>& out,
                                  std::string& why) const {
    services::decoded_picture p;
    if (!services::decode_png(bytes, p, &why)) return false;
    auto t = std::make_shared<engine::texture>(p.width, p.height);
    // The decoder gives rows from the top, the texture keeps them from the bottom.
    const size_t row = static_cast<size_t>(p.width) * 3;
    // Copies whole rows of three bytes a pixel in reverse order: in a picture 64 rows high, row 0
    // goes to row 63 and row 63 to row 0.
    for (int y = 0; y < p.height; ++y)
        std::copy_n(p.rgb.begin() + static_cast<std::ptrdiff_t>(row * y), row,
                    t->rgb.begin() + static_cast<std::ptrdiff_t>(row * (p.height - 1 - y)));
    t->apply();
    out = std::move(t);
    return true;
}

// Fetches one picture for one row. The index, the list's generation and the row's name are copied
// into the callback, because the list may be rebuilt before the answer comes; the three together
// tell whether the row still shows the same person.
void playfabmanager::setpicture(int index, const std::string& facebookid) {
    auto* s = social();
    if (!s || index < 0 || static_cast<size_t>(index) >= friends.size()) return;
    engine::ref<playfabmanager> self(this);
    const int generation = friendsgeneration_;
    const std::string rowname = friends[static_cast<size_t>(index)].name;
    s->picture(
        facebookid, picturesize, picturesize,
        [self, index, generation, rowname](const std::string& bytes) {
            if (!self) return;
            std::shared_ptr<engine::texture> picture;
            std::string why;
            // A picture that cannot be decoded is logged and not asked for again; the row stays
            // without it until the friends list is next loaded.
            if (!self->pictureready(bytes, picture, why)) {
                log::post("Facebook; Failed to load image with error : " + why);
                return;
            }
            // A picture asked for an earlier list, or for a row that now shows someone else, has
            // nowhere to go.
            if (generation != self->friendsgeneration_ ||
                static_cast<size_t>(index) >= self->friends.size() ||
                self->friends[static_cast<size_t>(index)].name != rowname)
                return;
            self->friends[static_cast<size_t>(index)].profileimage = std::move(picture);
            if (auto* mr = menuranking::ins()) mr->updatefriendsleaderboard();
        },
        [self](const std::string& error) {
            if (!self) return;
            log::post("Facebook; Failed to load image with error : " + error);
        });
}

}  // namespace torvane
