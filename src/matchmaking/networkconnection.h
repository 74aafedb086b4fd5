// The one persistent object that talks to the room service outside the duel's own objects: the
// connection, the search for an opponent on the same map and in the same rating bucket, the
// profile exchange, the two ready signals that start a duel at the same moment on both clients,
// and what a lost connection or a departed opponent turns into. Its search and versus screen
// (`matchui`) lives on the same object. A later copy destroys itself.
#pragma once

#include <set>
#include <string>

#include "backend/playfabmanager.h"
#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "services/network/network.h"
#include "services/network/network_view.h"

namespace torvane {

class matchui;
class register_;

class networkconnection : public engine::behaviour, public engine::singleton<networkconnection> {
  public:
    static constexpr int viewid = 999;
    static constexpr const char* gameversion = "0.1";
    static constexpr int sendrate = 30;

    matchui* match = nullptr;
    int readycounter = 0;
    int randomplayer = 0;

    // Where the room service listens (a build setting; the default is the embedded service).
    std::string roomhost = "127.0.0.1";
    int roomport = 5055;

    void connect();
    void nameplayer();
    void searchforroom();
    void cancelled();
    void cancelroom();

    // ---- network calls on view 999 ----
    void exchangeinfo(int value);
    void loadwithinfo(const std::string& info);
    void continueload();
    void continueloadall();
    // Sends this client's ready signal ("continueload") to the master client.
    void sendcontinueload();

    // ---- room service callbacks ----
    void onconnected();
    void onconnectedtomaster();
    void ondisconnected();
    void onjoinedroom();
    void onjoinfailed();
    void onrandomjoinfailed();
    void oncreatedroom();
    void oncreateroomfailed();
    void onplayerconnected(const services::player_info& who);
    void onplayerdisconnected(const services::player_info& who);

    // The matchmaking bucket of a rating: 1 above 50, else 0.
    static int bucket(int rating) { return rating > 50 ? 1 : 0; }
    int ranking() const { return ranking_; }
    // name,rating,emblem,knife of the local profile.
    static std::string infostring(const register_& r);
    // Fills the opponent fields from an info string. A number field that does not read as a whole
    // decimal number leaves its field as it was; false when any field was refused.
    static bool parseinfo(const std::string& info, register_& r);
    // Connected to the master server or in a room (the menu's connecting cover is off).
    bool serviceready() const { return serviceready_; }

    services::network* net() const;
    services::network_view* view() const { return view_; }

    void awake() override;
    void start() override;
    void on_destroy() override;

  private:
    // `wait`: seconds before the try (a paced retry after a refused creation).
    engine::routine searchroom(double wait = 0);
    engine::routine reconnectroutine();
    void createroom();
    void connectagain();
    bool menuloaded() const;
    void bindcallbacks();

    int ranking_ = 0;
    services::network_view* view_ = nullptr;
    bool bound_ = false;
    bool serviceready_ = false;
    bool lastconnectfailed_ = false;
    // A search is wanted: set by `searchforroom`, cleared by `cancelled`. Answers to a search that
    // was given up meanwhile are dropped (and a room joined that way is left).
    bool searching_ = false;
    // The pauses between tries after the service refused to make a room.
    playfabmanager::retrypace createpace_{1, 30};
    // The actors whose ready signal counts for the current start (each counts once).
    std::set<int> readyactors_;
};

}  // namespace torvane
