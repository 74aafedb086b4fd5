/*
 * Passes each call of the social service to a services::social_client it owns and adds what the
 * game needs around it. Construction registers a frame pump that calls poll(), and the client's
 * answers come back through that call. install() builds the adapter and hands it to the game as
 * its service.
 */
#include "backend/socialhttp.h"

#include "engine/game.h"

namespace torvane {

socialhttp::socialhttp(engine::game& g, const std::string& base_url, const std::string& app_id,
                       const std::string& token_file)
    : game_(g), client_(std::make_unique<services::social_client>(base_url, app_id, token_file)) {
    pump_ = game_.add_frame_pump([this] { poll(); });
}

socialhttp::~socialhttp() {
    // The pump goes first: its lambda holds `this` and polls through client_, so it must not run
    // once the client is gone.
    game_.remove_frame_pump(pump_);
    client_.reset();
}

socialhttp& socialhttp::install(engine::game& g, const std::string& base_url, const std::string& app_id,
                                const std::string& token_file) {
    auto adapter = std::make_unique<socialhttp>(g, base_url, app_id, token_file);
    // Taken before the move below, which leaves `adapter` empty; the returned reference lives only
    // as long as the game keeps the service.
    auto* raw = adapter.get();
    g.set_service<services::social_api>(std::move(adapter));
    return *raw;
}

int socialhttp::poll() {
    engine::game::scope s(game_);
    return client_->poll();
}

void socialhttp::init(std::function<void(bool)> done) {
    auto* c = client_.get();
    // The lambda holds the raw client rather than `this`, and the client's own state, read when
    // the callback runs, becomes the bool for `done`.
    client_->init([c, done = std::move(done)] {
        if (done) done(c->is_initialized());
    });
}

void socialhttp::activate_app() {
    client_->activate_app();
}

void socialhttp::set_credentials_panel(credentials_panel panel) {
    client_->set_credentials_panel(std::move(panel));
}

void socialhttp::log_in_with_read_permissions(
    const std::vector<std::string>& permissions,
    std::function<void(const services::social_login_result&)> done) {
    client_->log_in_with_read_permissions(permissions, std::move(done));
}

std::optional<services::access_token> socialhttp::current_access_token() const {
    return client_->current_access_token();
}

void socialhttp::log_out() {
    client_->log_out();
}

void socialhttp::picture(const std::string& user_id, int width, int height,
                         std::function<void(const std::string&)> ok,
                         std::function<void(const std::string&)> fail) {
    client_->picture(user_id, width, height, std::move(ok), std::move(fail));
}

}  // namespace torvane
