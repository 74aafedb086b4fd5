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

    void update_player_statistics(std::vector<services::statistic_update> statistics,
                                  std::function<void()> ok,
                                  std::function<void(const services::error&)> fail) override;

    // The operations the title backend interface does not carry yet (login, name), for the start-up.
    services::backend_client& client() { return *client_; }

    // Runs the callbacks of finished requests now (the frame pump does this every frame).
    int poll();

    static services::error toerror(const services::backend_error& e);

  private:
    engine::game& game_;
    std::unique_ptr<services::backend_client> client_;
    int pump_ = 0;
};

}  // namespace torvane
