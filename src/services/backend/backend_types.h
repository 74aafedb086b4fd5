// The plain values the title backend's operations carry, shared by the HTTP client and the game's
// title backend interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace services {

struct backend_error {
    // The backend's error name; "ConnectionError" when no answer came, "InvalidResponse" when the
    // answer could not be read.
    std::string name;
    std::string message;
    int http_status = 0;  // 0 without an answer
    int number = 0;       // the backend's errorCode
    // Seconds the backend asked the client to wait before the next try (Retry-After); 0 when it
    // did not say.
    double retry_after = 0;
};

struct statistic_value {
    std::string name;
    int32_t value = 0;
};

// What a login asks to get back with it.
struct info_request {
    bool get_user_data = true;
    bool get_user_account_info = true;
    bool get_player_statistics = true;
};

struct login_result {
    std::string playfab_id;
    std::string session_ticket;
    bool newly_created = false;
    std::optional<std::string> display_name;  // InfoResultPayload.AccountInfo.TitleInfo.DisplayName
    std::optional<std::vector<statistic_value>> player_statistics;  // absent when the answer holds none
};

struct leaderboard_request {
    std::string statistic_name = "Score";
    int start_position = 0;
    int max_results_count = 10;
    bool show_display_name = false;
    bool show_statistics = false;
    bool include_facebook_friends = true;  // friend boards only
};

struct leaderboard_entry {
    std::string playfab_id;
    std::optional<std::string> display_name;
    int32_t stat_value = 0;
    int position = 0;                                 // 0-based
    std::vector<statistic_value> profile_statistics;  // Profile.Statistics when asked for
};

struct friend_info {
    std::string playfab_id;
    std::optional<std::string> title_display_name;
    std::optional<std::string> facebook_id;
};

struct client_options {
    int workers = 2;
    std::chrono::milliseconds connect_timeout{3000};
    std::chrono::milliseconds read_timeout{10000};
    // The whole of one call, however its answer trickles in.
    std::chrono::milliseconds deadline{30000};
};

}  // namespace services
