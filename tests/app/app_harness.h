// The embedded services in the test process on one manual clock with every game on it: a tick
// moves the clock by one frame, frames the player's game (whose frame pump also frames an embedded
// bot) and any extra games, and serves the room service in between so that what one client sent
// has reached the others before their next frame. Logins go over real HTTP in real time, so a run
// waits a little for the backend's answers when nothing else is moving.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "embedded.h"
#include "engine/clock.h"
#include "engine/game.h"
#include "services/network/network.h"

namespace app_test {

// A fresh folder under the system's temporary one, removed at the end.
struct temp_dir {
    std::filesystem::path path;
    temp_dir() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() /
               ("torvane-app-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string sub(const std::string& name) const { return (path / name).string(); }
};

class app_harness {
  public:
    static constexpr double frame_seconds = 1.0 / 60;

    app_harness() {
        app::embedded_config c;
        c.data_dir = dir.path.string();
        c.serve_on_thread = false;
        c.room_clock = [this] { return clock.now(); };
        c.fast_password_hashing = true;
        services = std::make_unique<app::embedded_services>(c);
        started = services->start(&error);
    }
    ~app_harness() {
        // Games (and their bots) before the services they talk to.
        bots.clear();
        games.clear();
    }

    // A client game of its own data folder on the shared clock, started as the program does.
    engine::game& client(const std::string& name, uint64_t seed,
                         engine::platform platform = engine::platform::desktop) {
        return client(name, seed, services->client_config(), platform);
    }
    // The same, with services of the test's choosing.
    engine::game& client(const std::string& name, uint64_t seed, const app::client_config& config,
                         engine::platform platform = engine::platform::desktop) {
        engine::game_config gc;
        gc.data_dir = dir.sub(name);
        gc.seed = seed;
        gc.clock = &clock;
        gc.platform = platform;
        std::filesystem::create_directories(gc.data_dir);
        games.push_back(std::make_unique<engine::game>(gc));
        app::start_client(*games.back(), config);
        return *games.back();
    }

    app::embedded_bot& opponent(engine::game& player, uint64_t seed, torvane::botconfig bc = {}) {
        app::embedded_bot_config c;
        c.data_dir = dir.sub("bot" + std::to_string(bots.size()));
        c.seed = seed;
        c.clock = &clock;
        c.bot = std::move(bc);
        bots.push_back(std::make_unique<app::embedded_bot>(player, services->client_config(), c));
        return *bots.back();
    }

    void settle() {
        int quiet = 0;
        for (int i = 0; i < 500 && quiet < 3; ++i) {
            int n = services->service_rooms(0);
            for (auto& g : games) n += net(*g).service();
            for (auto& b : bots) n += net(b->game()).service();
            quiet = n == 0 ? quiet + 1 : 0;
        }
    }

    void tick() {
        clock.advance(frame_seconds);
        for (auto& g : games) {
            g->frame();
            settle();
        }
    }

    void run(double seconds) {
        double end = clock.now() + seconds - 1e-9;
        while (clock.now() < end) tick();
    }

    // Ticks until `pred` holds, for at most `seconds` of clock. While the predicate waits on the
    // backend (nothing else to do), real time is let pass too.
    bool run_until(const std::function<bool()>& pred, double seconds, int real_ms_per_tick = 0) {
        double end = clock.now() + seconds;
        while (!pred()) {
            if (clock.now() >= end) return false;
            tick();
            if (real_ms_per_tick > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(real_ms_per_tick));
        }
        return true;
    }

    template <class F>
    auto in(engine::game& g, F&& f) {
        engine::game::scope s(g);
        return f();
    }

    static services::network& net(engine::game& g) { return *g.service<services::network>(); }

    temp_dir dir;
    engine::manual_clock clock{1000.0};
    std::unique_ptr<app::embedded_services> services;
    bool started = false;
    std::string error;
    std::vector<std::unique_ptr<engine::game>> games;
    std::vector<std::unique_ptr<app::embedded_bot>> bots;
};

}  // namespace app_test
