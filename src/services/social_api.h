// What the game needs of the social network's client: start-up, the app activation, a sign-in with
// read permissions, the current access token and profile pictures. Answers run later on the game's
// main thread, like the title backend's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/backend/social_client.h"

namespace services {

class social_api {
  public:
    using credentials_panel = social_client::credentials_panel;

    virtual ~social_api() = default;

    // `done(true)` once the client is ready; `done(false)` when it could not start.
    virtual void init(std::function<void(bool ok)> done) = 0;
    virtual void activate_app() = 0;
    // Who asks the player for the sign-in's name and password.
    virtual void set_credentials_panel(credentials_panel panel) = 0;
    virtual void log_in_with_read_permissions(const std::vector<std::string>& permissions,
                                              std::function<void(const social_login_result&)> done) = 0;
    virtual std::optional<access_token> current_access_token() const = 0;
    virtual void log_out() = 0;
    // The PNG bytes of a user's picture ("me" for the player), or why there is none.
    virtual void picture(const std::string& user_id, int width, int height,
                         std::function<void(const std::string& png)> ok,
                         std::function<void(const std::string& error)> fail) = 0;
};

}  // namespace services
