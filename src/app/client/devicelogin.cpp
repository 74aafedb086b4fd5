/*
 * Logs a device in to the title backend, settles its display name and then opens the room
 * connection. Control runs through callbacks: starting sends the login, a failure schedules
 * another after a pause, and the first success picks or keeps a name, decides whether the backend
 * client may become the game's service, and connects. Naming runs beside this with its own bounded
 * retries. Each callback holds a reference to the object and gives up if it has gone, then enters
 * the game's scope before touching shared objects.
 */
#include "devicelogin.h"

#include "backend/titlebackendhttp.h"
#include "data/keys.h"
#include "data/register_.h"
#include "engine/game.h"
#include "matchmaking/networkconnection.h"
#include "menu/menumanager.h"
#include "support/log.h"
#include "support/openingmusic.h"

namespace app {

using torvane::log;

devicelogin& devicelogin::begin(engine::game& g, devicelogin_config config) {
    engine::game::scope s(g);
    auto* o = g.create("devicelogin");
    o->dont_destroy_on_load();
    auto* d = o->add<devicelogin>();
    d->config = std::move(config);
    d->held_ = std::make_unique<torvane::titlebackendhttp>(g, d->config.backend_base, d->config.title_id,
                                                           d->config.http);
    // A plain pointer kept beside the owner, because held_ is emptied when the client is handed to
    // the game while later name requests still need it.
    d->backend_ = d->held_.get();
    return *d;
}

devicelogin::devicelogin() = default;
devicelogin::~devicelogin() = default;

std::string devicelogin::customid(engine::game& g) {
    // A development host, or a device reporting an empty id, falls through to the stored number.
    if (!g.device().is_development_host() && !g.device().unique_id.empty()) return g.device().unique_id;
    auto& store = g.store();
    if (store.has_key("customid")) {
        std::string id = store.get_string("customid");
        if (!id.empty()) return id;
    }
    std::string id = std::to_string(g.random().range(10000000, 99999999));
    store.set_string("customid", id);
    // Written out at once so that the next run finds the same id and reaches the same account.
    store.flush();
    return id;
}

void devicelogin::start() {
    login();
}

void devicelogin::login() {
    // Null unless the object was set up through begin(), in which case there is nothing to log in
    // with.
    if (!backend_) return;
    log::post("Playfab; Login attempt with device id");
    engine::ref<devicelogin> self(this);
    engine::game* g = &owner_game();
    backend_->client().login_with_custom_id(
        customid(*g), true, services::info_request{},
        [self, g](const services::login_result& r) {
            if (!self) return;
            engine::game::scope s(*g);
            self->loginsuccess(r);
        },
        [self, g](const services::backend_error& e) {
            if (!self) return;
            engine::game::scope s(*g);
            log::post("Playfab; Login failure with error : " + e.name);
            // Drops a retry that is still waiting, so repeated failures leave one timer rather
            // than several logins in parallel.
            self->stop_routine("trytologagain");
            self->start_routine("trytologagain", self->trytologagain());
        });
}

// Login retries have no limit: each failure leads to another attempt retryseconds later, until one
// succeeds or the object goes.
engine::routine devicelogin::trytologagain() {
    co_await engine::wait(retryseconds);
    login();
}

std::string devicelogin::generatedname() {
    return config.name_prefix + std::to_string(owner_game().random().range(1000, 10000));
}

void devicelogin::loginsuccess(const services::login_result& result) {
    std::string name = result.display_name.value_or("");
    log::post("Playfab; Login success with name : " + name);
    // Set ahead of the guard below, so an overlapping second success still refreshes the id.
    playfabid_ = result.playfab_id;
    // A second success (a retry that overlapped) changes nothing more.
    if (loggedin_) return;
    loggedin_ = true;
    if (name.empty()) {
        name = generatedname();
        savename(name, 1);
    }
    // One non-zero statistic is enough: values 0, 0, 3 count as progress and the client stays in
    // held_. A result without statistics counts as no progress, and the client is installed.
    bool progress = false;
    if (result.player_statistics)
        for (const auto& st : *result.player_statistics) progress |= st.value != 0;
    if (!progress && held_) {
        owner_game().set_service<services::title_backend_api>(std::move(held_));
        installed_ = true;
    } else if (progress) {
        log::post("Playfab; Cloud save not loaded, saves held");
    }
    if (auto* r = torvane::register_::ins()) r->name = name;
    if (auto* m = torvane::menumanager::ins()) m->updateui();
    // The name is settled: the first run's silenced menu music may play, and later runs start
    // with it.
    torvane::keys::loggedinfirsttime.mark(owner_game().store());
    torvane::openingmusic::namesettled(owner_game());
    connectrooms();
}

// Attempts are numbered from 1 and both kinds of retry share the count, so at most nameattempts
// requests go out, five here. After the last failure the name already shown stays.
void devicelogin::savename(const std::string& name, int attempt) {
    log::post("Playfab; Set user name attempt as : " + name);
    engine::ref<devicelogin> self(this);
    engine::game* g = &owner_game();
    backend_->client().update_user_title_display_name(
        name,
        [self, g](const std::string& kept) {
            if (!self) return;
            engine::game::scope s(*g);
            log::post("Playfab; Set user name success");
            auto* r = torvane::register_::ins();
            // The backend's answer wins: if it kept a different text from the one shown, the
            // profile, the menu and the room connection all follow it.
            if (r && r->name != kept) {
                r->name = kept;
                if (auto* m = torvane::menumanager::ins()) m->updateui();
                if (auto* c = torvane::networkconnection::ins()) c->nameplayer();
            }
        },
        [self, g, name, attempt](const services::backend_error& e) {
            if (!self) return;
            engine::game::scope s(*g);
            log::post("Playfab; Set user name failure with error : " + e.name);
            if (attempt >= nameattempts) return;
            if (e.name != "NameNotAvailable") {
                // Not the name's fault: the same name again, a little later.
                self->start_routine("savenameagain", self->savenameagain(name, attempt + 1));
                return;
            }
            // Someone holds this generated name: draw another and show that one.
            std::string next = self->generatedname();
            if (auto* r = torvane::register_::ins()) r->name = next;
            if (auto* m = torvane::menumanager::ins()) m->updateui();
            if (auto* c = torvane::networkconnection::ins()) c->nameplayer();
            self->savename(next, attempt + 1);
        });
}

// The name is taken by value so that the coroutine owns a copy across the wait; the callback that
// supplied it has finished by then.
engine::routine devicelogin::savenameagain(std::string name, int attempt) {
    co_await engine::wait(retryseconds);
    savename(name, attempt);
}

void devicelogin::connectrooms() {
    auto* c = torvane::networkconnection::ins();
    if (!c) return;
    // Host and port have to be in place before connect(). Without a connection object nothing is
    // attempted and connecting_ stays false.
    c->roomhost = config.room_host;
    c->roomport = config.room_port;
    connecting_ = true;
    c->connect();
}

}  // namespace app
