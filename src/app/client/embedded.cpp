/*
 * Runs the room service and title backend inside the client's process, wires a game to a set of
 * services, and plays a bot in a second game. Control starts with start(), which binds both
 * services on ports read back afterwards; client_config() turns those ports into the addresses
 * start_client() needs, so it is useful only after start() succeeds. The bot's game goes through
 * the same start_client(), then advances one frame for each frame of the player's game. Its gate
 * watches the player's room and decides when the bot may search, while finished matches feed the
 * skill for the next one.
 */
#include "embedded.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "backend/socialhttp.h"
#include "backend/titlebackendhttp.h"
#include "data/keys.h"
#include "data/register_.h"
#include "matchmaking/networkconnection.h"
#include "room_server.h"
#include "scenes/mapscenes.h"
#include "scenes/menuscene.h"
#include "scenes/rangescenes.h"
#include "services/backend/settings.h"
#include "services/network/network.h"
#include "titlebackend/server.h"

namespace app {

namespace {

// Without verbose, only lines whose level is exactly "info" are dropped; any other level still
// reaches standard error.
void service_log(const char* part, bool verbose, const char* level, const std::string& line) {
    if (!verbose && std::string_view(level) == "info") return;
    std::fprintf(stderr, "level=%s part=%s msg=\"%s\"\n", level, part, line.c_str());
}

}  // namespace

struct embedded_services::impl {
    std::unique_ptr<rooms::room_server> rooms;
    std::unique_ptr<titlebackend::server> backend;
    std::thread thread;
    bool started = false;
};

embedded_services::embedded_services(embedded_config config)
    : config_(std::move(config)), p_(std::make_unique<impl>()) {}

embedded_services::~embedded_services() {
    stop();
}

// Calling this again while started returns true and changes nothing. Every failure goes through
// the lambda, which calls stop() so that a room service already bound does not stay up when the
// backend fails.
bool embedded_services::start(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        stop();
        return false;
    };
    if (p_->started) return true;
    const bool verbose = config_.verbose;

    rooms::config rc;
    rc.port = 0;
    rc.bind = "127.0.0.1";
    rc.max_peers = 64;
    rc.log = [verbose](const char* level, const std::string& line) {
        service_log("rooms", verbose, level, line);
    };
    p_->rooms = std::make_unique<rooms::room_server>(rc, config_.room_clock);
    if (!p_->rooms->start()) return fail("the room service could not bind a loopback port");

    titlebackend::server_config bc;
    bc.bind = "127.0.0.1";
    bc.port = 0;
    bc.title_id = config_.title_id;
    bc.threads = 8;
    if (config_.fast_password_hashing) bc.fast_password_hashing();
    // An empty data folder falls back to the working directory, giving "./server".
    std::filesystem::path dir =
        std::filesystem::path(config_.data_dir.empty() ? "." : config_.data_dir) / "server";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
    bc.data_dir = dir.string();
    bc.log = [verbose](const char* level, const std::string& line) {
        service_log("titlebackend", verbose, level, line);
    };
    // The backend's constructor reports storage trouble by throwing; it is turned into the same
    // false and reason as the other failures.
    try {
        p_->backend = std::make_unique<titlebackend::server>(bc);
    } catch (const std::exception& e) {
        return fail(std::string("the title backend cannot open its storage: ") + e.what());
    }
    if (!p_->backend->start()) return fail("the title backend could not bind a loopback port");

    // The thread holds a bare pointer to the room server, so stop() has to join it before that
    // server is replaced or destroyed. With serve_on_thread off no thread exists, and the caller
    // has to pump service_rooms() itself.
    if (config_.serve_on_thread) p_->thread = std::thread([r = p_->rooms.get()] { r->run(); });
    p_->started = true;
    return true;
}

// The room server is told to stop before the join, since the join waits for its run() to return.
// Each step checks for what exists, so this works after a partial start and when repeated, as the
// destructor does. The server objects are kept, not released.
void embedded_services::stop() {
    if (p_->rooms) p_->rooms->stop();
    if (p_->thread.joinable()) p_->thread.join();
    if (p_->backend) p_->backend->stop();
    p_->started = false;
}

int embedded_services::room_port() const {
    return p_->rooms ? p_->rooms->port() : 0;
}
int embedded_services::http_port() const {
    return p_->backend ? p_->backend->port() : 0;
}

std::string embedded_services::backend_base() const {
    return "http://127.0.0.1:" + std::to_string(http_port());
}

client_config embedded_services::client_config() const {
    app::client_config c;
    c.backend_base = backend_base();
    c.title_id = config_.title_id;
    c.social_base = backend_base() + "/social";
    c.room_host = "127.0.0.1";
    c.room_port = room_port();
    return c;
}

// Returns 0 at once when a thread is serving, so room traffic is never handled from two threads.
int embedded_services::service_rooms(int timeout_ms) {
    if (config_.serve_on_thread || !p_->rooms) return 0;
    return p_->rooms->service(timeout_ms);
}

// Valid only once start() has created the server; the pointer is not checked. The same holds for
// backend().
rooms::room_server& embedded_services::rooms() {
    return *p_->rooms;
}
titlebackend::server& embedded_services::backend() {
    return *p_->backend;
}

// ---- the client's start ---------------------------------------------------------------------

void start_client(engine::game& g, const client_config& config) {
    engine::game::scope s(g);
    // A game started without settings (a bot, a test) takes its time from the backend it logs in to.
    if (!g.service<services::settings>()) {
        auto st = std::make_unique<services::settings>();
        st->time_base = config.backend_base;
        g.set_service(std::move(st));
    }
    torvane::register_menu_scene(g);
    torvane::register_duel_scenes(g);
    torvane::register_range_scenes(g);
    torvane::titlebackendhttp::install(g, config.backend_base, config.title_id, config.http);
    const std::string tokenfile =
        g.config().data_dir.empty() ? std::string()
                                    : (std::filesystem::path(g.config().data_dir) / "social-token.json").string();
    torvane::socialhttp::install(g, config.social_base, config.social_app_id, tokenfile);
    g.load_scene_now(0);
    // Set after the menu scene is loaded, because the connection object lives in that scene.
    if (auto* c = torvane::networkconnection::ins()) {
        c->roomhost = config.room_host;
        c->roomport = config.room_port;
    }
}

// ---- the bot opponent -----------------------------------------------------------------------

embedded_bot::embedded_bot(engine::game& player, const client_config& services, embedded_bot_config config)
    : player_(player), config_(std::move(config)) {
    engine::game_config gc;
    gc.data_dir = config_.data_dir;
    gc.headless = true;
    gc.seed = config_.seed;
    gc.clock = config_.clock;
    if (!gc.data_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(gc.data_dir, ec);
    }
    game_ = std::make_unique<engine::game>(gc);
    start_client(*game_, services);
    auto bc = config_.bot;
    // Replaces any gate the caller put in the bot config.
    bc.gate = [this](torvane::botsearch& s) { return gate(s); };
    if (config_.level) {
        skill_ = torvane::botskill::of(*config_.level);
    } else if (torvane::keys::botskill.has(game_->store())) {
        skill_ = torvane::botskill::clamp(torvane::keys::botskill.get(game_->store()));
    } else {
        // With the default of 5, a store showing 3 matches starts at the curve's start, and one
        // showing 5 starts at normal.
        skill_ = matchesplayed() < config_.easymatches ? torvane::botskill::clamp(config_.curve.start)
                                                        : torvane::botskill::normal;
    }
    bc.setskill(skill_);
    bot_ = std::make_unique<torvane::bot>(*game_, bc);
    pump_ = player_.add_frame_pump([this] {
        game_->frame();
        countmatches();
    });
}

// The pump goes first, as its callback uses this object; then the bot, which refers to the game;
// the game last.
embedded_bot::~embedded_bot() {
    player_.remove_frame_pump(pump_);
    bot_.reset();
    game_.reset();
}

int embedded_bot::matchesplayed() const { return torvane::keys::botmatches.get(game_->store()); }

// counted_ covers this run only, while the store holds the lifetime total. With 7 stored and the
// bot's count going from 0 to 1, n is 1 and 8 is stored. A pinned level still counts matches but
// leaves the stored skill alone.
void embedded_bot::countmatches() {
    if (!bot_ || bot_->matches() <= counted_) return;
    int n = bot_->matches() - counted_;
    counted_ = bot_->matches();
    torvane::keys::botmatches.set(game_->store(), matchesplayed() + n);
    // The curve: a player's win makes the next match harder, a loss easier.
    if (config_.level) return;
    skill_ = config_.curve.next(skill_, bot_->lastoutcome());
    torvane::keys::botskill.set(game_->store(), skill_);
    bot_->config.setskill(skill_);
}

// The wait restarts whenever the player is not alone in a room; -1 marks that no wait is running.
// With the default 4 seconds, a player alone since 10.0 is refused until 14.0, and someone joining
// at 12.0 clears the timer.
bool embedded_bot::gate(torvane::botsearch& search) {
    auto* net = player_.service<services::network>();
    const services::room_info* room = net ? net->client().current_room() : nullptr;
    if (!room || room->players.size() != 1) {
        alonesince_ = -1;
        return false;
    }
    double now = player_.time();
    if (alonesince_ < 0) alonesince_ = now;
    if (now - alonesince_ < config_.waitseconds) return false;
    // The bot's name tells the player the level of this match (the versus card, the name plate);
    // it stays in this game's memory, the backend keeps the name the login settled.
    {
        // The inner block ends the bot's scope before the player's is opened below, so the name
        // goes to the bot's register and the rating comes from the player's.
        engine::game::scope s(*game_);
        if (auto* r = torvane::register_::ins()) r->name = torvane::botskill::displayname(skill_);
    }
    // A room without a "level" property is searched for as level 1.
    auto level = room->properties.find("level");
    search.level = level == room->properties.end() ? 1 : level->second;
    engine::game::scope s(player_);
    if (auto* r = torvane::register_::ins()) search.rating = r->rating;
    return true;
}

}  // namespace app
