// The five result screens at the end of real matches between two clients that took the whole road
// (menu, search, versus screen, duel) against a real room server on loopback: what each screen pays,
// counts, saves, records and shows on both clients, the order of its staging, and the OK control.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/helper.h"
#include "data/keys.h"
#include "duel/health.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/timer.h"
#include "duel/uimanager.h"
#include "presentation/disconnectedui.h"
#include "presentation/drawui.h"
#include "presentation/loseui.h"
#include "presentation/menuhealthui.h"
#include "presentation/noconnectionui.h"
#include "presentation/winui.h"
#include "recording/recording.h"
#include "road_harness.h"
#include "scenes/hudlayout.h"
#include "backend/playfabmanager.h"
#include "services/recording_title_backend.h"
#include "support/everyplaymanager.h"
#include "ui/elements.h"

namespace {

using road_test::profile_setup;
using road_test::road_harness;
using torvane::resultui;
using torvane::uimanager;

constexpr int trustednow = 1'700'000'000;  // the trusted clock of both devices

enum class ending { kill, clock, drop };

// What one client must show and keep after its screen has run.
struct expect {
    std::string screen;  // the manager's outcome name
    int rating;          // rating afterwards
    int goldgain;        // gold paid by the screen
    const char* ratingtext;
    const char* goldtext;
    int wincount;     // "wincount" afterwards (it starts at 2 on both)
    int reviewcount;  // "winopenreviewcount" afterwards (starts at 7)
    int chestcount;   // "dailychestlimitcount" afterwards (starts at 1)
    int saves;        // cloud-save requests sent from the outcome on
    bool validrecord;
};

struct row {
    const char* name;
    ending how;
    int level;
    profile_setup a, b;
    bool chestwaits;  // A's combat chest waits for the next day: its wins do not count
    expect ea, eb;
};

const row rows[] = {
    // A kills B on the first map; A is lower rated (+6), B higher (-3), which leaves B at 0.
    {"kill_first_map", ending::kill, 1, {"alice", 2, 40}, {"bob", 3, 40}, false,
     {"won", 8, 5, "+6", "+5", 3, 8, 2, 2, true}, {"lost", 0, 0, "0", "0", 0, 7, 1, 1, true}},
    // On the quarry map, with A higher rated and its chest day still running.
    {"kill_quarry", ending::kill, 2, {"alice", 150, 100}, {"bob", 120, 100}, true,
     {"won", 161, 50, "+11", "+50", 3, 8, 1, 2, true}, {"lost", 115, 0, "-5", "0", 0, 7, 1, 1, true}},
    // The clock runs out with both at full health.
    {"clock_draw", ending::clock, 1, {"alice", 30, 40}, {"bob", 30, 40}, false,
     {"draw", 30, 0, "+0", "+0", 2, 7, 1, 0, false}, {"draw", 30, 0, "+0", "+0", 2, 7, 1, 0, false}},
    // B's connection goes: A has the opponent-left screen (a win), B the no-connection one (a loss).
    {"connection_lost", ending::drop, 1, {"alice", 20, 40}, {"bob", 40, 40}, false,
     {"disconnected", 26, 5, "+6", "+5", 2, 8, 2, 2, false},
     {"noconnection", 37, 0, "-3", "0", 2, 7, 1, 1, false}},
};

[[maybe_unused]] void PrintTo(const row& r, std::ostream* os) {
    *os << r.name;
}

struct results : ::testing::TestWithParam<row> {
    road_harness h;
    engine::game& a = h.a;
    engine::game& b = h.b;
    services::recording_title_backend* backend_a = nullptr;
    services::recording_title_backend* backend_b = nullptr;

    void SetUp() override { ASSERT_TRUE(h.started()); }

    static torvane::manager& man(engine::game& g) {
        engine::game::scope s(g);
        return *torvane::manager::ins();
    }
    static uimanager& ui(engine::game& g) {
        engine::game::scope s(g);
        return *uimanager::ins();
    }
    static resultui* screen(engine::game& g, const std::string& outcome) {
        auto& u = ui(g);
        if (outcome == "won") return u.winscreen;
        if (outcome == "lost") return u.losescreen;
        if (outcome == "draw") return u.drawscreen;
        if (outcome == "disconnected") return u.disconnectedscreen;
        if (outcome == "noconnection") return u.noconnectionscreen;
        return nullptr;
    }
    static services::recording_title_backend* installbackend(engine::game& g) {
        auto owned = std::make_unique<services::recording_title_backend>();
        auto* raw = owned.get();
        raw->takestatistics = true;
        g.set_service<services::title_backend_api>(std::move(owned));
        // The account is loaded, as after a login: saves may go out.
        engine::game::scope s(g);
        if (auto* p = torvane::playfabmanager::ins()) p->loaddata(std::vector<services::statistic_value>{});
        return raw;
    }
    static int stat(const services::recording_title_backend& bk, const std::string& name) {
        for (auto& s : bk.requests.back().statistics)
            if (s.name == name) return s.value;
        return -1;
    }

    // Both clients from the menu into a running duel on `level`.
    void duel(const row& r) {
        h.setup(a, r.a);
        h.setup(b, r.b);
        backend_a = installbackend(a);
        backend_b = installbackend(b);
        for (engine::game* g : {&a, &b}) {
            auto& s = g->store();
            s.set_int("stamptime", trustednow);
            s.set_int("recording", 1);
            s.set_int("wincount", 2);
            s.set_int("winopenreviewcount", 7);
            s.set_int("dailychestlimitcount", 1);
        }
        if (r.chestwaits) a.store().set_int("chestdaytimer", trustednow - 25200 + 3600);
        ASSERT_TRUE(h.connect_both());
        ASSERT_TRUE(h.play(a, r.level));
        ASSERT_TRUE(h.run_until([&] { return road_harness::client(a).in_room(); }, 3));
        h.run(0.5);
        ASSERT_TRUE(h.play(b, r.level));
        auto started = [&](engine::game& g) {
            return g.scene_index() == r.level && h.logged(g, "Photon; Game started");
        };
        ASSERT_TRUE(h.run_until([&] { return started(a) && started(b); }, 10));
        h.run(0.5);
    }

    void end(const row& r) {
        switch (r.how) {
            case ending::kill:
                for (int i = 0; i < 3; ++i) {
                    h.in(a, [&] { man(a).otherplayer()->obj().get<torvane::health>()->damage(-1, 0); });
                    h.tick(2);
                }
                break;
            case ending::clock:
                // Three seconds left on both clocks.
                for (engine::game* g : {&a, &b})
                    h.in(*g, [&] { ui(*g).timer->time = torvane::timer::sharedclock() + 3; });
                break;
            case ending::drop:
                road_harness::client(b).disconnect();
                break;
        }
    }
};

// The staging order on one screen: a row shows only once the row before it is fully shown.
struct stagingwatch {
    bool ratingbeforegold = true, goldbeforeok = true, okpressablebeforeend = false;
    void look(const resultui& s) {
        if (s.gold->alpha > 0 && s.rating->alpha < 1) ratingbeforegold = false;
        if (s.ok->alpha > 0 && s.gold->alpha < 1) goldbeforeok = false;
        if (!s.finished && s.ok->interactable) okpressablebeforeend = true;
    }
};

TEST_P(results, each_client_shows_its_outcome_and_pays_it_by_the_rules) {
    const row& r = GetParam();
    duel(r);
    if (HasFatalFailure()) return;

    auto& pa = road_harness::profile(a);
    auto& pb = road_harness::profile(b);
    const int golda = pa.gold, goldb = pb.gold;
    const size_t savesa = backend_a->requests.size(), savesb = backend_b->requests.size();

    end(r);
    ASSERT_TRUE(h.run_until([&] { return !man(a).outcome().empty() && !man(b).outcome().empty(); }, 5));
    EXPECT_EQ(man(a).outcome(), r.ea.screen);
    EXPECT_EQ(man(b).outcome(), r.eb.screen);
    resultui* sa = screen(a, r.ea.screen);
    resultui* sb = screen(b, r.eb.screen);
    ASSERT_TRUE(sa && sb);

    stagingwatch wa, wb;
    ASSERT_TRUE(h.run_until(
        [&] {
            wa.look(*sa);
            wb.look(*sb);
            return sa->finished && sb->finished;
        },
        12));
    h.run(0.2);  // the last save goes out on the next physics step

    struct side {
        engine::game& g;
        torvane::register_& p;
        const expect& e;
        resultui* s;
        int goldbefore;
        size_t savesbefore;
        services::recording_title_backend* bk;
        stagingwatch& w;
    };
    for (side c : {side{a, pa, r.ea, sa, golda, savesa, backend_a, wa},
                   side{b, pb, r.eb, sb, goldb, savesb, backend_b, wb}}) {
        SCOPED_TRACE(c.e.screen);
        auto& st = c.g.store();
        EXPECT_EQ(c.p.rating, c.e.rating);
        EXPECT_EQ(c.p.gold - c.goldbefore, c.e.goldgain);
        EXPECT_EQ(c.s->ratingtext->value, c.e.ratingtext);
        EXPECT_EQ(c.s->goldtext->value, c.e.goldtext);
        EXPECT_EQ(st.get_int("wincount"), c.e.wincount);
        EXPECT_EQ(st.get_int("winopenreviewcount"), c.e.reviewcount);
        EXPECT_EQ(st.get_int("dailychestlimitcount"), c.e.chestcount);
        EXPECT_EQ(st.get_int("gamecontinues"), 0);
        // The cloud save carries the new values.
        EXPECT_EQ(c.bk->requests.size() - c.savesbefore, static_cast<size_t>(c.e.saves));
        if (c.e.saves > 0) {
            EXPECT_EQ(st.get_int("rating"), c.e.rating);  // the store's mirror
            EXPECT_EQ(stat(*c.bk, "Score"), c.e.rating);
            EXPECT_EQ(stat(*c.bk, "gold"), c.p.gold);
        }
        // The recording ends with the match; only a win or a loss is kept for sharing.
        {
            engine::game::scope s(c.g);
            auto* rec = torvane::everyplaymanager::ins();
            ASSERT_NE(rec, nullptr);
            EXPECT_FALSE(rec->recording);
            EXPECT_EQ(rec->validrecord, c.e.validrecord);
            auto& calls = dynamic_cast<engine::headless_recording&>(engine::recording_service::of(c.g)).calls;
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), "stop");
        }
        // The card: both duellists as the match left them, the tier of the new rating, the OK.
        auto* mh = c.s->subpanel->obj().get_in_children<torvane::menuhealthui>();
        ASSERT_NE(mh, nullptr);
        EXPECT_EQ(mh->playername->value, c.p.name);
        EXPECT_EQ(mh->opponentname->value, c.p.opponentname);
        int shownown = 0, shownother = 0;
        for (auto* p : mh->playerhealthcircles) shownown += p->obj().active_self();
        for (auto* p : mh->enemyhealthcircles) shownother += p->obj().active_self();
        bool killed = r.how == ending::kill;
        EXPECT_EQ(shownown, killed && c.e.screen == "lost" ? 0 : 3);
        EXPECT_EQ(shownother, killed && c.e.screen == "won" ? 0 : 3);
        EXPECT_EQ(c.s->ratingimage->sprite, h.in(c.g, [&] { return torvane::helper::getratingsprite(c.e.rating); }));
        EXPECT_TRUE(c.s->sign->obj().active_self());
        EXPECT_FLOAT_EQ(c.s->sign->anchored_position.x, 0);
        EXPECT_FLOAT_EQ(c.s->subpanel->alpha, 1);
        EXPECT_EQ(c.s->ok->obj().local_scale(), engine::vec3(1));
        EXPECT_TRUE(c.s->ok->interactable);
        EXPECT_TRUE(c.w.ratingbeforegold);
        EXPECT_TRUE(c.w.goldbeforeok);
        EXPECT_FALSE(c.w.okpressablebeforeend);
        EXPECT_EQ(c.s->opened, 1);
        // The room is left; the client is back on the master server (or reconnecting to it).
        EXPECT_FALSE(road_harness::client(c.g).in_room());
    }
    // No other screen of the family opened anywhere.
    for (engine::game* g : {&a, &b}) {
        auto& u = ui(*g);
        int opened = u.winscreen->opened + u.losescreen->opened + u.drawscreen->opened +
                     u.disconnectedscreen->opened + u.noconnectionscreen->opened;
        EXPECT_EQ(opened, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(outcomes, results, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

// The OK control takes no press while it pops in; at the end it loads the menu, which finds the
// match ended normally.
TEST_F(results, ok_loads_the_menu_only_once_the_screen_has_run) {
    const row& r = rows[0];
    duel(r);
    if (HasFatalFailure()) return;
    end(r);
    resultui* s = nullptr;
    ASSERT_TRUE(h.run_until([&] { return (s = screen(a, man(a).outcome())) && s->ok->alpha > 0; }, 12));
    // Half way through its pop: shown, but not live yet.
    EXPECT_FALSE(s->finished);
    ASSERT_TRUE(h.press(a, torvane::hudnames::ok));
    h.tick(3);
    EXPECT_EQ(a.scene_index(), 1);

    ASSERT_TRUE(h.run_until([&] { return s->finished; }, 2));
    const int rating = road_harness::profile(a).rating;
    ASSERT_TRUE(h.press(a, torvane::hudnames::ok));
    ASSERT_TRUE(h.run_until([&] { return a.scene_index() == 0; }, 1));
    h.run(0.5);
    EXPECT_EQ(road_harness::profile(a).rating, rating);
    EXPECT_EQ(a.store().get_int("gamecontinues"), 0);
    EXPECT_TRUE(road_harness::active(a, "playbutton"));
}

}  // namespace
