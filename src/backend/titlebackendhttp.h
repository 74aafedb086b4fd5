// The game's title backend service over the real HTTP client. The client does its requests on
// worker threads; this adapter polls it from a frame pump of its game, so every answer reaches the
// game on its main thread, inside its frame, with that game current.
#pragma once

#include <memory>
#include <string>

#include "services/backend/backend_client.h"
#include "services/title_backend_api.h"

namespace engine {
class game;
}

namespace torvane {

class titlebackendhttp final : public services::title_backend_api {
  public:
    titlebackendhttp(engine::game& g, const std::string& base_url, const std::string& title_id,
                     services::client_options options = {});
    ~titlebackendhttp() override;
    titlebackendhttp(const titlebackendhttp&) = delete;
    titlebackendhttp& operator=(const titlebackendhttp&) = delete;

    // Makes a new adapter the game's title backend service and returns it (owned by the game).
    static titlebackendhttp& install(engine::game& g, const std::string& base_url,
                                     const std::string& title_id, services::client_options options = {});

    void login_with_custom_id(const std::string& custom_id, result<services::login_result> ok,
                              failure fail) override;
    void login_with_facebook(const std::string& access_token, result<services::login_result> ok,
                             failure fail) override;
    void link_facebook_account(const std::string& access_token, done ok, failure fail) override;
    void update_user_title_display_name(const std::string& name, result<std::string> ok,
                                        failure fail) override;
    void update_player_statistics(std::vector<services::statistic_update> statistics, done ok,
                                  failure fail) override;
    void get_title_data(result<std::map<std::string, std::string>> ok, failure fail) override;
    void get_leaderboard(const services::leaderboard_request& r, result<board> ok, failure fail) override;
    void get_leaderboard_around_player(const services::leaderboard_request& r, result<board> ok,
                                       failure fail) override;
    void get_friend_leaderboard(const services::leaderboard_request& r, result<board> ok,
                                failure fail) override;
    void get_friend_leaderboard_around_player(const services::leaderboard_request& r, result<board> ok,
                                              failure fail) override;
    void get_friends_list(result<std::vector<services::friend_info>> ok, failure fail) override;
    bool is_client_logged_in() const override;

    services::backend_client& client() { return *client_; }

    // Runs the callbacks of finished requests now (the frame pump does this every frame).
    int poll();

    static services::error toerror(const services::backend_error& e);

  private:
    services::error_callback wrap(failure fail) const;

    engine::game& game_;
    std::unique_ptr<services::backend_client> client_;
    int pump_ = 0;
};

}  // namespace torvane
