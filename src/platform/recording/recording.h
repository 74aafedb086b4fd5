// Gameplay video recording as a per-game service: start and stop a recording of what the screen
// shows, and the two views of the recording service (sharing the last recording, its own main
// view). The game reaches it through `recording_service::of(game)`; a game without a recorder gets
// the headless one, which records nothing but the calls made to it (tests, bots, servers). The
// views are the game's own panels: the service calls the hooks the game set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/game.h"

namespace engine {

// One finished recording in the videos folder.
struct recording_entry {
    std::string path;
    int64_t date = 0;    // seconds since 1970-01-01 (the file's time)
    double seconds = 0;  // length
    uint64_t bytes = 0;
};

class recording_service {
  public:
    virtual ~recording_service() = default;

    // False when no recording could start (nothing to record from, no encoder, no file).
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool is_recording() const = 0;
    // The file of the last recording once it is complete (empty before, and while it is still
    // being finished after stop()).
    virtual std::string last_recording() const { return {}; }
    // A stopped recording whose file is not complete yet.
    virtual bool finishing() const { return false; }
    // The finished recordings, newest first, and the folder that holds them.
    virtual std::vector<recording_entry> recordings() const { return {}; }
    virtual std::string folder() const { return {}; }

    // Offers the last finished recording for sharing / opens the list of recordings.
    virtual void show_sharing() {
        if (sharing_view) sharing_view();
    }
    virtual void show_main_view() {
        if (main_view) main_view();
    }
    // The game's panels for the two views.
    std::function<void()> sharing_view, main_view;

    // The game's recorder; installs the headless one when the game has none.
    static recording_service& of(game& g);
};

// Keeps the calls in order ("start", "stop", "show_sharing", "show_main_view").
class headless_recording : public recording_service {
  public:
    bool start() override {
        calls.emplace_back("start");
        recording_ = true;
        return true;
    }
    void stop() override {
        calls.emplace_back("stop");
        recording_ = false;
    }
    bool is_recording() const override { return recording_; }
    void show_sharing() override {
        calls.emplace_back("show_sharing");
        recording_service::show_sharing();
    }
    void show_main_view() override {
        calls.emplace_back("show_main_view");
        recording_service::show_main_view();
    }

    std::vector<std::string> calls;

  private:
    bool recording_ = false;
};

inline recording_service& recording_service::of(game& g) {
    if (auto* r = g.service<recording_service>()) return *r;
    return *g.set_service<recording_service>(std::make_unique<headless_recording>());
}

}  // namespace engine
