// The embedded default: with no --server, the client runs the room service and the title backend
// inside its own process on loopback ports the system picks, and a bot to play against in a second
// game instance, ticked from the player's frames.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <optional>

#include "bot/bot.h"
#include "engine/game.h"
#include "services/backend/backend_types.h"

namespace rooms {
class room_server;
}
namespace titlebackend {
class server;
}

namespace app {

// Where a client finds its services.
struct client_config {
    std::string backend_base = "http://127.0.0.1:8080";
    std::string title_id = "torvane";
    std::string social_base = "http://127.0.0.1:8080/social";
    std::string social_app_id = "torvane";
    std::string room_host = "127.0.0.1";
    int room_port = 5055;
    services::client_options http;
};

struct embedded_config {
    std::string data_dir;  // the client's data folder; the services keep theirs in <data_dir>/server
    std::string title_id = "torvane";
    // The room service's clock; empty: the real one. A manual clock needs serve_on_thread off, so
    // that the clock is only read on the thread that moves it.
    std::function<double()> room_clock;
    bool serve_on_thread = true;
    // Info lines of the services go to standard error too (warnings and errors always do).
    bool verbose = false;
    // The cheapest password hashing of the social stand-in (tests that sign many people up).
    bool fast_password_hashing = false;
};

class embedded_services {
  public:
    explicit embedded_services(embedded_config config);
    ~embedded_services();
    embedded_services(const embedded_services&) = delete;
    embedded_services& operator=(const embedded_services&) = delete;

    // Binds both services on 127.0.0.1 and starts serving; false with the reason in `error`.
    bool start(std::string* error = nullptr);
    void stop();

    int room_port() const;
    int http_port() const;
    std::string backend_base() const;
    // Where a client of these services logs in and connects.
    app::client_config client_config() const;

    // Without a serving thread: handles the room traffic that is waiting, on this thread.
    int service_rooms(int timeout_ms = 0);
    bool serving_on_thread() const { return config_.serve_on_thread; }

    rooms::room_server& rooms();
    titlebackend::server& backend();

  private:
    struct impl;
    embedded_config config_;
    std::unique_ptr<impl> p_;
};

struct embedded_bot_config {
    std::string data_dir;  // the bot's own data folder (its store, its custom id)
    uint64_t seed = 0;
    engine::clock* clock = nullptr;  // null: its own real clock
    // The player's room waits alone this long before the bot looks for it, so that two people on
    // the same services meet each other first.
    double waitseconds = 4;
    torvane::botconfig bot;
    // Set: the bot plays at this level, with no curve. Unset: its skill follows the player's own
    // results against it (`curve`, botlevel.h), kept in the bot's own store with its match count.
    std::optional<torvane::botlevel> level;
    torvane::botcurve curve;
    // A player with this many matches against the bot and no skill stored yet (their matches came
    // before the curve) met the normal level: the curve starts them there.
    int easymatches = 5;
};

// A bot opponent in a second game of this process. Its frames run from a frame pump of the
// player's game; it searches only for a room the player has waited in, on that room's map.
class embedded_bot {
  public:
    embedded_bot(engine::game& player, const client_config& services, embedded_bot_config config);
    ~embedded_bot();
    embedded_bot(const embedded_bot&) = delete;
    embedded_bot& operator=(const embedded_bot&) = delete;

    engine::game& game() { return *game_; }
    torvane::bot& ai() { return *bot_; }
    // The skill the bot plays its next (or current) match at (a pinned level's fixed point), and
    // the matches counted so far. Its name on the versus card shows the skill as a level.
    float skill() const { return skill_; }
    int matchesplayed() const;

  private:
    bool gate(torvane::botsearch& search);
    void countmatches();

    engine::game& player_;
    embedded_bot_config config_;
    std::unique_ptr<engine::game> game_;
    std::unique_ptr<torvane::bot> bot_;
    int pump_ = 0;
    double alonesince_ = -1;
    float skill_ = torvane::botskill::normal;
    int counted_ = 0;
};

// Registers the menu and duel scenes on `g`, makes the title backend and the social network its
// services (the social token kept in its data folder), points the connection at the room service
// and loads the menu, whose backend client logs in from its first frame.
void start_client(engine::game& g, const client_config& config);

}  // namespace app
