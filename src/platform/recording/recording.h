// Gameplay video recording as a per-game service: start and stop a recording of what the screen
// shows, and the two views of the recording service (sharing the last recording, its own main
// view). The game reaches it through `recording_service::of(game)`; a game without a recorder gets
// the headless one, which records nothing but the calls made to it (tests, bots, servers).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/game.h"

namespace engine {

class recording_service {
  public:
    virtual ~recording_service() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool is_recording() const = 0;
    // Offers the last finished recording for sharing.
    virtual void show_sharing() = 0;
    virtual void show_main_view() = 0;

    // The game's recorder; installs the headless one when the game has none.
    static recording_service& of(game& g);
};

// Keeps the calls in order ("start", "stop", "show_sharing", "show_main_view").
class headless_recording : public recording_service {
  public:
    void start() override {
        calls.emplace_back("start");
        recording_ = true;
    }
    void stop() override {
        calls.emplace_back("stop");
        recording_ = false;
    }
    bool is_recording() const override { return recording_; }
    void show_sharing() override { calls.emplace_back("show_sharing"); }
    void show_main_view() override { calls.emplace_back("show_main_view"); }

    std::vector<std::string> calls;

  private:
    bool recording_ = false;
};

inline recording_service& recording_service::of(game& g) {
    if (auto* r = g.service<recording_service>()) return *r;
    return *g.set_service<recording_service>(std::make_unique<headless_recording>());
}

}  // namespace engine
