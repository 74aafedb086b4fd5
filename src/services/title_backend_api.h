// What the game needs of the title backend client. Every call is asynchronous: exactly one of its
// callbacks runs later, on the game's main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "services/backend/backend_types.h"

namespace services {

struct statistic_update {
    std::string name;
    int32_t value = 0;
    bool operator==(const statistic_update&) const = default;
};

struct error {
    std::string name;        // the error code's name, e.g. "ServiceUnavailable", "InvalidSessionTicket"
    int http_status = 0;     // 0 when no answer came (connection failed)
    std::string message;     // the backend's text, for people
    double retry_after = 0;  // seconds the backend asked to be left alone; 0 when it did not say
};

class title_backend_api {
  public:
    template <class T>
    using result = std::function<void(const T&)>;
    using done = std::function<void()>;
    using failure = std::function<void(const error&)>;
    using board = std::vector<leaderboard_entry>;

    virtual ~title_backend_api() = default;

    // Both logins create the account when it does not exist yet and bring back the account's
    // information, user data and player statistics.
    virtual void login_with_custom_id(const std::string& custom_id, result<login_result> ok,
                                      failure fail) = 0;
    virtual void login_with_facebook(const std::string& access_token, result<login_result> ok,
                                     failure fail) = 0;
    virtual void link_facebook_account(const std::string& access_token, done ok, failure fail) = 0;
    // The result is the name as the backend keeps it.
    virtual void update_user_title_display_name(const std::string& name, result<std::string> ok,
                                                failure fail) = 0;
    // Writes the player's statistics in one request (operation UpdatePlayerStatistics).
    virtual void update_player_statistics(std::vector<statistic_update> statistics, done ok,
                                          failure fail) = 0;
    // Every key of the title data.
    virtual void get_title_data(result<std::map<std::string, std::string>> ok, failure fail) = 0;
    virtual void get_leaderboard(const leaderboard_request& request, result<board> ok, failure fail) = 0;
    virtual void get_leaderboard_around_player(const leaderboard_request& request, result<board> ok,
                                               failure fail) = 0;
    virtual void get_friend_leaderboard(const leaderboard_request& request, result<board> ok,
                                        failure fail) = 0;
    virtual void get_friend_leaderboard_around_player(const leaderboard_request& request, result<board> ok,
                                                      failure fail) = 0;
    virtual void get_friends_list(result<std::vector<friend_info>> ok, failure fail) = 0;
    // True once a login's answer has been delivered.
    virtual bool is_client_logged_in() const = 0;
};

}  // namespace services
