// Two game instances and a real room server on a loopback port, all on one manual clock. A tick
// moves the clock by one frame, frames game A, lets the sockets settle, frames game B and lets them
// settle again, so a message sent in one client's frame is in the other's before its next frame and
// a two-minute match runs in well under a second.
//
//   duel_test::duel_harness h;
//   ASSERT_TRUE(h.pair());                 // A creates the room (master client), B joins it
//   h.start_duel(1, /*lot*/ 0);            // scene 1 on both, sides, countdown end, wind
//   h.run(2.0);
//   h.in(h.a, [] { return torvane::manager::ins()->playerid; });
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/game.h"
#include "room_server.h"
#include "services/network/network.h"
#include "services/network/network_view.h"

#if __has_include("duel/manager.h")
#include "data/register_.h"
#include "duel/manager.h"
#include "scenes/mapscenes.h"
#endif

namespace duel_test {

class duel_harness {
  public:
    static constexpr double frame_seconds = 1.0 / 60;

    // `server`: changes to the room server's settings before it starts (its limits, say).
    explicit duel_harness(uint64_t seed_a = 11, uint64_t seed_b = 22,
                          const std::function<void(rooms::config&)>& server = {})
        : server_(server_config(server), [this] { return clock.now(); }),
          a(engine::game_config{.seed = seed_a, .clock = &clock}),
          b(engine::game_config{.seed = seed_b, .clock = &clock}) {
        started_ = server_.start();
        for (engine::game* g : {&a, &b}) {
            auto& n = services::network::install(*g);
            n.client().set_send_rate(30);
            n.client().set_stream_rate(30);
            n.on_warning = [this, g](const std::string& w) {
                warnings.push_back((g == &a ? "A: " : "B: ") + w);
            };
        }
    }

    engine::manual_clock clock{1000.0};

  private:
    rooms::room_server server_;
    bool started_ = false;

  public:
    engine::game a, b;
    std::vector<std::string> warnings;
    bool server_running = true;  // false: the server stops answering

    bool started() const { return started_; }
    rooms::room_server& server() { return server_; }
    int port() const { return server_.port(); }
    static services::network& net(engine::game& g) { return *g.service<services::network>(); }
    engine::game& other(engine::game& g) { return &g == &a ? b : a; }

    // Runs f with g as the current game (singletons resolve in it).
    template <class F>
    auto in(engine::game& g, F&& f) {
        engine::game::scope s(g);
        return f();
    }

    // Services the server and both clients until nothing has happened for a few rounds.
    void pump(int max_rounds = 2000) {
        int quiet = 0;
        for (int i = 0; i < max_rounds && quiet < 3; ++i) {
            int n = server_running ? server_.service(0) : 0;
            n += net(a).service();
            n += net(b).service();
            quiet = n == 0 ? quiet + 1 : 0;
        }
    }

    void tick(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            clock.advance(frame_seconds);
            a.frame();
            pump();
            b.frame();
            pump();
        }
    }

    void run(double seconds) {
        double end = clock.now() + seconds - 1e-9;
        while (clock.now() < end) tick();
    }

    // Ticks until `pred` holds or `seconds` of clock have passed; returns whether it held.
    bool run_until(const std::function<bool()>& pred, double seconds) {
        double end = clock.now() + seconds;
        while (!pred()) {
            if (clock.now() >= end) return false;
            tick();
        }
        return true;
    }

    // Connects both games, A creates a two-player room with the map's properties, B joins it at
    // random. A is then the master client.
    bool pair(int level = 1, int ranking = 0) {
        if (!started_) return false;
        for (engine::game* g : {&a, &b})
            if (!net(*g).client().connect("127.0.0.1", port(), "0.1")) return false;
        if (!run_until(
                [&] {
                    return net(a).client().connected_and_ready() && net(b).client().connected_and_ready();
                },
                5))
            return false;
        std::map<std::string, int> props{{"level", level}, {"ranking", ranking}};
        net(a).client().create_room("", 2, props, {"level", "ranking"});
        if (!run_until([&] { return net(a).client().in_room(); }, 5)) return false;
        net(b).client().join_random(props);
        return run_until([&] { return net(b).client().in_room() && net(a).client().player_count() == 2; }, 5);
    }

#if __has_include("duel/manager.h")
    // What the matchmaking layer does from the pairing to the duel: the side lot on both clients,
    // the map loaded on both, the countdown's end (`manager.start()`) and, once both are ready, the
    // wind routine. Frames in between let the first-frame steps (sides, knife models) run.
    void load_duel(int level, int lot, int knife_a = 0, int knife_b = 0) {
        for (engine::game* g : {&a, &b}) {
            engine::game::scope s(*g);
            torvane::register_duel_scenes(*g);
            torvane::sidelot::set(*g, lot);
            profile(*g).currentknife = g == &a ? knife_a : knife_b;
            g->load_scene_now(level);
        }
        tick(3);
    }

    void start_duel(int level, int lot, int knife_a = 0, int knife_b = 0) {
        load_duel(level, lot, knife_a, knife_b);
        for (engine::game* g : {&a, &b}) in(*g, [] { torvane::manager::ins()->startmatch(); });
        tick(2);
        for (engine::game* g : {&a, &b}) in(*g, [] { torvane::manager::ins()->startshowwind(); });
        tick(2);
    }

    // The persistent profile of a game (created with the catalogue on first use).
    static torvane::register_& profile(engine::game& g) {
        engine::game::scope s(g);
        if (auto* r = torvane::register_::ins()) return *r;
        return *g.create("register")->add<torvane::register_>();
    }

    static torvane::manager& man(engine::game& g) {
        engine::game::scope s(g);
        return *torvane::manager::ins();
    }
#endif

  private:
    static rooms::config server_config(const std::function<void(rooms::config&)>& change) {
        rooms::config cfg;
        cfg.port = 0;
        cfg.bind = "127.0.0.1";
        cfg.log = [](const char*, const std::string&) {};
        if (change) change(cfg);
        return cfg;
    }
};

}  // namespace duel_test
