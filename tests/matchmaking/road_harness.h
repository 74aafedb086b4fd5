// The road of a match on two real clients: both games run the real menu scene (with the persistent
// connection object) and the duel scenes, against a real room server on loopback, on one manual
// clock (the duel harness). Log lines are collected per game as they are written, and buttons are
// pressed through each game's ui_system at their place on the 1920x1080 screen.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "data/register_.h"
#include "duel_harness.h"
#include "matchmaking/matchui.h"
#include "matchmaking/networkconnection.h"
#include "menu/menumanager.h"
#include "scenes/mapscenes.h"
#include "scenes/menuscene.h"
#include "support/log.h"
#include "ui/ui_system.h"

namespace road_test {

struct profile_setup {
    std::string name;
    int rating = 0;
    int gold = 100;
    int emblem = 0;
    int knife = 0;
};

class road_harness : public duel_test::duel_harness {
  public:
    // `before_menu` runs on each game before its first scene is built (services a test installs);
    // `server` changes the room server's settings before it starts.
    explicit road_harness(const std::function<void(engine::game&)>& before_menu = {},
                          const std::function<void(rooms::config&)>& server = {})
        : duel_harness(11, 22, server) {
        for (engine::game* g : {&a, &b}) {
            engine::game::scope s(*g);
            if (before_menu) before_menu(*g);
            torvane::register_menu_scene(*g);
            torvane::register_duel_scenes(*g);
            g->load_scene_now(0);
            conn(*g).roomport = port();
        }
    }

    static torvane::networkconnection& conn(engine::game& g) {
        engine::game::scope s(g);
        return *torvane::networkconnection::ins();
    }
    static torvane::matchui& match(engine::game& g) { return *conn(g).match; }
    static torvane::menumanager* menu(engine::game& g) {
        engine::game::scope s(g);
        return torvane::menumanager::ins();
    }
    static services::room_client& client(engine::game& g) { return net(g).client(); }

    void setup(engine::game& g, const profile_setup& p) {
        auto& r = profile(g);
        r.name = p.name;
        r.rating = p.rating;
        r.gold = p.gold;
        r.emblem = p.emblem;
        r.currentknife = p.knife;
        for (auto& k : r.knifes) k.knifeowned = k.knifeunlocked = true;
    }

    // Connects both clients and runs until both have reached the master server.
    bool connect_both() {
        for (engine::game* g : {&a, &b}) in(*g, [&] { conn(*g).connect(); });
        return run_until([&] { return conn(a).serviceready() && conn(b).serviceready(); }, 5);
    }

    // ---- log lines, collected as they are written ----
    void tick(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            duel_harness::tick();
            collect(a, lines_a_, seen_a_);
            collect(b, lines_b_, seen_b_);
        }
    }
    void run(double seconds) {
        double end = clock.now() + seconds - 1e-9;
        while (clock.now() < end) tick();
    }
    template <class P>
    bool run_until(P pred, double seconds) {
        double end = clock.now() + seconds;
        while (!pred()) {
            if (clock.now() >= end) return false;
            tick();
        }
        return true;
    }
    const std::vector<std::string>& lines(engine::game& g) {
        collect(g, &g == &a ? lines_a_ : lines_b_, &g == &a ? seen_a_ : seen_b_);
        return &g == &a ? lines_a_ : lines_b_;
    }
    bool logged(engine::game& g, const std::string& line) {
        const auto& l = lines(g);
        return std::find(l.begin(), l.end(), line) != l.end();
    }
    // Index of the first line equal to `line` at or after `from`; -1 when absent.
    int find_line(engine::game& g, const std::string& line, int from = 0) {
        const auto& l = lines(g);
        for (size_t i = static_cast<size_t>(std::max(0, from)); i < l.size(); ++i)
            if (l[i] == line) return static_cast<int>(i);
        return -1;
    }

    // ---- the UI ----
    // Presses and releases the pointer at the centre of the named object's rectangle; false when
    // no such object is active.
    bool press(engine::game& g, const std::string& name) {
        engine::game::scope s(g);
        auto* o = g.find(name);
        if (!o || !o->get<engine::ui::rect_transform>()) return false;
        auto c = o->get<engine::ui::rect_transform>()->screen_corners();
        engine::vec2 mid = (c[0] + c[2]) * 0.5f;
        auto& ui = engine::ui::ui_system::of(g);
        ui.pointer_down(0, mid);
        ui.pointer_up(0, mid);
        return true;
    }
    static bool active(engine::game& g, const std::string& name) {
        auto* o = g.find(name);
        return o && o->active_in_hierarchy();
    }

    // The play path on one client: the play button, then the map button.
    bool play(engine::game& g, int level) {
        return press(g, "playbutton") && press(g, level == 2 ? "map2button" : "map1button");
    }

  private:
    void collect(engine::game& g, std::vector<std::string>& out, int& seen) {
        engine::game::scope s(g);
        auto* l = torvane::log::ins();
        if (!l) return;
        // The panel keeps its last lines as "\n<number>- <text>"; a tick writes far fewer than it
        // keeps, so every new number is still there.
        const std::string& m = l->message();
        size_t pos = 0;
        while ((pos = m.find('\n', pos)) != std::string::npos) {
            size_t dash = m.find("- ", pos);
            size_t next = m.find('\n', pos + 1);
            if (dash == std::string::npos) break;
            int number = std::stoi(m.substr(pos + 1, dash - pos - 1));
            if (number > seen) {
                out.push_back(
                    m.substr(dash + 2, next == std::string::npos ? std::string::npos : next - dash - 2));
                seen = number;
            }
            pos = pos + 1;
        }
    }
    std::vector<std::string> lines_a_, lines_b_;
    int seen_a_ = 0, seen_b_ = 0;
};

}  // namespace road_test
