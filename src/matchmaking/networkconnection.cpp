#include "matchmaking/networkconnection.h"

#include <charconv>
#include <map>
#include <vector>

#include "data/register_.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "matchmaking/matchui.h"
#include "menu/menumanager.h"
#include "support/log.h"

namespace torvane {

using services::call_target;

namespace {

// Accepts only a string that is a number from its first character to its last: "12" and "-3" pass,
// while "", "12a", " 12" and a value too large for int are refused. On refusal out keeps its old
// value, which parseinfo relies on.
bool readint(const std::string& s, int& out) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return false;
    out = v;
    return true;
}

// Empty fields are kept, so "a,,b" gives three entries and an empty string gives one. The result
// is therefore never empty, and parseinfo may read its first entry unchecked.
std::vector<std::string> splitfields(const std::string& s) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t at = s.find(',', from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return out;
}

}  // namespace

// ---- lifecycle ------------------------------------------------------------------------------

void networkconnection::awake() {
    // A duplicate leaves before bindcallbacks, so it does not take the callbacks from the first
    // object, and its bound_ stays false.
    if (!claim_singleton<networkconnection>()) {
        engine::destroy(&obj());
        return;
    }
    obj().dont_destroy_on_load();
    // The service has to be installed first, because bindcallbacks looks it up and does nothing
    // without it.
    services::network::install(owner_game());
    bindcallbacks();
}

void networkconnection::start() {
    // Keeps a duplicate that is waiting to be destroyed from registering a second set of handlers.
    if (ins() != this) return;
    view_ = obj().get<services::network_view>();
    if (!view_) view_ = obj().add<services::network_view>();
    view_->calls.add("exchangeinfo", [this](const services::call_reader& a) {
        // A missing argument reads as -1 and so falls to the range check below.
        int v = a.i(0, -1);
        // The lot decides the sides; anything but 0 or 1 would give both clients the same side.
        if (!a.ok() || (v != 0 && v != 1)) return;
        exchangeinfo(v);
    });
    view_->calls.add("loadwithinfo", [this](const services::call_reader& a) {
        std::string info = a.s(0);
        if (!a.ok()) return;
        loadwithinfo(info);
    });
    view_->calls.add("continueload", [this](const services::call_reader&) {
        // Each client's signal counts once per start, whatever a peer repeats.
        if (!readyactors_.insert(view_->sender()).second) return;
        continueload();
    });
    view_->calls.add("continueloadall", [this](const services::call_reader&) { continueloadall(); });
    // Both clients use the same fixed id, so a call sent by one finds this view on the other. It
    // is set last, when the four handlers are already in place.
    view_->set_view_id(viewid);
}

void networkconnection::on_destroy() {
    // The callbacks capture this object and must not outlive it. Only the object that bound them
    // clears them, so the end of a duplicate leaves the live ones alone.
    if (!bound_) return;
    if (auto* n = owner_game().service<services::network>()) {
        auto& c = n->client();
        c.on_connected = nullptr;
        c.on_connected_to_master = nullptr;
        c.on_disconnected = nullptr;
        c.on_joined_room = nullptr;
        c.on_join_failed = nullptr;
        c.on_random_join_failed = nullptr;
        c.on_create_room_failed = nullptr;
        c.on_player_connected = nullptr;
        c.on_player_disconnected = nullptr;
    }
    bound_ = false;
}

services::network* networkconnection::net() const {
    return owner_game().service<services::network>();
}

void networkconnection::bindcallbacks() {
    auto* n = net();
    if (!n) return;
    auto& c = n->client();
    c.on_connected = [this] { onconnected(); };
    c.on_connected_to_master = [this] { onconnectedtomaster(); };
    c.on_disconnected = [this](const std::string&) { ondisconnected(); };
    c.on_joined_room = [this] { onjoinedroom(); };
    c.on_join_failed = [this](const std::string&) { onjoinfailed(); };
    c.on_random_join_failed = [this](const std::string&) { onrandomjoinfailed(); };
    c.on_create_room_failed = [this](const std::string&) { oncreateroomfailed(); };
    c.on_player_connected = [this](const services::player_info& p) { onplayerconnected(p); };
    c.on_player_disconnected = [this](const services::player_info& p) { onplayerdisconnected(p); };
    bound_ = true;
}

bool networkconnection::menuloaded() const {
    return menumanager::ins() != nullptr;
}

// ---- connection -----------------------------------------------------------------------------

void networkconnection::connect() {
    log::post("Photon; Connecting to Photon");
    // The nick is set before connecting, so it is already in place when a room is joined.
    nameplayer();
    auto* n = net();
    if (!n) return;
    n->client().set_send_rate(sendrate);
    n->client().set_stream_rate(sendrate);
    serviceready_ = false;
    // Remembers an attempt that failed on the spot; ondisconnected reads this to choose between
    // retrying now and retrying a frame later.
    lastconnectfailed_ = !n->client().connect(roomhost, roomport, gameversion);
}

void networkconnection::connectagain() {
    auto* n = net();
    if (!n) return;
    serviceready_ = false;
    lastconnectfailed_ = !n->client().connect(roomhost, roomport, gameversion);
}

void networkconnection::nameplayer() {
    auto* r = register_::ins();
    auto* n = net();
    if (!r || !n) return;
    // Name and rating travel as one string, for example "Blade,72".
    n->client().set_nick(r->name + "," + std::to_string(r->rating));
}

void networkconnection::onconnected() {
    log::post("Photon; Connected to Photon");
}

void networkconnection::onconnectedtomaster() {
    serviceready_ = true;
    auto* n = net();
    log::post("Photon; Connected to : " + (n ? n->client().region() : std::string{}));
    if (auto* m = menumanager::ins()) {
        if (m->connectingscreen) m->connectingscreen->set_active(false);
        if (m->playbutton) m->playbutton->set_active(true);
    }
}

void networkconnection::ondisconnected() {
    // Cleared before the retry, so serviceready stays false until the master server answers again.
    serviceready_ = false;
    log::post("Photon; Disconnected");
    // An attempt that failed before reaching the network reports its failure from the same poll;
    // reconnecting inside it would never let the poll return, so that retry waits a frame.
    if (lastconnectfailed_) {
        stop_routine("reconnectroutine");
        start_routine("reconnectroutine", reconnectroutine());
    } else {
        connectagain();
    }
    if (auto* m = menumanager::ins()) {
        if (m->connectingscreen) m->connectingscreen->set_active(true);
        // The room went with the connection: a pairing in progress cannot finish. A search that is
        // still waiting for the service keeps waiting.
        if (match && match->showing() && !is_running("searchroom")) cancelled();
    } else if (auto* man = manager::ins()) {
        man->noconnection();
        // The room went with the connection, so the second ready signal will not come: a versus
        // screen still up closes by itself (at the end of its countdown, or now if that has run)
        // and uncovers the no-connection outcome.
        if (match && match->showing()) {
            if (match->is_running("loadlevelroutine"))
                match->otherplayerleftgame = true;
            else
                match->startcontinueloadloop();
        }
    }
}

engine::routine networkconnection::reconnectroutine() {
    co_await engine::next_frame();
    connectagain();
}

// ---- search ---------------------------------------------------------------------------------

void networkconnection::searchforroom() {
    if (match) match->search();
    auto* r = register_::ins();
    ranking_ = bucket(r ? r->rating : 0);
    searching_ = true;
    createpace_.reset();
    stop_routine("searchroom");
    start_routine("searchroom", searchroom());
}

// The search screen's cancel button stays armed throughout: until a pairing fills the room the
// player may always give up, whether waiting for the service, between tries or alone in a room.
engine::routine networkconnection::searchroom(double wait) {
    if (wait > 0) co_await engine::wait(wait);
    log::post("Photon; Search room start");
    while (!net() || !net()->client().connected_and_ready()) co_await engine::next_frame();
    log::post("Photon; Connect to room attempt as " + std::to_string(ranking_));
    auto* r = register_::ins();
    std::map<std::string, int> filter{{"level", r ? r->currentlevel : 1}, {"ranking", ranking_}};
    net()->client().join_random(filter);
}

void networkconnection::onrandomjoinfailed() {
    // An answer to a search the player has given up since.
    if (!searching_) return;
    log::post("Photon; No random room as " + std::to_string(ranking_));
    log::post("Photon; Creating room");
    createroom();
}

void networkconnection::createroom() {
    auto* n = net();
    if (!n) return;
    auto* r = register_::ins();
    std::map<std::string, int> props{{"level", r ? r->currentlevel : 1}, {"ranking", ranking_}};
    // The room holds two players. The last argument names the properties a searcher can filter on;
    // without them the filter in searchroom could not match this room.
    n->client().create_room("", 2, props, {"level", "ranking"});
}

void networkconnection::oncreatedroom() {}

// The service would not make a room (full, or no game node to hold it). The search starts over
// (a room made meanwhile by another searcher is joined) after a pause that doubles per refusal.
void networkconnection::oncreateroomfailed() {
    if (!searching_) return;
    double wait = createpace_.next(0);
    log::post("Photon; Room creation failed, next try in " + std::to_string(static_cast<int>(wait)) + " s");
    stop_routine("searchroom");
    start_routine("searchroom", searchroom(wait));
}

void networkconnection::onjoinedroom() {
    if (!searching_) {
        // The player cancelled while the join or creation was on its way: nobody waits here.
        log::post("Photon; Left a room the search no longer wants");
        cancelroom();
        return;
    }
    createpace_.reset();
    if (match) match->showcancelbutton();
    if (auto* m = menumanager::ins(); m && m->playbutton) m->playbutton->set_active(false);
    int rank = 0;
    if (auto* n = net(); n && n->client().current_room()) {
        const auto& p = n->client().current_room()->properties;
        if (auto it = p.find("ranking"); it != p.end()) rank = it->second;
    }
    log::post("Photon; User joined Room with rank" + std::to_string(rank));
}

void networkconnection::onjoinfailed() {
    if (!searching_) return;
    stop_routine("searchroom");
    start_routine("searchroom", searchroom());
    log::post("Photon; No room anymore to join");
}

// Called on the client that was already in the room, not on the one entering, so one side draws
// the lot for both.
void networkconnection::onplayerconnected(const services::player_info& who) {
    auto* n = net();
    if (!n) return;
    // A third player is sent away before anything below runs, so the existing pairing gets no new
    // lot and no second start.
    if (n->client().player_count() > 2 && n->is_master_client()) {
        n->client().close_connection(who.actor);
        return;
    }
    log::post("Photon; Other user joined room");
    // The room now belongs to this pairing. Left open, it would take a searcher once the duel is
    // over and one of the two has gone: the other, still on its result screen, would pair with the
    // searcher and load a map for a match nobody plays.
    if (n->is_master_client()) n->client().set_room_open(false);
    if (match) match->hidecancelbutton();
    // The upper bound is excluded, so the lot is 0 or 1, the two values the handler accepts.
    // Sending it to all, this client included, gives both sides the same randomplayer.
    int lot = owner_game().random().range(0, 2);
    if (view_) view_->rpc("exchangeinfo", call_target::all, {lot});
}

void networkconnection::onplayerdisconnected(const services::player_info&) {
    auto abandon = [this] {
        cancelled();
        if (match) match->otherplayerleftgame = true;
    };
    if (auto* man = manager::ins()) {
        // Before the duel scene's first-frame step the sides are not chosen yet: the match has not
        // ended either, and the manager keeps the departure for that step.
        player* other = man->otherplayer();
        if (!man->started() || (other && !other->finished)) {
            man->disconnected();
            abandon();
        }
    } else if (menuloaded()) {
        abandon();
    }
    log::post("Photon; Opponent disconnected");
}

void networkconnection::cancelled() {
    searching_ = false;
    if (match) match->cancelsearch();
    cancelroom();
}

void networkconnection::cancelroom() {
    // Stopped even when no room was joined yet, or a search still waiting for the service would
    // join one after the cancel.
    stop_routine("searchroom");
    auto* n = net();
    if (!n || !n->client().in_room()) return;
    // The room is hidden and closed while this client is still in it, since its state can no
    // longer be set after leaving.
    n->client().set_room_visible(false);
    n->client().set_room_open(false);
    n->client().leave_room();
}

// ---- the pairing ----------------------------------------------------------------------------

std::string networkconnection::infostring(const register_& r) {
    // The field order is the one parseinfo expects, for example "Blade,72,3,5".
    return r.name + "," + std::to_string(r.rating) + "," + std::to_string(r.emblem) + "," +
           std::to_string(r.currentknife);
}

bool networkconnection::parseinfo(const std::string& info, register_& r) {
    auto f = splitfields(info);
    // A comma inside a name would shift every number; the numbers are the last three fields, so
    // whatever comes before them is the name.
    if (f.size() > 4) {
        // "a,b,60,2,4" splits into five fields: the loop joins "a" and "b" to the name "a,b", and
        // the erase leaves that name and the last three numbers.
        std::string name = f[0];
        for (size_t k = 1; k + 3 < f.size(); ++k) name += "," + f[k];
        f.erase(f.begin() + 1, f.end() - 3);
        f[0] = name;
    }
    bool ok = f.size() >= 3;
    r.opponentname = f[0];
    // After the merge above there are at most four fields, so k - 1 runs from 0 to 2 and stays
    // inside this array.
    int* targets[] = {&r.opponentrating, &r.opponentemblem, &r.opponentknife};
    for (size_t k = 1; k < f.size(); ++k) {
        int v = 0;
        // A refused number does not stop the loop; the remaining fields are still read.
        if (readint(f[k], v))
            *targets[k - 1] = v;
        else
            ok = false;
    }
    return ok;
}

void networkconnection::exchangeinfo(int value) {
    log::post("Photon; Exchanging info");
    randomplayer = value;
    // A new pairing starts a new count, whatever an earlier, abandoned one left behind.
    readycounter = 0;
    readyactors_.clear();
    auto* r = register_::ins();
    // Both clients run this, so each sends its own profile and receives the other's. The arrival
    // of the profile, not of the lot, starts the load.
    if (view_ && r) view_->rpc("loadwithinfo", call_target::others, {infostring(*r)});
}

void networkconnection::loadwithinfo(const std::string& info) {
    // The profile is stored before the versus screen starts, because fillboxes shows these
    // opponent fields.
    if (auto* r = register_::ins()) parseinfo(info, *r);
    log::post("Photon; Info taken : " + info);
    if (match) match->startloadlevel();
}

void networkconnection::sendcontinueload() {
    if (view_) view_->rpc("continueload", call_target::master_client);
}

void networkconnection::continueload() {
    ++readycounter;
    // The first signal only raises the count to 1; the second reaches 2 and releases both clients.
    // Counter and actor set are cleared together, since a stale actor would have its next signal
    // ignored.
    if (readycounter >= 2) {
        readycounter = 0;
        readyactors_.clear();
        if (view_) view_->rpc("continueloadall", call_target::all);
    }
}

void networkconnection::continueloadall() {
    // Reaches the master client too, so both sides close the versus screen on the same signal.
    if (match) match->startcontinueloadloop();
}

}  // namespace torvane
