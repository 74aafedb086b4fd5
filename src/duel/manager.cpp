/*
 * Runs one match from side choice to result. start settles playerid, on which the choice of
 * duellist, elevator and wind direction rests, and startmatch enables the controls and the timer.
 * The health comparison, a network call or a lost connection leads to one of the outcome methods;
 * these check finishedalready first and finish in commonprocesses, so the first outcome stands.
 * Wind, draws and sounds travel between the clients through the network view.
 */
#include "duel/manager.h"

#include <cmath>

#include "data/keys.h"
#include "duel/elevator.h"
#include "duel/health.h"
#include "duel/localenabler.h"
#include "duel/platform.h"
#include "duel/player.h"
#include "duel/timer.h"
#include "duel/uimanager.h"
#include "duel/wind.h"
#include "presentation/disconnectedui.h"
#include "presentation/drawui.h"
#include "presentation/loseui.h"
#include "presentation/noconnectionui.h"
#include "presentation/winui.h"
#include "services/network/network.h"
#include "support/log.h"
#include "support/soundmanager.h"

#if __has_include("matchmaking/networkconnection.h")
#include "matchmaking/networkconnection.h"
#define TORVANE_HAS_NETWORKCONNECTION 1
#endif

namespace torvane {

using services::call_target;

void sidelot::set(engine::game& g, int value) {
    // Creates the service on first use; later calls overwrite its value.
    auto* s = g.service<sidelot>();
    if (!s) s = g.set_service(std::make_unique<sidelot>());
    s->randomplayer = value;
}

int sidelot::localside(engine::game& g) {
    int lot = get(g) % 2;
    // The remainder keeps the sign in C++, so -3 gives -1 and is taken as side 0, while 5 gives
    // side 1.
    if (lot < 0) lot = 0;
    auto* net = services::network::ins();
    // Without a network, or offline, this client counts as the master and takes the lot itself.
    // The two sides differ only if both clients hold the same lot.
    bool master = !net || !net->online() || net->is_master_client();
    return master ? lot : (lot + 1) % 2;
}

int sidelot::get(engine::game& g) {
#ifdef TORVANE_HAS_NETWORKCONNECTION
    // A live network connection takes precedence over the value stored by set.
    if (auto* c = networkconnection::ins()) return c->randomplayer;
#endif
    auto* s = g.service<sidelot>();
    return s ? s->randomplayer : 0;
}

void manager::awake() {
    claim_singleton<manager>();
    view_ = obj().get<services::network_view>();
    // The view is added when missing because later code uses view_ without a check.
    if (!view_) view_ = obj().add<services::network_view>();
    view_->calls.add("startwind", [this](const services::call_reader& r) {
        float v = r.f(0);
        // A NaN or infinite wind would spread into the motion of each knife in flight, so it is
        // dropped here.
        if (r.ok() && std::isfinite(v)) startwind(v);
    });
    view_->calls.add("draw", [this](const services::call_reader&) { draw(); });
    view_->calls.add("playother", [this](const services::call_reader& r) {
        auto p = r.v(0);
        int id = r.i(1);
        if (r.ok()) playother(services::from_net(p), id);
    });
    if (auto* s = soundmanager::ins())
        s->setrelay(*this, [this](engine::vec3 position, int id) { playforsoundmanager(position, id); });
}

// Sides, on the first frame: the master client plays the lot's side, the other client the other.
void manager::start() {
    playerid = sidelot::localside(owner_game());
    player* me = currentplayer();
    if (!me) return;
    if (auto* v = me->view()) v->request_ownership();
    // Only the upper bound needs a test, as localside returns 0 or 1.
    if (elevator && playerid < static_cast<int>(elevator->elevators.size()))
        if (auto* p = elevator->elevators[static_cast<size_t>(playerid)].elevator) p->requestownership();
    // The own body's parts in front of the look camera are hidden here; a knife of the opponent
    // that sticks in one is still found among them.
    for (auto* part : me->disabledparts)
        if (part) part->set_active(false);
    me->openknifes();
    me->closearrow();
    // What the network said before this step now ends the match.
    if (pending_ == "noconnection")
        noconnection();
    else if (pending_ == "disconnected")
        disconnected();
    pending_.clear();
}

void manager::startmatch() {
    log::post("Photon; Game started");
    // commonprocesses puts this back to 0, so a stored 1 marks a match that has begun and not
    // reached its end.
    keys::gamecontinues.set(owner_game().store(), 1);
    if (auto* p = currentplayer())
        if (auto* le = p->obj().get<localenabler>()) le->enable();
    if (auto* ui = uimanager::ins(); ui && ui->timer) ui->timer->starttimer();
}

float manager::windstrength() const {
    return wind ? windstrength_ : 0.f;
}

engine::routine manager::showwind() {
    auto* net = services::network::ins();
    bool master = !net || !net->online() || net->is_master_client();
    // One client draws the wind and sends it to both, itself included, so they share the same
    // value.
    if (!wind || !master) co_return;
    co_await engine::wait(0.25);
    float v = wind->calculatewind();
    view_->rpc("startwind", call_target::all, {v});
}

void manager::startshowwind() {
    start_routine("showwind", showwind());
}

void manager::startwind(float value) {
    playsound(19);
    // The sound above plays even on a map without wind.
    if (!wind) return;
    wind->showwind(value);
    // Side 0 gives (1 % 2) * 2 - 1 = 1 and side 1 gives (2 % 2) * 2 - 1 = -1. The sides thus get
    // opposite signs for the same wind, and a knife is flown with its thrower's sign.
    int side = ((playerid + 1) % 2) * 2 - 1;
    windstrength_ = wind->windstrength * static_cast<float>(side);
}

void manager::informposition(int value) {
    if (elevator) elevator->informposition(value);
}

void manager::loadmenu() {
    owner_game().load_scene(0);
}

void manager::timefinished() {
    auto* me = currentplayer();
    auto* other = otherplayer();
    // With one duellist missing there is nothing to compare and no outcome is set.
    if (!me || !other) return;
    // Each client judges from its own view: at 2 against 1 this one wins, while the other reads 1
    // against 2 and loses.
    float mine = me->obj().get<health>()->healthvalue;
    float theirs = other->obj().get<health>()->healthvalue;
    if (mine > theirs)
        won();
    else if (mine < theirs)
        lost();
    else
        view_->rpc("draw", call_target::all);
}

bool manager::finishedalready() const {
    auto* me = currentplayer();
    auto* other = otherplayer();
    // A missing duellist counts as finished, so no outcome is declared without both present.
    return !me || !other || me->finished || other->finished;
}

void manager::won() {
    if (finishedalready()) return;
    outcome_ = "won";
    if (auto* ui = uimanager::ins(); ui && ui->winscreen) ui->winscreen->won();
    auto& s = owner_game().store();
    // Wins add up until a loss sets the count to 0; a draw or a broken connection leaves it as it
    // is.
    keys::wincount.set(s, keys::wincount.get(s) + 1);
    commonprocesses();
}

void manager::lost() {
    if (finishedalready()) return;
    outcome_ = "lost";
    if (auto* ui = uimanager::ins(); ui && ui->losescreen) ui->losescreen->lost();
    // The knives' camera routines watch this flag and remove those still in flight.
    lostgame = true;
    keys::wincount.set(owner_game().store(), 0);
    commonprocesses();
}

void manager::draw() {
    if (finishedalready()) return;
    outcome_ = "draw";
    if (auto* ui = uimanager::ins(); ui && ui->drawscreen) ui->drawscreen->draw();
    commonprocesses();
}

void manager::noconnection() {
    if (!started()) {
        // Before the first frame the reason is kept for start to act on. If both kinds arrive, the
        // first one stays.
        if (pending_.empty()) pending_ = "noconnection";
        return;
    }
    if (finishedalready()) return;
    outcome_ = "noconnection";
    if (auto* ui = uimanager::ins(); ui && ui->noconnectionscreen) ui->noconnectionscreen->disconnected();
    commonprocesses();
}

void manager::disconnected() {
    if (!started()) {
        if (pending_.empty()) pending_ = "disconnected";
        return;
    }
    if (finishedalready()) return;
    outcome_ = "disconnected";
    if (auto* ui = uimanager::ins(); ui && ui->disconnectedscreen) ui->disconnectedscreen->disconnected();
    commonprocesses();
}

void manager::commonprocesses() {
    // Marks both duellists, which is what makes finishedalready turn away later outcomes. The
    // outcome methods therefore call this last, after their own check.
    for (auto* p : players)
        if (p) p->finished = true;
    if (auto* p = currentplayer())
        if (auto* le = p->obj().get<localenabler>()) le->disable();
    if (auto* ui = uimanager::ins(); ui && ui->timer) ui->timer->stoptimer();
    keys::gamecontinues.set(owner_game().store(), 0);
}

void manager::takecommand(const std::string& command) {
    log::post(command);
    if (auto* p = currentplayer()) p->command(command);
}

void manager::playsound(int id) {
    if (auto* s = soundmanager::ins()) s->play(id);
}

void manager::playonline(engine::vec3 position, int id) {
    // The sound manager plays it here and hands it to the relay set on the first frame; without
    // one (a headless client) the opponent still hears it.
    if (auto* s = soundmanager::ins())
        s->playonline(position, id);
    else
        playforsoundmanager(position, id);
}

void manager::playforsoundmanager(engine::vec3 position, int val) {
    // Sent to the others alone, since the sound manager has already played it here.
    view_->rpc("playother", call_target::others, {services::to_net(position), val});
}

void manager::playother(engine::vec3 position, int val) {
    // Uses playrelayed, as playonline would hand the sound to the relay and send it back to its
    // origin.
    if (auto* s = soundmanager::ins()) s->playrelayed(position, val);
}

void manager::on_focus(bool focused) {
    // The input reads paused and blocks the controls while the window is out of focus; the match
    // itself is not stopped here.
    paused = !focused;
}

}  // namespace torvane
