// The device the game runs on.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

enum class platform { desktop, android, ios };

struct device {
    engine::platform platform = engine::platform::desktop;
    // Created once in the data folder and kept.
    std::string unique_id;
    std::string version = TORVANE_VERSION;
    int target_frame_rate = 60;
    int screen_width = 1920;
    int screen_height = 1080;
    // The last address the game asked to open, and how many requests were made so far (the same
    // address again counts): the window opens every new request in the desktop's handler.
    std::string last_opened_url;
    uint64_t open_requests = 0;
    bool quit_requested = false;
    // The developer option (--debug): the testers' log panel (right button, five fingers) and the
    // debug commands answer only with it. Off for every player, the desktop's included.
    bool debug = false;

    // A desktop: the guest login keeps its own id in the store rather than the device's. It opens
    // nothing; the developer tools follow `debug`.
    bool is_development_host() const { return platform == engine::platform::desktop; }
    void open_url(const std::string& url);
    void quit() { quit_requested = true; }

    // Reads `<data_dir>/device-id`, creating it with a fresh random id when it is missing.
    static std::string load_or_create_id(const std::string& data_dir);
};

platform parse_platform(const std::string& name, platform fallback = platform::desktop);

}  // namespace engine
