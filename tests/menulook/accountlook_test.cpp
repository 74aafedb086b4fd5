// The account panels as drawn by the real renderer (hidden window, Xvfb, Mesa's software renderer;
// skipped where no X server starts): the first-run choice, the social sign-in, the name entry with
// its refusal, and the ranking panel's two lists filled through the backend client from answers of
// a recording backend, the friends' pictures decoded from the social stand-in's own PNGs. Pictures
// land next to the test binary for people to look at.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/playfabmanager.h"
#include "data/register_.h"
#include "menu/menumanager.h"
#include "menu/menuranking.h"
#include "menu/signinpanel.h"
#include "render/renderer.h"
#include "scenes/menuscene.h"
#include "services/recording_social.h"
#include "services/recording_title_backend.h"
#include "titlebackend/picture.h"
#include "ui/controls.h"
#include "ui/ui_system.h"
#include "window/window.h"
#include "picture_window.h"
#include "xvfb_display.h"

// Mesa holds some allocations until the process ends, and a leak check would report them against
// this test.
TEST_WINDOWS_SKIP_LEAK_CHECK()

namespace {

// A captured frame as plain bytes, three per pixel, with rows from the bottom up. The tests ask
// how varied it is and how far it differs from another one.
struct picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // Counts colours at 5 bits a channel, so values 200 to 207 all count as 25. Slight shading
    // then does not inflate the number, and a flat screen stays far below the thresholds.
    size_t colours() const {
        std::map<int, int> n;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            n[(rgb[i] >> 3) << 10 | (rgb[i + 1] >> 3) << 5 | rgb[i + 2] >> 3];
        return n.size();
    }
    // Mean absolute difference per channel inside the rectangle [x0, x1) x [y0, y1) (fractions,
    // y from the bottom).
    double difference(const picture& o, double x0, double x1, double y0, double y1) const {
        double d = 0;
        size_t k = 0;
        for (int y = int(y0 * h); y < int(y1 * h); ++y)
            for (int x = int(x0 * w); x < int(x1 * w); ++x)
                for (int c = 0; c < 3; ++c, ++k) {
                    size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c);
                    d += std::abs(int(rgb[i]) - int(o.rgb[i]));
                }
        return k ? d / double(k) : 0;
    }
};

class drawnaccount : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        std::string err;
        engine::game::scope sc(g);
        win = test_display::open_picture_window(g, 960, 540, err);
        if (!win) GTEST_SKIP() << err;
        // The game takes ownership of both services; the raw pointers kept here are for the tests
        // to inspect and answer requests, and are valid as long as the game holds the services.
        auto b = std::make_unique<services::recording_title_backend>();
        backend = b.get();
        backend->takestatistics = true;
        g.set_service<services::title_backend_api>(std::move(b));
        auto so = std::make_unique<services::recording_social>();
        social = so.get();
        g.set_service<services::social_api>(std::move(so));
        // The scene is loaded after both services are set, so its objects find the recording ones
        // from their first frame.
        torvane::register_menu_scene(g);
        g.load_scene_now(0);
        g.frame();
        social->initialize(0, true);
        g.run_for(1.0, 60);
    }
    // Also runs after a skipped SetUp, when win may be null; reset() accepts that. The window is
    // let go here because the game's scope is still open, which it would not be when the members
    // are destroyed.
    void TearDown() override {
        engine::game::scope sc(g);
        win.reset();
    }
    picture shot(const std::string& file) {
        engine::game::scope s(g);
        // Lets changes made by the test, such as a panel switched on, reach the layout before the
        // capture.
        g.frame();
        picture p;
        p.w = win->gfx().screen_width();
        p.h = win->gfx().screen_height();
        // This first capture is thrown away: drawing once uploads the sprites' textures, and only
        // the next drawing has them all.
        win->gfx().capture();
        p.rgb = win->gfx().capture();
        engine::write_png(std::string(TORVANE_SHOTS_DIR) + "/" + file, p.w, p.h, p.rgb.data());
        return p;
    }
    // Puts the whole text in at once rather than key by key. The field must exist in the scene,
    // since the result of find() is used unchecked.
    void type(const char* field, const std::string& text) {
        auto* f = g.find(field)->get<engine::ui::input_field>();
        f->focus();
        f->set_value(text);
    }

    // Declared before the game, which keeps a pointer to it, and so destroyed after it. With the
    // fixed seed it makes runs repeatable.
    engine::manual_clock clock{100};
    engine::game g{engine::game_config{.seed = 5, .clock = &clock}};
    std::unique_ptr<engine::window> win;
    services::recording_title_backend* backend = nullptr;
    services::recording_social* social = nullptr;
};

TEST_F(drawnaccount, the_first_run_choice_the_sign_in_and_the_name_entry_are_drawn_over_the_menu) {
    engine::game::scope s(g);
    auto* mm = torvane::menumanager::ins();
    ASSERT_TRUE(mm && mm->loginpanel && mm->loginpanel->active_self()) << "a first run asks";
    // The same screen is taken with the panel on and then off, so the difference in the middle
    // comes from the panel's card. The picture without it serves again below as the base for the
    // name entry.
    picture login = shot("account_login.png");
    mm->loginpanel->set_active(false);
    picture bare = shot("account_login_hidden.png");
    mm->loginpanel->set_active(true);
    EXPECT_GT(login.difference(bare, 0.3, 0.7, 0.3, 0.7), 20.0) << "the choice's card is not drawn";
    EXPECT_GT(login.colours(), 60u);

    // The sign-in panel, as the social sign-in asks for it.
    auto* sp = torvane::signinpanel::ins();
    ASSERT_TRUE(sp);
    std::optional<services::social_credentials> answer;
    // Cancelling calls back with an empty optional, which looks the same as an answer that never
    // came; this flag tells the two apart.
    bool answered = false;
    sp->open([&](std::optional<services::social_credentials> c) {
        answer = c;
        answered = true;
    });
    type("signinname", "Rowan");
    type("signinpassword", "correct horse");
    picture signin = shot("account_signin.png");
    EXPECT_GT(signin.difference(login, 0.3, 0.7, 0.25, 0.75), 10.0);
    // Looks at the text element that is drawn, not at the field's value, which still has to hold
    // the real password.
    EXPECT_EQ(g.find("signinpasswordtext")->get<engine::ui::text>()->value.find("horse"), std::string::npos)
        << "a password shows as dots";
    sp->cancel();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer);

    // The name entry on its dark backdrop, after a refusal.
    mm->loginpanel->set_active(false);
    mm->blackbackground->set_active(true);
    mm->enternamemenu->set_active(true);
    type("enternametext", "Rowan the Quick");
    // The refusal message is switched on by hand; no name is sent to the backend here.
    mm->nameerror->set_enabled(true);
    picture name = shot("account_name.png");
    // Compared with the picture without the login panel, as that panel is hidden again by now.
    EXPECT_GT(name.difference(bare, 0.3, 0.7, 0.3, 0.7), 20.0);
    EXPECT_GT(name.colours(), 40u);
}

TEST_F(drawnaccount, the_ranking_panel_shows_the_boards_with_the_friends_pictures) {
    engine::game::scope s(g);
    auto* mm = torvane::menumanager::ins();
    // A social login answered by the recording backend.
    social->token = services::access_token{"token", "7", {"public_profile", "user_friends"}, 0};
    mm->loginpanel->set_active(false);
    torvane::playfabmanager::ins()->loginwithfacebook();
    // The login has only been recorded so far. Nothing moves on until the test answers it, and
    // that answer leads to the leaderboard and friends requests dealt with below.
    ASSERT_EQ(backend->logins.size(), 1u);
    services::login_result r;
    r.playfab_id = "A1B2C3D4E5F6";
    r.session_ticket = "t";
    r.display_name = "Quinn";
    r.player_statistics = std::vector<services::statistic_value>{{"Score", 430}, {"emblem", 3}, {"knife", 6}};
    backend->succeed(backend->logins, 0, r);
    g.frame();

    const char* names[] = {"Rowan",  "Ivy",    "Birch", "Sage",   "Ash",     "Quinn", "Nova",  "Wren",
                           "Hazel",  "Linden", "Rook",  "Fern",   "Moss",    "Reed",  "Flint", "Cedar",
                           "Thorn",  "Alder",  "Bram",  "Yarrow", "Juniper", "Elm",   "Heath", "Briar",
                           "Laurel", "Osier",  "Rowe",  "Tamsin", "Gorse",   "Sorrel"};
    std::vector<services::leaderboard_entry> top;
    for (int i = 0; i < 30; ++i) {
        services::leaderboard_entry e;
        e.display_name = names[i];
        // Scores fall by 67 a place, from 2400 down to 2400 - 29 * 67 = 457, so the list is in
        // ranking order and stays positive.
        e.stat_value = 2400 - i * 67;
        e.position = i;
        // Steps of 7 visit all 18 knives before repeating (0, 7, 14, 3 and so on), so the rows
        // show varied pictures.
        e.profile_statistics = {{"emblem", i % 12}, {"knife", (i * 7) % 18}};
        top.push_back(e);
    }
    // The friends are the first 12 of the same list, and the friend records below use the same
    // names, so entries and pictures can be matched.
    std::vector<services::leaderboard_entry> friends(top.begin(), top.begin() + 12);
    std::vector<services::friend_info> list;
    for (int i = 0; i < 12; ++i)
        list.push_back({"P" + std::to_string(i), std::string(names[i]), std::to_string(100 + i)});
    for (size_t i = 0; i < backend->boards.size(); ++i) {
        const auto& op = backend->boards[i].operation;
        // Answers are chosen by operation name, so the test does not depend on the order in which
        // the boards were asked for.
        if (op == "GetLeaderboard") backend->succeed(backend->boards, i, top);
        if (op == "GetFriendLeaderboard") backend->succeed(backend->boards, i, friends);
        if (op == "GetLeaderboardAroundPlayer" || op == "GetFriendLeaderboardAroundPlayer") {
            services::leaderboard_entry me;
            me.display_name = "Quinn";
            // Positions count from 0 while the panel counts from 1, so 5 here must read as 6 in
            // the player's own ranking.
            me.position = 5;
            backend->succeed(backend->boards, i, std::vector<services::leaderboard_entry>{me});
        }
    }
    ASSERT_EQ(backend->friendslists.size(), 1u);
    // This answer has to come before the picture loop, because the pictures are requested for the
    // friends it names.
    backend->succeed(backend->friendslists, 0, list);
    for (size_t i = 0; i < social->pictures.size(); ++i)
        social->answerpicture(
            i, titlebackend::profile_picture_png("user" + social->pictures[i].user_id, 36, 36));
    for (auto& f : torvane::playfabmanager::ins()->friends) EXPECT_TRUE(f.profileimage) << f.name;

    mm->rankingmenuobject->set_active(true);
    picture global = shot("account_ranking_global.png");
    EXPECT_GT(global.colours(), 200u);
    auto* mr = torvane::menuranking::ins();
    EXPECT_EQ(mr->ranks[0].nametext->value, "Rowan");
    EXPECT_EQ(mr->playerrankingtext->value, "6");
    auto* tab = g.find("friendstab");
    ASSERT_TRUE(tab);
    // Clicks the button directly, so the switch of lists is tested without depending on where the
    // tab lies on screen.
    tab->get<engine::ui::button>()->click();
    picture friendsshot = shot("account_ranking_friends.png");
    EXPECT_GT(friendsshot.colours(), 200u);
    // The right column is empty on the friends' list (12 rows): the two pictures differ there.
    EXPECT_GT(friendsshot.difference(global, 0.55, 0.95, 0.1, 0.6), 5.0);
}

}  // namespace
