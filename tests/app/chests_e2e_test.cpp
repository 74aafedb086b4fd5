// The free chest end to end against the services torvane-server runs (title backend with its time
// endpoint, room service) on loopback: a fresh client's clock comes from the endpoint, its first
// chest is ready 210 s later, a press and a watched advert open it, and the gold is the account's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_harness.h"
#include "backend/playfabmanager.h"
#include "data/keys.h"
#include "data/register_.h"
#include "matchmaking/networkconnection.h"
#include "menu/chestmanager.h"
#include "menu/gametimer.h"
#include "menu/menumanager.h"
#include "services/backend/settings.h"
#include "support/log.h"
#include "titlebackend/server.h"
#include "ui/elements.h"
#include "ui/ui_system.h"
#include "free_port.h"

namespace {

using app_test::app_harness;

int statistic(app_harness& h, const std::string& playfabid, const std::string& name) {
    for (auto& l : h.services->backend().store().list_players(100))
        if (l.who.playfab_id == playfabid)
            for (auto& st : l.statistics)
                if (st.name == name) return st.value;
    return -1;
}

TEST(chests_end_to_end,
     a_fresh_player_collects_the_free_chest_after_its_cooldown_and_the_account_holds_the_gold) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    engine::game& g = h.client("player", 21);
    // A device past its first sign-in choice and the lessons, on this version: the login runs by
    // itself and no news panel covers the menu.
    g.store().set_int("loggedinfirsttime", 1);
    g.store().set_int("tutorialopened", 1);
    g.store().set_string("version", g.device().version);
    auto in = [&](auto f) { return h.in(g, f); };
    ASSERT_TRUE(h.run_until(
        [&] {
            return in([] {
                auto* c = torvane::networkconnection::ins();
                auto* t = torvane::gametimer::ins();
                return c && c->serviceready() && t && t->timeknown();
            });
        },
        30, 2));
    const std::string playfabid = in([] { return torvane::playfabmanager::ins()->accountid(); });
    const int stamp = g.store().get_int("stamptime");
    // The endpoint's time, near this machine's.
    EXPECT_NEAR(stamp, static_cast<double>(time(nullptr)), 60);
    EXPECT_EQ(g.store().get_int("curtime"), stamp + 210);

    auto* chests = in([] { return torvane::menumanager::ins()->chestmanager; });
    h.run(200);
    EXPECT_FALSE(chests->freecollectbutton->active_in_hierarchy()) << "ready before its time";
    ASSERT_TRUE(h.run_until([&] { return chests->freecollectbutton->active_in_hierarchy(); }, 20));

    // A press on the collect button, the stand-in's video to its end, the opening.
    auto c = chests->freecollectbutton->get<engine::ui::rect_transform>()->screen_corners();
    const engine::vec2 at = (c[0] + c[2]) * 0.5f;
    auto& u = engine::ui::ui_system::of(g);
    u.pointer_down(0, at);
    u.pointer_up(0, at);
    ASSERT_TRUE(h.run_until([&] { return chests->freeopening(); }, 15));
    const int gold = in([] { return torvane::register_::ins()->gold; });
    EXPECT_GE(gold, torvane::chestmanager::freemin);
    EXPECT_LE(gold, torvane::chestmanager::freemax);
    // The save went out at the opening's first step.
    ASSERT_TRUE(h.run_until([&] { return statistic(h, playfabid, "gold") == gold; }, 10, 2));
    EXPECT_EQ(statistic(h, playfabid, "curtime"), g.store().get_int("curtime"));
    EXPECT_GT(g.store().get_int("curtime"), stamp + 210 + 3590);
}

// The torvane-server program on loopback ports of its own, killed at the end.
struct serverprogram {
    app_test::temp_dir dir;
    int http = testing_support::free_port(SOCK_STREAM), rooms = testing_support::free_port(SOCK_DGRAM);
    pid_t pid = -1;
    serverprogram() {
        std::vector<std::string> args{TORVANE_SERVER_PROGRAM, "--http-port",         std::to_string(http),
                                      "--rooms-port",         std::to_string(rooms), "--data-dir",
                                      dir.sub("server")};
        pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stderr)) _exit(126);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~serverprogram() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool up() {
        httplib::Client c("127.0.0.1", http);
        for (int i = 0; i < 1000; ++i) {
            if (c.Get("/zolgettime/gettime.php")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST(chests_end_to_end, against_the_server_program_the_collected_chest_is_in_the_players_statistics) {
    serverprogram server;
    ASSERT_TRUE(server.up()) << "torvane-server did not start";
    engine::manual_clock clock{50};
    engine::game_config gc;
    gc.data_dir = server.dir.sub("client");
    gc.seed = 5;
    gc.clock = &clock;
    std::filesystem::create_directories(gc.data_dir);
    engine::game g(gc);
    // As `torvane --server 127.0.0.1` sets itself up.
    services::settings settings;
    settings.point_at("127.0.0.1:" + std::to_string(server.http));
    settings.advert_ready_after = 0.5;
    settings.advert_length = 2;
    g.set_service(std::make_unique<services::settings>(settings));
    app::client_config login;
    login.backend_base = settings.backend_base;
    login.social_base = settings.social_base;
    login.room_host = "127.0.0.1";
    login.room_port = server.rooms;
    // A device past its first sign-in choice, the lessons and the news: the login runs by itself.
    g.store().set_int("loggedinfirsttime", 1);
    g.store().set_int("tutorialopened", 1);
    g.store().set_string("version", g.device().version);
    app::start_client(g, login);
    auto in = [&](auto f) {
        engine::game::scope s(g);
        return f();
    };
    // Frames of 1/20 s; real time passes only while the client waits for the server.
    auto run_until = [&](const std::function<bool()>& done, double seconds, int ms) {
        for (double end = clock.now() + seconds; clock.now() < end;) {
            if (in(done)) return true;
            clock.advance(0.05);
            g.frame();
            if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        return in(done);
    };
    ASSERT_TRUE(run_until(
        [] {
            auto* c = torvane::networkconnection::ins();
            auto* t = torvane::gametimer::ins();
            return c && c->serviceready() && t && t->timeknown();
        },
        60, 5));
    auto* chests = in([] { return torvane::menumanager::ins()->chestmanager; });
    ASSERT_TRUE(run_until([&] { return chests->freecollectbutton->active_in_hierarchy(); }, 230, 0));
    // The fast-forward outruns the room service's real-time answers, so the room link may have
    // timed out on the game clock and its connecting cover may hide the button: let it come back
    // at a pace the service keeps up with before pressing.
    ASSERT_TRUE(run_until(
        [&] {
            auto* c = torvane::networkconnection::ins();
            return c && c->serviceready() && chests->freecollectbutton->active_in_hierarchy();
        },
        30, 5));
    auto c = chests->freecollectbutton->get<engine::ui::rect_transform>()->screen_corners();
    const engine::vec2 at = (c[0] + c[2]) * 0.5f;
    auto& u = engine::ui::ui_system::of(g);
    u.pointer_down(0, at);
    u.pointer_up(0, at);
    ASSERT_TRUE(run_until([&] { return chests->freeopening(); }, 10, 2))
        << in([] { return torvane::log::ins()->message(); });
    const int gold = in([] { return torvane::register_::ins()->gold; });
    EXPECT_GE(gold, torvane::chestmanager::freemin);
    // What the server holds, asked of the program itself.
    const std::string id = in([] { return torvane::playfabmanager::ins()->accountid(); });
    bool saved = false;
    for (int i = 0; i < 100 && !saved; ++i) {
        clock.advance(0.05);
        g.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        saved = in([] {
            return torvane::log::ins()->message().find("Playfab; Save user data success") !=
                   std::string::npos;
        });
    }
    ASSERT_TRUE(saved);
    std::string out;
    {
        const std::string cmd =
            std::string(TORVANE_SERVER_PROGRAM) + " players --data-dir " + server.dir.sub("server");
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    EXPECT_NE(out.find(id), std::string::npos) << out;
    const std::string want = "gold=" + std::to_string(gold);
    const size_t at_gold = out.find(want);
    ASSERT_NE(at_gold, std::string::npos) << out;
    EXPECT_TRUE(out[at_gold + want.size()] == ',' || out[at_gold + want.size()] == '\n') << out;
}

}  // namespace
