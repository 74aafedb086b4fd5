// The menu scene as the program builds it, in a headless game on a manual clock, with a time
// endpoint answering from the test over loopback HTTP (its time, status and body set by the test),
// a recording title backend for the saves, and the advert stand-in configured per test.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/keys.h"
#include "data/register_.h"
#include "engine/game.h"
#include "menu/adsmanager.h"
#include "menu/chestmanager.h"
#include "menu/gametimer.h"
#include "menu/menumanager.h"
#include "menu/pushnotification.h"
#include "scenes/menuscene.h"
#include "backend/playfabmanager.h"
#include "services/backend/settings.h"
#include "services/recording_title_backend.h"
#include "support/log.h"
#include "ui/controls.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace torvane::testing {

// GET /zolgettime/gettime.php on 127.0.0.1, answering `body` with `status`.
class timeendpoint {
  public:
    timeendpoint() {
        http_.Get("/zolgettime/gettime.php", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex_);
            released_.wait(lock, [this] { return !held_; });
            ++hits_;
            res.status = status_;
            res.set_content(body_, "text/plain");
        });
        port_ = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
        while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~timeendpoint() {
        release();
        http_.stop();
        thread_.join();
    }
    void answer(int status, std::string body) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    void time(long t) { answer(200, std::to_string(t)); }
    // Requests wait unanswered from hold() until release(), so a test sees the state before an
    // answer however fast the loopback is.
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    int hits() {
        std::lock_guard<std::mutex> lock(mutex_);
        return hits_;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server http_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int status_ = 200, hits_ = 0;
    std::string body_ = "1800000000";
};

struct menuworld {
    static constexpr long T = 1800000000;  // the endpoint's time unless a test sets another

    timeendpoint endpoint;
    engine::manual_clock clock{100};
    std::unique_ptr<engine::game> g;
    std::unique_ptr<engine::game::scope> sc;
    services::recording_title_backend* backend = nullptr;

    // `adverts` is the stand-in's behaviour; the time endpoint answers T until told otherwise.
    explicit menuworld(const std::string& adverts = "watch", double ready_after = 0.5, double length = 2) {
        endpoint.time(T);
        engine::game_config cfg;
        cfg.clock = &clock;
        cfg.seed = 11;
        g = std::make_unique<engine::game>(cfg);
        sc = std::make_unique<engine::game::scope>(*g);
        auto st = std::make_unique<services::settings>();
        st->time_base = endpoint.base();
        st->advert_behaviour = adverts;
        st->advert_ready_after = ready_after;
        st->advert_length = length;
        g->set_service(std::move(st));
        auto rb = std::make_unique<services::recording_title_backend>();
        backend = rb.get();
        backend->takestatistics = true;  // a backend that takes every save, so each one leaves
        g->set_service<services::title_backend_api>(std::move(rb));
        register_menu_scene(*g);
        for (int i = 1; i <= 3; ++i) g->register_scene(i, [](engine::game&) {});
    }
    ~menuworld() {
        endpoint.release();
        sc.reset();
        g.reset();
    }
    menuworld(const menuworld&) = delete;
    menuworld& operator=(const menuworld&) = delete;

    // The menu, with its cover for a missing room service taken away (no room service runs here).
    void load() {
        g->load_scene_now(0);
        // As after a login of a new account: saves may go out.
        playfabmanager::ins()->loaddata(std::vector<services::statistic_value>{});
        g->frame();
        uncover();
    }
    void uncover() {
        if (auto* m = menumanager::ins(); m && m->connectingscreen) m->connectingscreen->set_active(false);
    }
    engine::store& store() { return g->store(); }
    gametimer& timer() { return *gametimer::ins(); }
    chestmanager& chests() { return *menumanager::ins()->chestmanager; }
    register_& profile() { return *register_::ins(); }

    // Frames without moving the clock until the time request has its answer (real time passes).
    void settle() {
        for (int i = 0; i < 2000 && timer().waitingforanswer(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            g->frame();
            collect();
        }
        ASSERT_FALSE(timer().waitingforanswer()) << "the time endpoint did not answer";
        g->frame();
    }
    // `seconds` of the manual clock in frames of 1/20 s (waits for time answers on the way).
    void run(double seconds, double step = 0.05) {
        const double end = clock.now() + seconds - 1e-9;
        while (clock.now() < end) {
            clock.advance(std::min(step, end - clock.now() + 1e-9));
            g->frame();
            uncover();
            collect();
            if (timer().waitingforanswer()) settle();
        }
    }
    // A tap on the middle of a UI object, as a finger would.
    void tap(engine::object* o) {
        ASSERT_NE(o, nullptr);
        ASSERT_TRUE(o->active_in_hierarchy()) << o->name() << " is not shown";
        auto c = o->get<engine::ui::rect_transform>()->screen_corners();
        const engine::vec2 at = (c[0] + c[2]) * 0.5f;
        auto& u = engine::ui::ui_system::of(*g);
        u.pointer_down(0, at);
        u.pointer_up(0, at);
        g->frame();
    }
    bool shown(const engine::object* o) const { return o && o->active_in_hierarchy(); }
    bool shown(const engine::ui::text* t) const { return t && t->obj().active_in_hierarchy(); }
    // Every line the log panel has shown (it keeps only its last ones).
    std::vector<std::string> history;
    int seen = 0;
    void collect() {
        auto* l = log::ins();
        if (!l) return;
        const std::string& m = l->message();
        for (size_t p = m.find('\n'); p != std::string::npos; p = m.find('\n', p + 1)) {
            const size_t dash = m.find("- ", p);
            if (dash == std::string::npos) break;
            const int number = std::atoi(m.c_str() + p + 1);
            if (number <= seen) continue;
            const size_t next = m.find('\n', p + 1);
            history.push_back(
                m.substr(dash + 2, next == std::string::npos ? std::string::npos : next - dash - 2));
            seen = number;
        }
    }
    bool logged(const std::string& line) { return lines(line) > 0; }
    int lines(const std::string& line) {
        collect();
        int n = 0;
        for (auto& h : history) n += h == line;
        return n;
    }
    // The value of a statistic in the last save sent.
    int saved(const std::string& name) const {
        if (backend->requests.empty()) return -1;
        for (auto& s : backend->requests.back().statistics)
            if (s.name == name) return s.value;
        return -1;
    }
    // Starts the menu with the clock known and the free chest ready.
    void readyfreechest() {
        load();
        settle();
        keys::curtime.set(store(), keys::stamptime.get(store()));
        run(1.1);
    }
};

struct menufixture : ::testing::Test, menuworld {};

}  // namespace torvane::testing
