/*
 * Turns each backend operation into a JSON POST that a worker thread sends and whose answer it
 * reads into plain values. The worker hands back a closure holding those values, and poll() runs
 * it on the caller's thread, so the user's callbacks and the session ticket stay on that thread. A
 * login goes out without a ticket and stores the one it receives; the other operations carry
 * whatever ticket is held when they are issued, so they should wait until the login result has
 * been delivered.
 */
#include "services/backend/backend_client.h"

#include <strings.h>

#include <cstdlib>

#include "services/backend/http_worker.h"

namespace services {

using json = nlohmann::json;

namespace {

// Must not throw on a malformed body: post() calls it outside its try block, and an exception
// would end in the worker loop, which then queues an empty completion, so neither callback would
// run. Hence the type check before every get.
backend_error read_error(const http_answer& a) {
    backend_error e;
    e.http_status = a.status;
    if (a.status == 0) {
        e.name = "ConnectionError";
        e.message = a.error;
        return e;
    }
    // Only the delta-seconds form; a date or anything else is as good as no advice.
    for (const auto& [k, v] : a.headers) {
        // Header names are case-insensitive. The length test makes the 11-character comparison
        // cover the whole name.
        if (k.size() != 11 || strncasecmp(k.c_str(), "Retry-After", 11) != 0) continue;
        char* end = nullptr;
        double seconds = std::strtod(v.c_str(), &end);
        // "30" is taken as 30 seconds; "30s" leaves `end` on the s and is ignored, as are zero,
        // negative values and anything from a full day up.
        if (end != v.c_str() && *end == '\0' && seconds > 0 && seconds < 86400) e.retry_after = seconds;
    }
    // With exceptions off, a body that is not JSON gives a discarded value, which is no object and
    // so ends as InvalidResponse below.
    json body = json::parse(a.body, nullptr, false);
    if (body.is_object() && body.contains("error") && body["error"].is_string()) {
        e.name = body["error"].get<std::string>();
        if (body.contains("errorMessage") && body["errorMessage"].is_string())
            e.message = body["errorMessage"].get<std::string>();
        if (body.contains("errorCode") && body["errorCode"].is_number_integer()) e.number = body["errorCode"].get<int>();
    } else {
        e.name = "InvalidResponse";
        e.message = "HTTP " + std::to_string(a.status) + " without a readable error";
    }
    return e;
}

// `name_key` differs by source: a login's statistics use "StatisticName", a leaderboard profile's
// use "Name". Entries without a name or value are skipped, but one of the wrong type throws, which
// post() reports as InvalidResponse.
std::vector<statistic_value> read_statistics(const json& list, const char* name_key) {
    std::vector<statistic_value> out;
    if (!list.is_array()) return out;
    for (const auto& s : list) {
        if (!s.is_object() || !s.contains(name_key) || !s.contains("Value")) continue;
        out.push_back({s[name_key].get<std::string>(), s["Value"].get<int32_t>()});
    }
    return out;
}

// A missing key, a JSON null and a value that is not text all count as absent; find() on something
// other than an object also returns end().
std::optional<std::string> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Missing fields take defaults, but a field present with the wrong type throws, so one malformed
// entry fails the whole board. DisplayName is the exception, since optional_text accepts a null.
leaderboard_entry read_entry(const json& e) {
    leaderboard_entry out;
    out.playfab_id = e.value("PlayFabId", std::string());
    out.display_name = optional_text(e, "DisplayName");
    out.stat_value = e.value("StatValue", 0);
    out.position = e.value("Position", 0);
    if (e.contains("Profile") && e["Profile"].is_object() && e["Profile"].contains("Statistics"))
        out.profile_statistics = read_statistics(e["Profile"]["Statistics"], "Name");
    return out;
}

}  // namespace

backend_client::backend_client(std::string base_url, std::string title_id, client_options options)
    : base_url_(std::move(base_url)), title_id_(std::move(title_id)) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
    http_options http;
    http.workers = options.workers;
    http.connect_timeout = options.connect_timeout;
    http.read_timeout = options.read_timeout;
    http.deadline = options.deadline;
    worker_ = std::make_unique<http_worker>(http);
}

// Defined here because the header only forward-declares http_worker. The worker joins its threads
// and drops completions not yet polled, so their callbacks never run and the `this` held by a
// login's closure is not used afterwards.
backend_client::~backend_client() = default;

void backend_client::post(const std::string& operation, json request, bool authenticated, data_reader read,
                          error_callback on_error) {
    std::vector<std::pair<std::string, std::string>> headers;
    // The ticket is copied now, on the caller's thread; a login delivered later does not change a
    // request already queued. Without a ticket the request is still sent, only without the header.
    if (authenticated && !ticket_.empty()) headers.emplace_back("X-Authorization", ticket_);
    std::string url = base_url_ + "/Client/" + operation;
    // Everything is captured by value because the job runs after post() has returned, and no
    // member is touched from the worker thread.
    worker_->submit([url, body = request.dump(), headers, read = std::move(read),
                     on_error = std::move(on_error)](http_session& http) -> http_worker::completion {
        http_answer a = http.post_json(url, body, headers);
        // Only 200 is a success; any other status, including 0 for no answer, goes to the error
        // callback.
        if (a.status != 200) return [on_error, e = read_error(a)] { if (on_error) on_error(e); };
        json answer = json::parse(a.body, nullptr, false);
        // A null "data" passes this test and is left to the reader: a title data call then yields
        // an empty map, while a login throws on its required fields.
        if (!answer.is_object() || !answer.contains("data")) {
            backend_error e{"InvalidResponse", "the answer holds no data", a.status, 0};
            return [on_error, e] { if (on_error) on_error(e); };
        }
        // The reader runs on the worker and only prepares the completion. A missing required key
        // or a wrong type throws here and becomes an ordinary error instead of a lost call.
        try {
            return read(answer["data"]);
        } catch (const std::exception& ex) {
            backend_error e{"InvalidResponse", std::string("the answer could not be read: ") + ex.what(), a.status, 0};
            return [on_error, e] { if (on_error) on_error(e); };
        }
    });
}

void backend_client::login(const std::string& operation, json request, const info_request& info,
                           result_callback<login_result> on_result, error_callback on_error) {
    request["TitleId"] = title_id_;
    request["InfoRequestParameters"] = {{"GetUserData", info.get_user_data},
                                        {"GetUserAccountInfo", info.get_user_account_info},
                                        {"GetPlayerStatistics", info.get_player_statistics}};
    post(operation, std::move(request), false,
         [this, on_result = std::move(on_result)](const json& data) -> std::function<void()> {
             login_result r;
             // at() makes the id and the ticket mandatory: an answer lacking either fails the
             // login, whereas the fields below are optional.
             r.playfab_id = data.at("PlayFabId").get<std::string>();
             r.session_ticket = data.at("SessionTicket").get<std::string>();
             r.newly_created = data.value("NewlyCreated", false);
             if (data.contains("InfoResultPayload")) {
                 // Each key is tested before it is indexed, since operator[] on a const object
                 // requires the key to exist. An empty statistics array gives a present but empty
                 // list, unlike an absent one.
                 const json& p = data["InfoResultPayload"];
                 if (p.contains("AccountInfo") && p["AccountInfo"].contains("TitleInfo"))
                     r.display_name = optional_text(p["AccountInfo"]["TitleInfo"], "DisplayName");
                 if (p.contains("PlayerStatistics") && p["PlayerStatistics"].is_array())
                     r.player_statistics = read_statistics(p["PlayerStatistics"], "StatisticName");
             }
             return [this, on_result, r] {
                 // Stored before the callback runs, so that on_result can issue authenticated
                 // calls straight away.
                 ticket_ = r.session_ticket;
                 if (on_result) on_result(r);
             };
         },
         std::move(on_error));
}

void backend_client::login_with_custom_id(const std::string& custom_id, bool create_account, const info_request& info,
                                          result_callback<login_result> on_result, error_callback on_error) {
    login("LoginWithCustomID", {{"CustomId", custom_id}, {"CreateAccount", create_account}}, info,
          std::move(on_result), std::move(on_error));
}

void backend_client::login_with_facebook(const std::string& access_token, bool create_account, const info_request& info,
                                         result_callback<login_result> on_result, error_callback on_error) {
    login("LoginWithFacebook", {{"AccessToken", access_token}, {"CreateAccount", create_account}}, info,
          std::move(on_result), std::move(on_error));
}

void backend_client::link_facebook_account(const std::string& access_token, done_callback on_result,
                                           error_callback on_error) {
    post("LinkFacebookAccount", {{"AccessToken", access_token}}, true,
         [on_result = std::move(on_result)](const json&) -> std::function<void()> {
             return [on_result] { if (on_result) on_result(); };
         },
         std::move(on_error));
}

void backend_client::update_user_title_display_name(const std::string& display_name,
                                                    result_callback<std::string> on_result, error_callback on_error) {
    post("UpdateUserTitleDisplayName", {{"DisplayName", display_name}}, true,
         [on_result = std::move(on_result)](const json& data) -> std::function<void()> {
             // Falls back to an empty string, not to the requested name, when the answer omits it.
             std::string name = data.value("DisplayName", std::string());
             return [on_result, name] { if (on_result) on_result(name); };
         },
         std::move(on_error));
}

void backend_client::update_player_statistics(const std::vector<statistic_value>& statistics, done_callback on_result,
                                              error_callback on_error) {
    // Starts as an array so that an empty input is sent as [] and not as null.
    json list = json::array();
    for (const auto& s : statistics) list.push_back({{"StatisticName", s.name}, {"Value", s.value}});
    post("UpdatePlayerStatistics", {{"Statistics", list}}, true,
         [on_result = std::move(on_result)](const json&) -> std::function<void()> {
             return [on_result] { if (on_result) on_result(); };
         },
         std::move(on_error));
}

void backend_client::get_title_data(const std::vector<std::string>& keys,
                                    result_callback<std::map<std::string, std::string>> on_result,
                                    error_callback on_error) {
    // Starts as an object so that a request without keys is sent as {} and not as null.
    json request = json::object();
    if (!keys.empty()) request["Keys"] = keys;
    post("GetTitleData", request, true,
         [on_result = std::move(on_result)](const json& data) -> std::function<void()> {
             std::map<std::string, std::string> values;
             if (data.contains("Data"))
                 for (const auto& [k, v] : data["Data"].items())
                     if (v.is_string()) values[k] = v.get<std::string>();
             return [on_result, values] { if (on_result) on_result(values); };
         },
         std::move(on_error));
}

// Shared by the four leaderboard calls. `with_start` is set for boards read from a given position
// and clear for those centred on the player, where start_position is ignored; `friends` adds the
// Facebook switch.
void backend_client::board(const std::string& operation, const leaderboard_request& request, bool with_start,
                           bool friends, result_callback<std::vector<leaderboard_entry>> on_result,
                           error_callback on_error) {
    json body{{"StatisticName", request.statistic_name}, {"MaxResultsCount", request.max_results_count}};
    if (with_start) body["StartPosition"] = request.start_position;
    if (friends) body["IncludeFacebookFriends"] = request.include_facebook_friends;
    // Asking for either flag sends both, one possibly false; asking for neither leaves the key
    // out.
    if (request.show_display_name || request.show_statistics)
        body["ProfileConstraints"] = {{"ShowDisplayName", request.show_display_name},
                                      {"ShowStatistics", request.show_statistics}};
    post(operation, body, true,
         [on_result = std::move(on_result)](const json& data) -> std::function<void()> {
             std::vector<leaderboard_entry> entries;
             if (data.contains("Leaderboard"))
                 for (const auto& e : data["Leaderboard"]) entries.push_back(read_entry(e));
             return [on_result, entries] { if (on_result) on_result(entries); };
         },
         std::move(on_error));
}

void backend_client::get_leaderboard(const leaderboard_request& request,
                                     result_callback<std::vector<leaderboard_entry>> on_result,
                                     error_callback on_error) {
    board("GetLeaderboard", request, true, false, std::move(on_result), std::move(on_error));
}

void backend_client::get_leaderboard_around_player(const leaderboard_request& request,
                                                   result_callback<std::vector<leaderboard_entry>> on_result,
                                                   error_callback on_error) {
    board("GetLeaderboardAroundPlayer", request, false, false, std::move(on_result), std::move(on_error));
}

void backend_client::get_friend_leaderboard(const leaderboard_request& request,
                                            result_callback<std::vector<leaderboard_entry>> on_result,
                                            error_callback on_error) {
    board("GetFriendLeaderboard", request, true, true, std::move(on_result), std::move(on_error));
}

void backend_client::get_friend_leaderboard_around_player(const leaderboard_request& request,
                                                          result_callback<std::vector<leaderboard_entry>> on_result,
                                                          error_callback on_error) {
    board("GetFriendLeaderboardAroundPlayer", request, false, true, std::move(on_result), std::move(on_error));
}

void backend_client::get_friends_list(bool include_facebook_friends, result_callback<std::vector<friend_info>> on_result,
                                      error_callback on_error) {
    post("GetFriendsList", {{"IncludeFacebookFriends", include_facebook_friends}}, true,
         [on_result = std::move(on_result)](const json& data) -> std::function<void()> {
             std::vector<friend_info> friends;
             if (data.contains("Friends"))
                 for (const auto& f : data["Friends"]) {
                     friend_info fi;
                     fi.playfab_id = f.value("FriendPlayFabId", std::string());
                     fi.title_display_name = optional_text(f, "TitleDisplayName");
                     if (f.contains("FacebookInfo") && f["FacebookInfo"].is_object())
                         fi.facebook_id = optional_text(f["FacebookInfo"], "FacebookId");
                     friends.push_back(fi);
                 }
             return [on_result, friends] { if (on_result) on_result(friends); };
         },
         std::move(on_error));
}

// Sends the request unchanged and hands on the raw data. A login made this way gets no TitleId
// added and its ticket is not stored, so use the login methods for that.
void backend_client::call(const std::string& operation, const json& request, result_callback<json> on_result,
                          error_callback on_error) {
    post(operation, request, true,
         [on_result = std::move(on_result)](const json& data) -> std::function<void()> {
             return [on_result, data] { if (on_result) on_result(data); };
         },
         std::move(on_error));
}

// Nothing here clears the ticket, so this stays true even if the backend stops accepting it; that
// shows only as an error from a later call.
bool backend_client::is_client_logged_in() const { return !ticket_.empty(); }
int backend_client::poll() { return worker_->poll(); }
int backend_client::pending() const { return worker_->pending(); }
// A true result means a completion is queued, not that its callback has run; poll() must still
// follow.
bool backend_client::wait(std::chrono::milliseconds timeout) { return worker_->wait(timeout); }

}  // namespace services
