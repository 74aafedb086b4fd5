// The game's social service over the real social client, polled from a frame pump of its game so
// that its answers reach the game on its main thread with that game current.
#pragma once

#include <memory>
#include <string>

#include "services/backend/social_client.h"
#include "services/social_api.h"

namespace engine {
class game;
}

namespace torvane {

class socialhttp final : public services::social_api {
  public:
    // `token_file` keeps the access token between runs; empty keeps it for this run only.
    socialhttp(engine::game& g, const std::string& base_url, const std::string& app_id,
               const std::string& token_file);
    ~socialhttp() override;
    socialhttp(const socialhttp&) = delete;
    socialhttp& operator=(const socialhttp&) = delete;

    static socialhttp& install(engine::game& g, const std::string& base_url, const std::string& app_id,
                               const std::string& token_file);

    void init(std::function<void(bool)> done) override;
    void activate_app() override;
    void set_credentials_panel(credentials_panel panel) override;
    void log_in_with_read_permissions(
        const std::vector<std::string>& permissions,
        std::function<void(const services::social_login_result&)> done) override;
    std::optional<services::access_token> current_access_token() const override;
    void log_out() override;
    void picture(const std::string& user_id, int width, int height,
                 std::function<void(const std::string&)> ok,
                 std::function<void(const std::string&)> fail) override;

    services::social_client& client() { return *client_; }
    int poll();

  private:
    engine::game& game_;
    std::unique_ptr<services::social_client> client_;
    int pump_ = 0;
};

}  // namespace torvane
