// The game's build settings in one JSON file. Every value has a default that points at the services
// torvane-server runs on loopback, so an absent file, or an absent key, means "the embedded services".
#pragma once

#include <map>
#include <string>
#include <vector>

namespace services {

struct settings {
    std::string title_id = "torvane";                              // "title_id"
    std::string backend_base = "http://127.0.0.1:8080";            // "backend_base"
    std::string social_base = "http://127.0.0.1:8080/social";      // "social_base"
    std::string social_app_id = "torvane";                         // "social_app_id"
    std::string time_base = "http://127.0.0.1:8080";               // "time_base"
    std::string advert_game_id_ios = "torvane-ios";                // "advert_game_ids": {"ios"}
    std::string advert_game_id_android = "torvane-android";        // "advert_game_ids": {"android"}
    std::string store_page_android = "http://127.0.0.1:8080/store/android";  // "store_pages": {"android"}
    std::string store_page_ios = "http://127.0.0.1:8080/store/ios";          // "store_pages": {"ios"}
    // The in-client advert stand-in ("advert_standin": {"behaviour", "ready_after", "length"}):
    // "watch" (to the end, unless the player closes it), "skip" (closes itself halfway), "fail" or
    // "never" (never ready); seconds until a video is ready, and of the video.
    std::string advert_behaviour = "watch";
    double advert_ready_after = 1.5;
    double advert_length = 6;
    // The reminder that calls a player back to the game, after this long ("reminder_return_seconds").
    double reminder_return_seconds = 48 * 3600;
    // How well the embedded bot plays: "easy", "normal" or "hard"; empty: its level follows the
    // player's results against it (bot/botlevel.h).
    std::string bot_level;                                         // "bot_level"
    // A frame-rate counter in the lower left corner of every scene ("show_fps"; --fps too).
    bool show_fps = false;
    // The player's keys ("bindings": {"step_left": ["a", "left"], "throw": "space", ...}): each
    // action named replaces its default keys; the input checks the names and conflicts.
    std::map<std::string, std::vector<std::string>> bindings;
    // The file these came from (load_settings sets it): where a changed binding is written.
    std::string path;

    // The time endpoint's full address.
    std::string time_url() const { return time_base + "/zolgettime/gettime.php"; }
    // Every base address at `host_and_port` ("10.0.0.5:8080"), for --server HOST.
    void point_at(const std::string& host_and_port);
};

// What was found at a settings path.
enum class settings_file {
    absent,      // nothing there: the defaults
    read,        // a file, read (its keys may still have been wrong: see the error)
    unreadable,  // something that cannot be read as a file (a folder, no permission): the defaults
};

// Reads `path`; an absent file gives the defaults. A file that cannot be read as JSON, or a key of the
// wrong type, keeps the defaults for what it could not read and says what in `error`; so does a path
// that cannot be read at all, which `found` tells apart.
settings load_settings(const std::string& path, std::string* error = nullptr, settings_file* found = nullptr);

// Writes `bindings` as the file's "bindings", keeping every other key of the file as it was (an
// absent file is made; one that is not a JSON object is left alone and the write refused). The
// file is replaced whole (written beside, then renamed). False, with `error` set, on failure.
bool save_bindings(const std::string& path, const std::map<std::string, std::vector<std::string>>& bindings,
                   std::string* error = nullptr);

}  // namespace services
