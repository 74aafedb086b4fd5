// The client's start-up until the game's own login takes over: a device login with the custom id,
// a display name, the title backend service and the room service connection. It loads nothing
// else (no cloud save, no title data, no rankings); the full login replaces this routine.
#pragma once

#include <memory>
#include <string>

#include "engine/object.h"
#include "engine/routine.h"
#include "services/backend/backend_client.h"

namespace torvane {
class titlebackendhttp;
}

namespace app {

struct devicelogin_config {
    std::string backend_base = "http://127.0.0.1:8080";
    std::string title_id = "torvane";
    std::string room_host = "127.0.0.1";
    int room_port = 5055;
    // The generated display name is this followed by four digits.
    std::string name_prefix = "Player";
    services::client_options http;
};

class devicelogin : public engine::behaviour {
  public:
    devicelogin();
    ~devicelogin() override;
    static constexpr double retryseconds = 3;
    // A taken generated name is replaced by a fresh one this many times before the login settles
    // for the name it has.
    static constexpr int nameattempts = 5;

    devicelogin_config config;

    // Puts the routine on a persistent object of `g` (the menu scene must be loaded: the profile
    // and the connection object live there). The title backend client becomes the game's service
    // after the login, unless the account already holds progress: this routine loads no cloud
    // save, so the profile still has its starting values, and saves of those would write over the
    // account. Such saves wait until the full login has loaded the save.
    static devicelogin& begin(engine::game& g, devicelogin_config config);

    // The custom id of this device: the device id on phones; on a development host a random
    // eight-digit number, drawn once and kept in the local store.
    static std::string customid(engine::game& g);

    bool loggedin() const { return loggedin_; }
    bool connecting() const { return connecting_; }
    const std::string& playfabid() const { return playfabid_; }
    torvane::titlebackendhttp* backend() const { return backend_; }
    // The title backend client is the game's service (saves go out).
    bool serviceinstalled() const { return installed_; }

    void login();

    void start() override;

  private:
    engine::routine trytologagain();
    void loginsuccess(const services::login_result& result);
    void savename(const std::string& name, int attempt);
    engine::routine savenameagain(std::string name, int attempt);
    void connectrooms();
    std::string generatedname();

    // Owned here until it becomes the game's service.
    std::unique_ptr<torvane::titlebackendhttp> held_;
    torvane::titlebackendhttp* backend_ = nullptr;
    bool installed_ = false;
    std::string playfabid_;
    bool loggedin_ = false;
    bool connecting_ = false;
};

}  // namespace app
