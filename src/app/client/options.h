// The command line of the client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/device.h"

namespace app {

struct client_options {
    bool headless = false;
    std::string server;  // empty: the embedded services
    int rooms_port = 5055;
    int http_port = 8080;
    std::string data_dir;
    std::string settings;  // the settings file; empty: <data_dir>/settings.json
    engine::platform platform = engine::platform::desktop;
    bool touch = false;
    bool fullscreen = false;
    int width = 1280, height = 720;
    std::string screenshot;
    std::string record;  // --record FILE: an MP4 of a scene (with --scene) or of a bot match
    int scene = -1;
    double after = 1.0;
    bool bot = false;
    bool no_bot = false;
    uint64_t seed = 0;
    long frames = -1;     // bounded headless run: stop after this many frames
    double seconds = -1;  // ... or this many seconds
    bool log = false;     // echo the game's log lines to standard error
    bool debug = false;   // the developer option: the log panel (right button) and debug commands
    std::string audio_out;  // not empty: the mix of the run goes to this WAV file
    std::string bot_level;  // "easy", "normal", "hard"; empty: the settings file's, else the curve
    bool practice = false;  // open the practice range instead of the menu
    bool fps = false;       // show the frame-rate counter
    bool version = false;
    bool help = false;
};

struct parsed_options {
    client_options options;
    std::string error;  // not empty: the command line was refused (exit code 2)
    bool ok() const { return error.empty(); }
};

parsed_options parse_client_options(const std::vector<std::string>& args);
const char* client_usage();
// $XDG_DATA_HOME/torvane, else ~/.local/share/torvane, else ./torvane-data.
std::string default_data_dir();

}  // namespace app
