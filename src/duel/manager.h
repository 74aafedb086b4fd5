// The match manager of a duel scene: which duellist is this client's, the match start, the wind of
// the match, the sound relay, the focus, and the five outcomes, of which the first one reached on
// this client is final.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "services/network/network_view.h"

namespace torvane {

class player;
class elevator;
class wind;

// The side lot of the current pairing (0 or 1, the same on both clients), kept by the game for the
// duel scene to read on its first frame. The connection object writes it when "exchangeinfo"
// arrives; tests and bots write it directly.
struct sidelot {
    int randomplayer = 0;
    static void set(engine::game& g, int value);
    static int get(engine::game& g);
    // The side this client plays: the master client plays the lot's side, the other the other.
    static int localside(engine::game& g);
};

class manager : public engine::behaviour, public engine::singleton<manager> {
  public:
    std::array<player*, 2> players{nullptr, nullptr};
    int playerid = -1;
    bool paused = false;
    bool lostgame = false;
    torvane::elevator* elevator = nullptr;
    bool timing = false;
    bool moving = false;
    bool elevating = false;
    torvane::wind* wind = nullptr;

    player* currentplayer() const { return playerid < 0 ? nullptr : players[static_cast<size_t>(playerid)]; }
    player* otherplayer() const {
        return playerid < 0 ? nullptr : players[static_cast<size_t>((playerid + 1) % 2)];
    }
    bool anylock() const { return timing || moving || elevating; }
    float windstrength() const;

    // The match start on this client, at the end of its loading countdown. (The engine's own
    // `start()` is the first-frame step, so the match start carries its own name.)
    void startmatch();
    // The wind routine "showwind"; started on every client when both are ready.
    engine::routine showwind();
    void startshowwind();
    void startwind(float value);
    void informposition(int value);
    void loadmenu();
    void timefinished();
    void won();
    void lost();
    void draw();
    // The two outcomes that come from the network. Either may arrive before the first-frame step
    // has chosen the sides (the engine hands over messages before it); it is then kept and
    // reached on that step.
    void noconnection();
    void disconnected();
    // The first-frame step has run: the sides are chosen.
    bool started() const { return playerid >= 0; }
    void takecommand(const std::string& command);
    void playforsoundmanager(engine::vec3 position, int val);
    void playother(engine::vec3 position, int val);

    // The duel's sounds through the sound manager: one here, and one here and on the other client.
    void playsound(int id);
    void playonline(engine::vec3 position, int id);

    services::network_view* view() const { return view_; }
    // Which outcome ended the match here ("won", "lost", "draw", "noconnection", "disconnected").
    const std::string& outcome() const { return outcome_; }

    void awake() override;
    void start() override;
    void on_focus(bool focused) override;

  private:
    bool finishedalready() const;
    void commonprocesses();
    services::network_view* view_ = nullptr;
    float windstrength_ = 0;
    std::string outcome_;
    // An outcome from the network that arrived before the first-frame step ("noconnection" or
    // "disconnected"; the first one counts).
    std::string pending_;
};

}  // namespace torvane
