// A title backend that records each request and answers it when told, for tests and headless tools.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "title_backend_api.h"

namespace services {

class recording_title_backend final : public title_backend_api {
  public:
    struct nothing {};

    // One request of any operation: what it carried and its two callbacks.
    template <class T>
    struct pending {
        std::string operation;
        std::string text;  // the custom id, access token or display name sent
        leaderboard_request board;
        std::function<void(const T&)> ok;
        failure fail;
        bool answered = false;
    };

    struct statistics_request {
        std::vector<statistic_update> statistics;
        std::function<void()> ok;
        std::function<void(const error&)> fail;
        bool answered = false;
    };

    void login_with_custom_id(const std::string& custom_id, result<login_result> ok, failure fail) override {
        logins.push_back({"LoginWithCustomID", custom_id, {}, std::move(ok), std::move(fail)});
    }
    void login_with_facebook(const std::string& access_token, result<login_result> ok,
                             failure fail) override {
        logins.push_back({"LoginWithFacebook", access_token, {}, std::move(ok), std::move(fail)});
    }
    void link_facebook_account(const std::string& access_token, done ok, failure fail) override {
        links.push_back({"LinkFacebookAccount",
                         access_token,
                         {},
                         [ok = std::move(ok)](const nothing&) {
                             if (ok) ok();
                         },
                         std::move(fail)});
    }
    void update_user_title_display_name(const std::string& name, result<std::string> ok,
                                        failure fail) override {
        names.push_back({"UpdateUserTitleDisplayName", name, {}, std::move(ok), std::move(fail)});
    }
    void update_player_statistics(std::vector<statistic_update> statistics, done ok, failure fail) override {
        requests.push_back({std::move(statistics), std::move(ok), std::move(fail), false});
        if (takestatistics) succeed(requests.size() - 1);
    }
    void get_title_data(result<std::map<std::string, std::string>> ok, failure fail) override {
        titledata.push_back({"GetTitleData", {}, {}, std::move(ok), std::move(fail)});
    }
    void get_leaderboard(const leaderboard_request& r, result<board> ok, failure fail) override {
        boards.push_back({"GetLeaderboard", {}, r, std::move(ok), std::move(fail)});
    }
    void get_leaderboard_around_player(const leaderboard_request& r, result<board> ok,
                                       failure fail) override {
        boards.push_back({"GetLeaderboardAroundPlayer", {}, r, std::move(ok), std::move(fail)});
    }
    void get_friend_leaderboard(const leaderboard_request& r, result<board> ok, failure fail) override {
        boards.push_back({"GetFriendLeaderboard", {}, r, std::move(ok), std::move(fail)});
    }
    void get_friend_leaderboard_around_player(const leaderboard_request& r, result<board> ok,
                                              failure fail) override {
        boards.push_back({"GetFriendLeaderboardAroundPlayer", {}, r, std::move(ok), std::move(fail)});
    }
    void get_friends_list(result<std::vector<friend_info>> ok, failure fail) override {
        friendslists.push_back({"GetFriendsList", {}, {}, std::move(ok), std::move(fail)});
    }
    bool is_client_logged_in() const override { return loggedin; }

    // Answers statistics request i (in the order sent); each request is answered at most once.
    void succeed(size_t i) {
        auto& r = requests.at(i);
        if (r.answered) return;
        r.answered = true;
        auto ok = r.ok;  // the answer may send a new request and move the list
        if (ok) ok();
    }
    void failwith(size_t i, const error& e) {
        auto& r = requests.at(i);
        if (r.answered) return;
        r.answered = true;
        auto fail = r.fail;
        if (fail) fail(e);
    }

    // Answers request i of one of the lists below; a login's success also logs the client in.
    template <class T>
    void succeed(std::vector<pending<T>>& list, size_t i, const T& value) {
        auto& r = list.at(i);
        if (r.answered) return;
        r.answered = true;
        if constexpr (std::is_same_v<T, login_result>) loggedin = true;
        auto ok = r.ok;
        if (ok) ok(value);
    }
    template <class T>
    void failwith(std::vector<pending<T>>& list, size_t i, const error& e) {
        auto& r = list.at(i);
        if (r.answered) return;
        r.answered = true;
        auto fail = r.fail;
        if (fail) fail(e);
    }
    // The requests of `operation` among the boards.
    std::vector<size_t> boardsof(const std::string& operation) const {
        std::vector<size_t> out;
        for (size_t i = 0; i < boards.size(); ++i)
            if (boards[i].operation == operation) out.push_back(i);
        return out;
    }
    size_t sent() const {
        return requests.size() + logins.size() + links.size() + names.size() + titledata.size() +
               boards.size() + friendslists.size();
    }

    std::vector<statistics_request> requests;
    std::vector<pending<login_result>> logins;
    std::vector<pending<nothing>> links;
    std::vector<pending<std::string>> names;
    std::vector<pending<std::map<std::string, std::string>>> titledata;
    std::vector<pending<board>> boards;
    std::vector<pending<std::vector<friend_info>>> friendslists;
    bool loggedin = false;
    // Answers every statistics update with success as it is sent (a backend that always takes them).
    bool takestatistics = false;
};

}  // namespace services
