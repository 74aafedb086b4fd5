// The social network's client: initialise, report an activation, sign in with read permissions,
// the current access token, and Graph requests for profile pictures. The sign-in asks a panel of
// the game for the name and password (set_credentials_panel); everything answers later through
// poll() on the game's thread, like the backend client.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace services {

class http_worker;

struct access_token {
    std::string token_string;
    std::string user_id;
    std::vector<std::string> permissions;
    int64_t expiration_time = 0;  // seconds since 1970
};

struct social_login_result {
    bool logged_in = false;
    bool cancelled = false;  // the player closed the panel
    std::string error;       // why the sign-in failed, empty otherwise
};

struct social_credentials {
    std::string name;
    std::string password;
    bool create_account = false;  // sign up first
};

class social_client {
public:
    // Called on the game's thread when a sign-in needs a name and password; the panel answers through
    // `reply` (nullopt when the player cancels), at once or on a later frame, on the game's thread.
    using credentials_panel = std::function<void(std::function<void(std::optional<social_credentials>)> reply)>;

    // `base_url` like "http://127.0.0.1:8080/social". `token_file`, when given, keeps the access token
    // between runs (like the social SDK on a phone); empty keeps it in memory only.
    social_client(std::string base_url, std::string app_id, std::string token_file = {});
    ~social_client();
    social_client(const social_client&) = delete;
    social_client& operator=(const social_client&) = delete;

    // Checks the app id with the network and restores a kept token that is still valid.
    void init(std::function<void()> on_init_complete);
    bool is_initialized() const { return initialized_; }
    void activate_app();

    void set_credentials_panel(credentials_panel panel) { panel_ = std::move(panel); }
    void log_in_with_read_permissions(const std::vector<std::string>& permissions,
                                      std::function<void(const social_login_result&)> on_done);
    bool is_logged_in() const { return token_.has_value(); }
    const std::optional<access_token>& current_access_token() const { return token_; }
    void log_out();

    // GET of a Graph path such as "me/picture?width=36&height=36": the answer's bytes, or an error text.
    void graph_request(const std::string& path, std::function<void(const std::string& bytes)> on_result,
                       std::function<void(const std::string& error)> on_error);
    // The picture of a user id ("me" for the player).
    void picture(const std::string& user_id, int width, int height,
                 std::function<void(const std::string& png)> on_result,
                 std::function<void(const std::string& error)> on_error);

    int poll();
    int pending() const;
    bool wait(std::chrono::milliseconds timeout);

private:
    void save_token() const;

    std::string base_url_, app_id_, token_file_;
    bool initialized_ = false;
    std::optional<access_token> token_;
    credentials_panel panel_;
    std::unique_ptr<http_worker> worker_;
};

}  // namespace services
