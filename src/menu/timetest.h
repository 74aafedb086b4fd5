// A diagnostic: fetches the trusted time once and writes to the developer console the moment it
// names, read eight hours behind, and how long that moment has until its next calendar day. It
// changes no state; an error writes nothing.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace services {
class web_client;
}

namespace torvane {

class timetest : public engine::behaviour {
  public:
    static constexpr int shift = 28800;

    // The time endpoint; empty: the game's settings.
    std::string timeaddress;
    // Where the lines go (the developer console: standard error when null).
    std::function<void(const std::string&)> console;

    timetest();
    ~timetest() override;

    // The three lines for the endpoint's time `t`: "YYYY-MM-DD HH:MM:SS" of 1970-01-01 plus
    // (t - 28800) seconds, the seconds from then to the start of its next day, and that as
    // "HH:MM:SS".
    static std::array<std::string, 3> describe(int t);

    void start() override;
    void update() override;

  private:
    engine::routine gettime();
    std::unique_ptr<services::web_client> web_;
};

}  // namespace torvane
