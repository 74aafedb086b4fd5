#include "backend/titlebackendhttp.h"

#include "engine/game.h"

namespace torvane {

titlebackendhttp::titlebackendhttp(engine::game& g, const std::string& base_url, const std::string& title_id,
                                   services::client_options options)
    : game_(g), client_(std::make_unique<services::backend_client>(base_url, title_id, options)) {
    pump_ = game_.add_frame_pump([this] { poll(); });
}

titlebackendhttp::~titlebackendhttp() {
    game_.remove_frame_pump(pump_);
    // The client joins its workers here; answers still queued die with it, unheard.
    client_.reset();
}

titlebackendhttp& titlebackendhttp::install(engine::game& g, const std::string& base_url,
                                            const std::string& title_id, services::client_options options) {
    auto adapter = std::make_unique<titlebackendhttp>(g, base_url, title_id, options);
    auto* raw = adapter.get();
    g.set_service<services::title_backend_api>(std::move(adapter));
    return *raw;
}

int titlebackendhttp::poll() {
    engine::game::scope s(game_);
    return client_->poll();
}

services::error titlebackendhttp::toerror(const services::backend_error& e) {
    return services::error{e.name, e.http_status, e.message};
}

void titlebackendhttp::update_player_statistics(std::vector<services::statistic_update> statistics,
                                                std::function<void()> ok,
                                                std::function<void(const services::error&)> fail) {
    std::vector<services::statistic_value> values;
    values.reserve(statistics.size());
    for (auto& s : statistics) values.push_back({std::move(s.name), s.value});
    client_->update_player_statistics(
        values,
        [ok = std::move(ok)] {
            if (ok) ok();
        },
        [fail = std::move(fail)](const services::backend_error& e) {
            if (fail) fail(toerror(e));
        });
}

}  // namespace torvane
