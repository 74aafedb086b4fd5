// Rewarded video adverts as a per-game service: initialise with a game identifier, ask whether a
// placement has a video ready, show it and hear once how it ended. No advert network runs on these
// machines; the stand-in plays a "video" of its own over the whole screen, with a countdown, that
// the player can watch to the end or close early. Its behaviour is set for tests and demos: watched
// to the end (unless closed), closed halfway by itself, failing to show, or never ready.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/game.h"

namespace engine {

enum class advert_result { finished, skipped, failed };

class advert_service {
  public:
    virtual ~advert_service() = default;

    virtual void initialize(const std::string& gameid, bool testmode) = 0;
    virtual bool is_initialized() const = 0;
    virtual bool is_ready(const std::string& placement) const = 0;
    // Shows the placement; `done` runs later on the game's thread (never inside this call).
    virtual void show(const std::string& placement, std::function<void(advert_result)> done) = 0;

    // The game's advert service; installs the stand-in with its defaults when there is none.
    static advert_service& of(game& g);
};

enum class standin_behaviour { watch, skip, fail, never };

struct standin_config {
    standin_behaviour behaviour = standin_behaviour::watch;
    double ready_after = 1.5;  // seconds until a video has loaded, after start-up and after each showing
    double length = 6;         // seconds of "video"
};

// "watch", "skip", "fail", "never"; false for anything else.
bool parse_standin_behaviour(const std::string& text, standin_behaviour& out);

class standin_adverts : public advert_service {
  public:
    standin_adverts(game& g, standin_config config);
    ~standin_adverts() override;

    void initialize(const std::string& gameid, bool testmode) override;
    bool is_initialized() const override { return initialized_; }
    bool is_ready(const std::string& placement) const override;
    void show(const std::string& placement, std::function<void(advert_result)> done) override;

    const standin_config& config() const { return config_; }
    const std::string& gameid() const { return gameid_; }
    // The overlay of the video being shown (null when none is up).
    object* overlay() const;

    struct showing;

  private:
    game& g_;
    standin_config config_;
    std::string gameid_;
    bool initialized_ = false;
    double loaded_at_ = 0;
    std::shared_ptr<showing> current_;
};

}  // namespace engine
