// What the game needs of the title backend client. Every call is asynchronous: exactly one of its
// callbacks runs later, on the game's main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace services {

struct statistic_update {
    std::string name;
    int32_t value = 0;
    bool operator==(const statistic_update&) const = default;
};

struct error {
    std::string name;     // the error code's name, e.g. "ServiceUnavailable", "InvalidSessionTicket"
    int http_status = 0;  // 0 when no answer came (connection failed)
    std::string message;  // the backend's text, for people
};

class title_backend_api {
  public:
    virtual ~title_backend_api() = default;

    // Writes the player's statistics in one request (operation UpdatePlayerStatistics).
    virtual void update_player_statistics(std::vector<statistic_update> statistics, std::function<void()> ok,
                                          std::function<void(const error&)> fail) = 0;
};

}  // namespace services
