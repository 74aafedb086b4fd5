// The backend client's rules on the real menu scene with a recording backend and a recording social
// client: which login a run chooses and what its failures lead to, the checks on loaded and
// received statistics, the title data on focus, the name's retries, and the friends' pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "backend/playfabmanager.h"
#include "data/register_.h"
#include "menu/menumanager.h"
#include "menu/menuranking.h"
#include "scenes/menuscene.h"
#include "services/backend/picture.h"
#include "services/recording_social.h"
#include "services/recording_title_backend.h"
#include "support/log.h"
#include "titlebackend/picture.h"

namespace {

using torvane::playfabmanager;
using torvane::register_;

// Drives the menu's account code by answering its requests by hand. start builds a fresh game with
// two recording services, loads the menu scene and runs a frame. A test then answers recorded
// calls by index through succeed, failwith, initialize, signin or answerpicture, and checks the
// requests, profile, store and widgets that result. The services and stored keys are in place
// before the scene loads, so its objects find them from the first frame. Retries wait on the
// manual clock, which moves only in run.
struct account : ::testing::Test {
    engine::manual_clock clock{100};
    std::unique_ptr<engine::game> g;
    std::unique_ptr<engine::game::scope> sc;
    services::recording_title_backend* backend = nullptr;
    services::recording_social* social = nullptr;

    // A menu scene on a device that has (or has not) logged in before.
    void start(bool returning, bool token = false) {
        // The scope goes before the game it refers to. Tests may call start repeatedly; the clock
        // is kept and runs on from one game to the next.
        sc.reset();
        g.reset();
        g = std::make_unique<engine::game>(engine::game_config{.seed = 9, .clock = &clock});
        sc = std::make_unique<engine::game::scope>(*g);
        auto b = std::make_unique<services::recording_title_backend>();
        // The raw pointer is taken before ownership moves to the game. It goes stale when the next
        // start destroys that game, so tests must not keep copies of it.
        backend = b.get();
        g->set_service<services::title_backend_api>(std::move(b));
        auto s = std::make_unique<services::recording_social>();
        social = s.get();
        // The token is set before the scene loads, like a sign-in kept from an earlier run.
        if (token) social->token = services::access_token{"kept", "1", {"public_profile", "user_friends"}, 0};
        g->set_service<services::social_api>(std::move(s));
        // These keys make the run a later one: logged in before, on the device's present version,
        // with the tutorial already opened.
        if (returning) {
            g->store().set_int("loggedinfirsttime", 1);
            g->store().set_string("version", g->device().version);
            g->store().set_int("tutorialopened", 1);
        }
        torvane::register_menu_scene(*g);
        g->load_scene_now(0);
        g->frame();
    }
    ~account() override {
        sc.reset();
        g.reset();
    }
    void run(double seconds) {
        // lround gives whole frames: run(0.1) is 6 frames and run(2.9) is 174.
        for (long n = std::lround(seconds * 60); n > 0; --n) {
            clock.advance(1.0 / 60);
            g->frame();
        }
    }
    playfabmanager& pfm() { return *playfabmanager::ins(); }
    register_& profile() { return *register_::ins(); }
    bool logged(const std::string& line) const {
        return torvane::log::ins()->message().find(line) != std::string::npos;
    }
    services::login_result result(const std::string& id, std::optional<std::string> name,
                                  std::vector<services::statistic_value> stats = {}) {
        services::login_result r;
        r.playfab_id = id;
        r.session_ticket = "ticket";
        r.display_name = std::move(name);
        r.player_statistics = std::move(stats);
        return r;
    }
    size_t boardsof(const std::string& op) const { return backend->boardsof(op).size(); }
};

TEST_F(account, a_failed_social_start_up_on_a_later_run_still_logs_in_with_the_device) {
    start(true);
    // Answers the first recorded start-up as failed. The device login must follow from this answer
    // alone, since no time passes before the check.
    social->initialize(0, false);
    EXPECT_TRUE(logged("Facebook; Failed to initialize"));
    ASSERT_EQ(backend->logins.size(), 1u);
    EXPECT_EQ(backend->logins[0].operation, "LoginWithCustomID");
    // The social button tries the start-up again.
    pfm().authorizefacebook();
    // Without a working start-up the button cannot go straight to a sign-in, so a second start-up
    // request is expected.
    EXPECT_EQ(social->inits.size(), 2u);
}

TEST_F(account, a_refused_kept_token_asks_for_a_sign_in_and_a_cancelled_one_falls_back_to_the_device) {
    start(true, true);
    social->initialize(0, true);
    EXPECT_EQ(social->activations, 1);
    ASSERT_EQ(backend->logins.size(), 1u);
    EXPECT_EQ(backend->logins[0].operation, "LoginWithFacebook");
    EXPECT_EQ(backend->logins[0].text, "kept");
    // The token is cleared before the failure is delivered, so code reacting to the failure no
    // longer finds one to log in with.
    social->token.reset();  // the network no longer honours it
    backend->failwith(backend->logins, 0, {"InvalidFacebookToken", 400, "", 0});
    ASSERT_EQ(social->signins.size(), 1u) << "authorisation, not the timed retry";
    EXPECT_EQ(social->askedpermissions, (std::vector<std::string>{"public_profile", "user_friends"}));
    // Ten seconds is well past the 3 s of the first timed retry, so a retry running beside the
    // sign-in would show up as a second login.
    run(10);
    EXPECT_EQ(backend->logins.size(), 1u);
    // The sign-in is answered with no token and marked as cancelled.
    social->signin(0, std::nullopt, true);
    ASSERT_EQ(backend->logins.size(), 2u) << "the game stays playable";
    EXPECT_EQ(backend->logins[1].operation, "LoginWithCustomID");
}

TEST_F(account, other_login_failures_are_retried_at_a_growing_pace) {
    start(true);
    social->initialize(0, true);
    std::vector<double> at;
    double t = 0;
    for (int tries = 0; tries < 5; ++tries) {
        ASSERT_EQ(backend->logins.size(), size_t(tries + 1));
        backend->failwith(backend->logins, backend->logins.size() - 1, {"ServiceUnavailable", 503, "", 0});
        double waited = 0;
        // Polls in steps of 0.1 s until the next login appears. The 200 s cap ends the loop if no
        // retry comes, and the checks then fail instead of hanging.
        while (backend->logins.size() == size_t(tries + 1) && waited < 200) {
            run(0.1);
            waited += 0.1;
        }
        t += waited;
        at.push_back(waited);
    }
    // 3 s at first, then doubling.
    EXPECT_NEAR(at[0], 3, 0.2);
    // The tolerance of 0.2 s leaves room for the 0.1 s polling step.
    EXPECT_NEAR(at[1], 6, 0.2);
    EXPECT_NEAR(at[2], 12, 0.2);
    EXPECT_NEAR(at[3], 24, 0.2);
    EXPECT_NEAR(at[4], 48, 0.2);
}

TEST_F(account, a_second_success_for_the_loaded_account_reloads_nothing) {
    start(true);
    social->initialize(0, true);
    backend->succeed(backend->logins, 0, result("ABCDEF123", std::string("Rowan"), {{"Score", 40}}));
    EXPECT_EQ(profile().rating, 40);
    // Counted after the first login has made its requests, so equal counts later mean that the
    // second success asked for neither title data nor leaderboards.
    const size_t titles = backend->titledata.size(), boards = backend->boards.size();
    // 45 differs from the 40 that the backend sends again, so loading the save a second time would
    // be visible.
    profile().rating = 45;  // played on meanwhile
    pfm().loginwithdeviceid();
    backend->succeed(backend->logins, 1, result("ABCDEF123", std::string("Rowan"), {{"Score", 40}}));
    EXPECT_EQ(profile().rating, 45) << "the save is not loaded over the running profile";
    EXPECT_EQ(backend->titledata.size(), titles);
    EXPECT_EQ(backend->boards.size(), boards);
}

TEST_F(account, loaded_statistics_are_checked_before_the_profile_takes_them) {
    // A score out of range is clamped: -9 gives 0 and 2000000 gives maxrating. An emblem or knife
    // out of range is dropped instead and leaves 0, as 4000 and 18 show. Names are case-sensitive,
    // so "score" changes nothing.
    const struct {
        services::statistic_value stat;
        int rating, emblem, knife, quarry;
    } rows[] = {
        {{"Score", 250}, 250, 0, 0, 0},
        {{"Score", -9}, 0, 0, 0, 0},
        {{"Score", 2000000}, register_::maxrating, 0, 0, 0},
        {{"score", 77}, 0, 0, 0, 0},
        {{"emblem", 4}, 0, 4, 0, 0},
        {{"emblem", 4000}, 0, 0, 0, 0},
        {{"emblem", -2}, 0, 0, 0, 0},
        {{"knife", 7}, 0, 0, 7, 0},
        {{"knife", 18}, 0, 0, 0, 0},
        {{"quarryopened", 1}, 0, 0, 0, 1},
        {{"quarryopened", 5}, 0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stat.name + " " + std::to_string(r.stat.value));
        // Every row gets a new game, so a value accepted in one row cannot pass for the result of
        // the next.
        start(true);
        social->initialize(0, true);
        backend->succeed(backend->logins, 0, result("ABCDEF123", std::string("Rowan"), {r.stat}));
        EXPECT_EQ(profile().rating, r.rating);
        EXPECT_EQ(profile().emblem, r.emblem);
        EXPECT_EQ(profile().currentknife, r.knife);
        EXPECT_EQ(g->store().get_int("quarryopened"), r.quarry);
        // A rejected statistic must not hold up the login: the account counts as loaded in every
        // row.
        EXPECT_TRUE(pfm().accountloaded());
    }
}

TEST_F(account, regained_focus_reads_the_title_data_again_and_a_newer_version_shows_the_sign) {
    start(true);
    // Set before the title data is answered, because that answer is compared with it: 1.2 keeps
    // the sign hidden, and 1.3 shows it.
    g->device().version = "1.2";
    social->initialize(0, true);
    backend->succeed(backend->logins, 0, result("ABCDEF123", std::string("Rowan")));
    ASSERT_EQ(backend->titledata.size(), 1u);
    backend->succeed(backend->titledata, 0, std::map<std::string, std::string>{{"version", "1.2"}});
    auto* sign = torvane::menumanager::ins()->updatesign;
    ASSERT_TRUE(sign);
    EXPECT_FALSE(sign->active_self());
    g->set_focus(false);
    run(0.1);
    EXPECT_EQ(backend->titledata.size(), 1u) << "a loss of focus reads nothing";
    // The read follows the return of focus, not its loss, which is why the count is checked after
    // both changes.
    g->set_focus(true);
    run(0.1);
    ASSERT_EQ(backend->titledata.size(), 2u);
    backend->succeed(backend->titledata, 1, std::map<std::string, std::string>{{"version", "1.3"}});
    EXPECT_TRUE(logged("Playfab; Version  : 1.3"));
    EXPECT_TRUE(sign->active_self());
}

TEST_F(account, a_name_lost_on_the_way_goes_again_and_only_a_refusal_shows_the_error) {
    start(true, true);
    social->initialize(0, true);
    // The login succeeds but brings no display name, and this is what opens the name menu for a
    // social player.
    backend->succeed(backend->logins, 0, result("ABCDEF123", std::nullopt));
    auto* mm = torvane::menumanager::ins();
    ASSERT_TRUE(mm->enternamemenu->active_self()) << "a social player without a name is asked";
    mm->enternametext->set_value("Wren");
    mm->setname();
    ASSERT_EQ(backend->names.size(), 1u);
    // A connection error is no verdict on the name, so no error is shown and the same text is sent
    // again after 3 s. The profile's name stays empty until the backend accepts one.
    backend->failwith(backend->names, 0, {"ConnectionError", 0, "", 0});
    EXPECT_FALSE(mm->nameerror->enabled());
    EXPECT_EQ(profile().name, "");
    // 2.9 s is just short of the retry, and the next 0.2 s carries the clock past 3 s.
    run(2.9);
    EXPECT_EQ(backend->names.size(), 1u);
    run(0.2);
    ASSERT_EQ(backend->names.size(), 2u);
    EXPECT_EQ(backend->names[1].text, "Wren");
    backend->failwith(backend->names, 1, {"NameNotAvailable", 400, "", 0});
    EXPECT_TRUE(mm->nameerror->enabled());
    // The button has to be back after a refusal, so that the player can enter another name.
    EXPECT_TRUE(mm->nameokbutton->active_self());
    EXPECT_EQ(profile().name, "");
    run(10);
    EXPECT_EQ(backend->names.size(), 2u) << "a refusal is not sent again";
}

TEST_F(account, friends_pictures_go_to_the_first_matching_row_and_late_or_bad_ones_are_dropped) {
    start(true, true);
    social->initialize(0, true);
    backend->succeed(backend->logins, 0, result("ABCDEF123", std::string("Quinn")));
    auto entry = [](const std::string& n, int v) {
        services::leaderboard_entry e;
        e.display_name = n;
        e.stat_value = v;
        return e;
    };
    // boardsof gives positions in the common list of leaderboard requests, where other operations
    // are recorded too. The answer below therefore uses fb[0] as the index, not 0.
    const auto fb = backend->boardsof("GetFriendLeaderboard");
    ASSERT_EQ(fb.size(), 1u);
    // Ivy holds rows 0 and 2, to show which of two rows with the same name gets the picture.
    backend->succeed(backend->boards, fb[0],
                     services::title_backend_api::board{entry("Ivy", 90), entry("Quinn", 80),
                                                        entry("Ivy", 70), entry("Ash", 60)});
    ASSERT_EQ(backend->friendslists.size(), 1u);
    // Two of the four friends lead to no request: Nobody has no row on the board, and the second
    // Ash has no social id. With the player's own picture that makes three.
    backend->succeed(backend->friendslists, 0,
                     std::vector<services::friend_info>{{"P1", std::string("Ivy"), std::string("11")},
                                                        {"P2", std::string("Ash"), std::string("12")},
                                                        {"P3", std::string("Nobody"), std::string("13")},
                                                        {"P4", std::string("Ash"), std::nullopt}});
    // "me" for the own row, then each friend's first row by name.
    ASSERT_EQ(social->pictures.size(), 3u);
    EXPECT_EQ(social->pictures[0].user_id, "me");
    EXPECT_EQ(social->pictures[1].user_id, "11");
    EXPECT_EQ(social->pictures[2].user_id, "12");
    EXPECT_EQ(social->pictures[0].width, 36);
    // A reference to the manager's own list, so it also shows the rows of the second board
    // answered further down.
    auto& friends = pfm().friends;
    // Request 1 was for user 11, which is Ivy. Her picture belongs to row 0, and row 2 stays
    // without one.
    social->answerpicture(1, titlebackend::profile_picture_png("user11", 36, 36));
    EXPECT_TRUE(friends[0].profileimage);
    EXPECT_FALSE(friends[2].profileimage) << "only the first row of a name";
    // Bytes that are no picture, and a picture too large to take, show none.
    social->answerpicture(0, "not a png at all");
    EXPECT_TRUE(logged("Facebook; Failed to load image with error : not a readable PNG"));
    // Request 0 was for the player's own picture, and Quinn stands in row 1.
    EXPECT_FALSE(friends[1].profileimage);
    // A new list arrives before Ash's picture: the late picture has no row left.
    torvane::menuranking::ins()->registerranking();
    // The positions are fetched again because the list has grown, and the last one is the request
    // just made.
    const auto fb2 = backend->boardsof("GetFriendLeaderboard");
    backend->succeed(backend->boards, fb2.back(),
                     services::title_backend_api::board{entry("Ash", 95), entry("Quinn", 80)});
    // Ash is in the new list as well, now in row 0 instead of row 3. Matching by name alone would
    // accept this picture, so the test shows that a request stays bound to the list it was made
    // for.
    social->answerpicture(2, titlebackend::profile_picture_png("user12", 36, 36));
    EXPECT_FALSE(friends[0].profileimage) << "dropped: it was asked for an older list";
}

TEST_F(account, the_ranking_header_shows_the_knife_taken_into_the_last_match) {
    start(true);
    auto* mr = torvane::menuranking::ins();
    ASSERT_TRUE(mr && mr->lastusedknifeimage);
    EXPECT_EQ(mr->lastusedknifeimage->sprite, profile().knifes[0].knifeicon) << "none stored yet: knife 0";
    // Choosing the knife is not enough to change the header. It follows when play takes the knife
    // into a match, and it does so without a frame in between.
    profile().currentknife = 5;
    torvane::menumanager::ins()->play(1);
    EXPECT_EQ(mr->lastusedknifeimage->sprite, profile().knifes[5].knifeicon);
}

TEST(picture, the_decoder_takes_pictures_within_bounds_and_refuses_the_rest) {
    services::decoded_picture p;
    std::string why;
    ASSERT_TRUE(services::decode_png(titlebackend::profile_picture_png("user1", 36, 36), p, &why)) << why;
    EXPECT_EQ(p.width, 36);
    // Pixels are three bytes each with no padding between rows: 36 * 36 * 3 = 3888.
    EXPECT_EQ(p.rgb.size(), 36u * 36 * 3);
    const std::string big = titlebackend::profile_picture_png("user1", 512, 512);
    services::picture_limits tight;
    // A limit of 256 refuses the 512-pixel side. It is then raised to 512, which the picture just
    // meets, so the second refusal can come only from the 100-byte limit.
    tight.max_side = 256;
    EXPECT_FALSE(services::decode_png(big, p, &why, tight));
    EXPECT_NE(why.find("out of bounds"), std::string::npos);
    tight.max_side = 512;
    tight.max_bytes = 100;
    EXPECT_FALSE(services::decode_png(big, p, &why, tight));
    std::string cut = titlebackend::profile_picture_png("user1", 36, 36);
    // Half the file still begins like a valid PNG, so the failure comes while reading on. The
    // output must then hold no pixels, neither from the part that was read nor from the picture
    // decoded into p earlier.
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(services::decode_png(cut, p, &why));
    EXPECT_TRUE(p.rgb.empty());
}

}  // namespace
