/*
 * Adapts services::backend_client to the title backend interface the game uses. Requests go
 * straight to the client with the caller's success callback, while each failure callback first
 * passes through wrap(), which turns the client's error type into the game's. Answers come out of
 * poll(), run by a frame pump registered in the constructor, so that pump has to live exactly as
 * long as the client.
 */
#include "backend/titlebackendhttp.h"

#include "engine/game.h"

namespace torvane {

titlebackendhttp::titlebackendhttp(engine::game& g, const std::string& base_url, const std::string& title_id,
                                   services::client_options options)
    : game_(g), client_(std::make_unique<services::backend_client>(base_url, title_id, options)) {
    pump_ = game_.add_frame_pump([this] { poll(); });
}

titlebackendhttp::~titlebackendhttp() {
    // Removing the pump before the client is reset keeps a later frame from calling poll() on an
    // empty client_.
    game_.remove_frame_pump(pump_);
    // The client joins its workers here; answers still queued die with it, unheard.
    client_.reset();
}

titlebackendhttp& titlebackendhttp::install(engine::game& g, const std::string& base_url,
                                            const std::string& title_id, services::client_options options) {
    auto adapter = std::make_unique<titlebackendhttp>(g, base_url, title_id, options);
    auto* raw = adapter.get();
    // Ownership moves to the game here; `raw` was read beforehand because `adapter` is null
    // afterwards.
    g.set_service<services::title_backend_api>(std::move(adapter));
    return *raw;
}

int titlebackendhttp::poll() {
    // Held for the whole poll, so callbacks the client runs inside it find this game current, even
    // when the process holds more than one.
    engine::game::scope s(game_);
    return client_->poll();
}

services::error titlebackendhttp::toerror(const services::backend_error& e) {
    // The fields are positional, so their order must follow services::error. A failure with status
    // 429 and a retry-after of 5 arrives with both numbers intact, which lets the caller pace its
    // next try by the backend's advice.
    return services::error{e.name, e.http_status, e.message, e.retry_after};
}

services::error_callback titlebackendhttp::wrap(failure fail) const {
    // Captures just the caller's callback, not the adapter, so toerror() has to stay callable
    // without an object. A caller that passes no failure callback simply hears nothing.
    return [fail = std::move(fail)](const services::backend_error& e) {
        if (fail) fail(toerror(e));
    };
}

namespace {

// Shared by both logins, so a device login and a social login ask for the same data along with the
// session.
services::info_request everything() {
    return services::info_request{true, true, true};
}

}  // namespace

void titlebackendhttp::login_with_custom_id(const std::string& custom_id, result<services::login_result> ok,
                                            failure fail) {
    client_->login_with_custom_id(custom_id, true, everything(), std::move(ok), wrap(std::move(fail)));
}

void titlebackendhttp::login_with_facebook(const std::string& access_token, result<services::login_result> ok,
                                           failure fail) {
    client_->login_with_facebook(access_token, true, everything(), std::move(ok), wrap(std::move(fail)));
}

void titlebackendhttp::link_facebook_account(const std::string& access_token, done ok, failure fail) {
    client_->link_facebook_account(access_token, std::move(ok), wrap(std::move(fail)));
}

void titlebackendhttp::update_user_title_display_name(const std::string& name, result<std::string> ok,
                                                      failure fail) {
    client_->update_user_title_display_name(name, std::move(ok), wrap(std::move(fail)));
}

void titlebackendhttp::update_player_statistics(std::vector<services::statistic_update> statistics, done ok,
                                                failure fail) {
    // The client takes statistic_value, not statistic_update, so the list is rebuilt in the same
    // order. The names can be moved out because `statistics` is this method's own copy; an empty
    // list is still sent.
    std::vector<services::statistic_value> values;
    values.reserve(statistics.size());
    for (auto& s : statistics) values.push_back({std::move(s.name), s.value});
    client_->update_player_statistics(values, std::move(ok), wrap(std::move(fail)));
}

void titlebackendhttp::get_title_data(result<std::map<std::string, std::string>> ok, failure fail) {
    // The first argument is always empty: callers of this interface have no way to name keys.
    client_->get_title_data({}, std::move(ok), wrap(std::move(fail)));
}

void titlebackendhttp::get_leaderboard(const services::leaderboard_request& r, result<board> ok,
                                       failure fail) {
    // The four board requests differ only in the client method they call; the request itself is
    // handed on unchanged.
    client_->get_leaderboard(r, std::move(ok), wrap(std::move(fail)));
}

void titlebackendhttp::get_leaderboard_around_player(const services::leaderboard_request& r, result<board> ok,
                                                     failure fail) {
    client_->get_leaderboard_around_player(r, std::move(ok), wrap(std::move(fail)));
}

void titlebackendhttp::get_friend_leaderboard(const services::leaderboard_request& r, result<board> ok,
                                              failure fail) {
    client_->get_friend_leaderboard(r, std::move(ok), wrap(std::move(fail)));
}

void titlebackendhttp::get_friend_leaderboard_around_player(const services::leaderboard_request& r,
                                                            result<board> ok, failure fail) {
    client_->get_friend_leaderboard_around_player(r, std::move(ok), wrap(std::move(fail)));
}

void titlebackendhttp::get_friends_list(result<std::vector<services::friend_info>> ok, failure fail) {
    client_->get_friends_list(true, std::move(ok), wrap(std::move(fail)));
}

bool titlebackendhttp::is_client_logged_in() const {
    // Asked of the client each time, so there is no second login flag here to keep in step.
    return client_->is_client_logged_in();
}

}  // namespace torvane
