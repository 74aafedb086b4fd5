// The title backend's operations as asynchronous calls. Each call sends one HTTP request on a
// worker thread; later, inside poll() on the game's thread, exactly one of its two callbacks runs:
// the result, or the error with the backend's error name ("NameNotAvailable") and message.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/backend/backend_types.h"

namespace services {

class http_worker;

template <typename T>
using result_callback = std::function<void(const T&)>;
using done_callback = std::function<void()>;
using error_callback = std::function<void(const backend_error&)>;

class backend_client {
public:
    // `base_url` like "http://127.0.0.1:8080"; `title_id` goes with every login.
    backend_client(std::string base_url, std::string title_id, client_options options = {});
    ~backend_client();
    backend_client(const backend_client&) = delete;
    backend_client& operator=(const backend_client&) = delete;

    void login_with_custom_id(const std::string& custom_id, bool create_account, const info_request& info,
                              result_callback<login_result> on_result, error_callback on_error);
    void login_with_facebook(const std::string& access_token, bool create_account, const info_request& info,
                             result_callback<login_result> on_result, error_callback on_error);
    void link_facebook_account(const std::string& access_token, done_callback on_result, error_callback on_error);
    // The result is the name as the backend keeps it (trimmed).
    void update_user_title_display_name(const std::string& display_name, result_callback<std::string> on_result,
                                        error_callback on_error);
    void update_player_statistics(const std::vector<statistic_value>& statistics, done_callback on_result,
                                  error_callback on_error);
    // No keys: all title data.
    void get_title_data(const std::vector<std::string>& keys,
                        result_callback<std::map<std::string, std::string>> on_result, error_callback on_error);
    void get_leaderboard(const leaderboard_request& request, result_callback<std::vector<leaderboard_entry>> on_result,
                         error_callback on_error);
    void get_leaderboard_around_player(const leaderboard_request& request,
                                       result_callback<std::vector<leaderboard_entry>> on_result,
                                       error_callback on_error);
    void get_friend_leaderboard(const leaderboard_request& request,
                                result_callback<std::vector<leaderboard_entry>> on_result, error_callback on_error);
    void get_friend_leaderboard_around_player(const leaderboard_request& request,
                                              result_callback<std::vector<leaderboard_entry>> on_result,
                                              error_callback on_error);
    void get_friends_list(bool include_facebook_friends, result_callback<std::vector<friend_info>> on_result,
                          error_callback on_error);
    // Any operation by name, with the request and the answer's "data" as JSON.
    void call(const std::string& operation, const nlohmann::json& request, result_callback<nlohmann::json> on_result,
              error_callback on_error);

    // True once a login's result has been delivered.
    bool is_client_logged_in() const;
    const std::string& session_ticket() const { return ticket_; }

    // Runs the callbacks of finished calls on this thread; returns how many ran.
    int poll();
    // Calls whose callback has not run yet.
    int pending() const;
    // Blocks until a finished call waits for poll(), or the time is up.
    bool wait(std::chrono::milliseconds timeout);

private:
    using data_reader = std::function<std::function<void()>(const nlohmann::json& data)>;
    void post(const std::string& operation, nlohmann::json request, bool authenticated, data_reader read,
              error_callback on_error);
    void login(const std::string& operation, nlohmann::json request, const info_request& info,
               result_callback<login_result> on_result, error_callback on_error);
    void board(const std::string& operation, const leaderboard_request& request, bool with_start, bool friends,
               result_callback<std::vector<leaderboard_entry>> on_result, error_callback on_error);

    std::string base_url_, title_id_;
    std::string ticket_;  // set on the polling thread when a login result is delivered
    std::unique_ptr<http_worker> worker_;
};

}  // namespace services
