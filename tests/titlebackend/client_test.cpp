/*
 * Runs the game's backend, social and web clients against a server that the fixture starts on
 * loopback, and loads settings files from a temporary directory. Requests are queued on a client,
 * and their callbacks run only when the test thread polls that client, so the tests queue work,
 * call drain and then check what the callbacks stored. The order in which clients are drained
 * therefore decides the order in which results from different clients appear. Steps that need a
 * session, such as naming a player, come after a drained login.
 */
#include <fstream>
#include <thread>

#include "backend_fixture.h"
#include "services/backend/backend_client.h"
#include "services/backend/settings.h"
#include "services/backend/social_client.h"
#include "services/backend/web_client.h"

namespace testing_backend {
namespace {

// Polls like the game's frame loop until nothing is pending (or a few seconds pass).
template <typename C>
void drain(C& client) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (client.pending() > 0 && std::chrono::steady_clock::now() < until) {
        // Waiting only sleeps until something finishes, 20 ms at most; the poll after it is what
        // runs callbacks and lets the pending count fall.
        client.wait(std::chrono::milliseconds(20));
        client.poll();
    }
    // A fatal assertion here returns from drain alone, so the calling test goes on to its own
    // checks after a timeout.
    ASSERT_EQ(client.pending(), 0);
}

using clients = backend_fixture;

// Separates finishing from delivery: wait may report a finished login, but neither the callbacks
// nor the logged-in state may change before poll. The later parts reuse that session for writes
// and then for reads of what was written.
TEST_F(clients, backend_callbacks_run_once_inside_poll_on_the_polling_thread) {
    services::backend_client backend(base_url(), "torvane");
    const auto main_thread = std::this_thread::get_id();
    int results = 0, errors = 0;
    services::login_result got;
    backend.login_with_custom_id(
        "device-7", true, {},
        [&](const services::login_result& r) {
            // Callbacks touch the test's locals without a lock, which holds only while they run on
            // the thread that polls.
            EXPECT_EQ(std::this_thread::get_id(), main_thread);
            got = r;
            ++results;
        },
        [&](const services::backend_error&) { ++errors; });
    ASSERT_TRUE(backend.wait(std::chrono::seconds(5)));
    EXPECT_EQ(results + errors, 0);  // finished, but nothing runs until the game polls
    EXPECT_FALSE(backend.is_client_logged_in());
    drain(backend);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(got.newly_created);
    EXPECT_EQ(got.playfab_id.size(), 16u);
    // A new account answers with a statistics list that is present but empty, whereas its display
    // name is absent altogether.
    ASSERT_TRUE(got.player_statistics);
    EXPECT_TRUE(got.player_statistics->empty());
    EXPECT_FALSE(got.display_name);
    EXPECT_TRUE(backend.is_client_logged_in());

    bool saved = false;
    // With no error callback, a refused update shows only as saved staying false after the drain.
    backend.update_player_statistics({{"Score", 55}, {"gold", 3}}, [&] { saved = true; }, nullptr);
    std::string name;
    // The spaces around the name are sent on purpose: the callback must receive the name as the
    // server stored it, trimmed to "Nia".
    backend.update_user_title_display_name(" Nia ", [&](const std::string& n) { name = n; }, nullptr);
    drain(backend);
    EXPECT_TRUE(saved);
    EXPECT_EQ(name, "Nia");

    std::vector<services::leaderboard_entry> top;
    services::leaderboard_request req;
    req.max_results_count = 30;
    // The profile fields come back only as asked for here; the checks below expect the name and
    // both statistics, Score and gold, in the single entry.
    req.show_statistics = req.show_display_name = true;
    backend.get_leaderboard(req, [&](const std::vector<services::leaderboard_entry>& e) { top = e; }, nullptr);
    std::vector<services::leaderboard_entry> around;
    services::leaderboard_request one;
    // A window of one entry around the player is the player alone, at position 0 because positions
    // count from zero.
    one.max_results_count = 1;
    backend.get_leaderboard_around_player(one, [&](const auto& e) { around = e; }, nullptr);
    // Written straight into the server's store before the request is queued, so the answer has to
    // contain it.
    server->store().set_title_data("version", "1.3");
    std::map<std::string, std::string> title;
    backend.get_title_data({}, [&](const auto& d) { title = d; }, nullptr);
    drain(backend);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].display_name, "Nia");
    EXPECT_EQ(top[0].stat_value, 55);
    EXPECT_EQ(top[0].profile_statistics.size(), 2u);
    ASSERT_EQ(around.size(), 1u);
    EXPECT_EQ(around[0].position, 0);
    EXPECT_EQ(title["version"], "1.3");
}

// Collects one error from each of three clients: a name already in use, a call without a session
// and a login to an unknown title. Both players log in first, because a name change without a
// session would fail for the wrong reason.
TEST_F(clients, backend_errors_carry_the_name_and_message) {
    services::backend_client first(base_url(), "torvane"), second(base_url(), "torvane");
    first.login_with_custom_id("a", true, {}, nullptr, nullptr);
    second.login_with_custom_id("b", true, {}, nullptr, nullptr);
    drain(first);
    drain(second);
    first.update_user_title_display_name("Taken", nullptr, nullptr);
    drain(first);

    std::vector<services::backend_error> errors;
    int results = 0;
    // Differs from the first player's name only in case, so the refusal shows that names are
    // compared without regard to it.
    second.update_user_title_display_name("taken", [&](const std::string&) { ++results; },
                                          [&](const services::backend_error& e) { errors.push_back(e); });
    // This client never logs in, so its request carries no session and must come back as 401.
    services::backend_client stranger(base_url(), "torvane");
    stranger.get_title_data({}, [&](const auto&) { ++results; }, [&](const services::backend_error& e) { errors.push_back(e); });
    services::backend_client wrong_title(base_url(), "not-this-title");
    wrong_title.login_with_custom_id("c", true, {}, [&](const auto&) { ++results; },
                                     [&](const services::backend_error& e) { errors.push_back(e); });
    // The three requests may finish in any order, but each error is recorded while its own client
    // is drained. That fixes errors[0] as the name, errors[1] as the missing session and errors[2]
    // as the title.
    drain(second);
    drain(stranger);
    drain(wrong_title);
    EXPECT_EQ(results, 0);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].name, "NameNotAvailable");
    EXPECT_FALSE(errors[0].message.empty());
    EXPECT_EQ(errors[0].http_status, 400);
    EXPECT_EQ(errors[1].name, "NotAuthenticated");
    EXPECT_EQ(errors[1].http_status, 401);
    EXPECT_EQ(errors[2].name, "InvalidTitleId");
}

TEST_F(clients, no_server_is_an_error_too) {
    // The port has to be read before the reset destroys the server object.
    int port = server->port();
    server.reset();  // nothing listens there any more
    services::client_options quick;
    // Keeps a connection attempt short compared with the 5 seconds drain allows for all three
    // logins.
    quick.connect_timeout = std::chrono::milliseconds(500);
    services::backend_client backend("http://127.0.0.1:" + std::to_string(port), "torvane", quick);
    int results = 0;
    std::vector<services::backend_error> errors;
    for (int i = 0; i < 3; ++i)
        backend.login_with_custom_id("x", true, {}, [&](const auto&) { ++results; },
                                     [&](const services::backend_error& e) { errors.push_back(e); });
    services::web_client web;
    std::string web_error;
    web.get_text("http://127.0.0.1:" + std::to_string(port) + "/zolgettime/gettime.php", nullptr,
                 [&](const std::string& e) { web_error = e; });
    drain(backend);
    drain(web);
    EXPECT_EQ(results, 0);
    ASSERT_EQ(errors.size(), 3u);
    // Status 0 marks a request that got no HTTP answer at all, which tells it apart from a refusal
    // by the server.
    for (const auto& e : errors) {
        EXPECT_EQ(e.name, "ConnectionError");
        EXPECT_EQ(e.http_status, 0);
    }
    EXPECT_FALSE(web_error.empty());
}

// Follows one social account through cancelling, a failed sign-in, a sign-up, a restart with the
// kept token, a backend login with that token and a log-out. Three clients share one token file,
// each standing for a separate run of the game.
TEST_F(clients, social_sign_in_through_the_panel_then_backend_login_and_picture) {
    std::string token_file = dir + "/social-token.json";
    services::social_client social(base_url() + "/social", "torvane", token_file);
    bool init_done = false;
    social.init([&] { init_done = true; });
    drain(social);
    ASSERT_TRUE(init_done);
    ASSERT_TRUE(social.is_initialized());
    EXPECT_FALSE(social.is_logged_in());
    social.activate_app();

    int panel_shown = 0;
    // The panel reads this by reference each time it is shown, so setting it before an attempt
    // decides that attempt's answer. Empty means the player cancelled.
    std::optional<services::social_credentials> answer_with;
    social.set_credentials_panel([&](auto reply) {
        ++panel_shown;
        reply(answer_with);
    });
    std::vector<services::social_login_result> results;
    auto record = [&](const services::social_login_result& r) { results.push_back(r); };

    // One attempt after the other: the client's workers may finish concurrent sign-ins in any order.
    social.log_in_with_read_permissions({"public_profile", "user_friends"}, record);  // the player cancels
    drain(social);
    // The last field asks for a sign-up when true. With false and no account called ada, the
    // attempt must end in an error rather than create one.
    answer_with = services::social_credentials{"ada", "wrong-password", false};
    social.log_in_with_read_permissions({"public_profile", "user_friends"}, record);  // no such account yet
    drain(social);
    answer_with = services::social_credentials{"ada", "ada-password", true};
    social.log_in_with_read_permissions({"public_profile", "user_friends"}, record);  // signs up and in
    drain(social);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].cancelled);
    EXPECT_FALSE(results[0].logged_in);
    EXPECT_FALSE(results[1].logged_in);
    EXPECT_FALSE(results[1].error.empty());
    EXPECT_TRUE(results[2].logged_in);
    EXPECT_EQ(panel_shown, 3);
    ASSERT_TRUE(social.current_access_token());
    // A copy, so the comparison with the next run's token does not depend on the first client's
    // state.
    const auto token = *social.current_access_token();
    EXPECT_EQ(token.permissions, (std::vector<std::string>{"public_profile", "user_friends"}));

    // A later run finds the kept token, still honoured by the network.
    services::social_client next_run(base_url() + "/social", "torvane", token_file);
    next_run.init(nullptr);
    drain(next_run);
    ASSERT_TRUE(next_run.is_logged_in());
    EXPECT_EQ(next_run.current_access_token()->token_string, token.token_string);

    // The backend accepts the token the social side issued, which ties the two accounts together
    // without a password.
    services::backend_client backend(base_url(), "torvane");
    std::string playfab_id;
    backend.login_with_facebook(token.token_string, true, {}, [&](const auto& r) { playfab_id = r.playfab_id; }, nullptr);
    std::string png, picture_error;
    next_run.picture("me", 36, 36, [&](const std::string& b) { png = b; }, nullptr);
    // An id with no account behind it must reach the error callback, while the picture of "me"
    // succeeds in the same drain.
    next_run.picture("424242", 36, 36, nullptr, [&](const std::string& e) { picture_error = e; });
    drain(backend);
    drain(next_run);
    EXPECT_FALSE(playfab_id.empty());
    // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_FALSE(picture_error.empty());

    // Logging out must also make the kept token useless: the third run starts from the same file
    // and has to come up signed out.
    next_run.log_out();
    services::social_client third_run(base_url() + "/social", "torvane", token_file);
    third_run.init(nullptr);
    drain(third_run);
    EXPECT_FALSE(third_run.is_logged_in());
}

// A failed init still calls its callback, so the game is not left waiting, and a sign-in queued
// behind it still reports exactly one result.
TEST_F(clients, social_init_fails_for_an_unknown_app_and_without_a_panel_sign_in_fails) {
    services::social_client social(base_url() + "/social", "some-other-app");
    bool done = false;
    social.init([&] { done = true; });
    std::vector<services::social_login_result> results;
    social.log_in_with_read_permissions({"public_profile"}, [&](const auto& r) { results.push_back(r); });
    drain(social);
    EXPECT_TRUE(done);
    EXPECT_FALSE(social.is_initialized());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].logged_in);
}

TEST_F(clients, web_get_returns_the_time_text_and_refuses_other_answers) {
    services::web_client web;
    std::string text, missing;
    web.get_text(base_url() + "/zolgettime/gettime.php", [&](const std::string& t) { text = t; }, nullptr);
    web.get_text(base_url() + "/no/such/page", nullptr, [&](const std::string& e) { missing = e; });
    std::string bad_url;
    // A malformed address is reported through the callback as well, so callers have one path for
    // failures.
    web.get_text("not a url", nullptr, [&](const std::string& e) { bad_url = e; });
    drain(web);
    EXPECT_EQ(text, "1700000000");
    EXPECT_EQ(missing, "HTTP 404");
    EXPECT_FALSE(bad_url.empty());
}

TEST(settings_file, absent_partial_and_wrong_files) {
    std::string dir = make_temp_dir();
    // Starts as a non-empty text so that the comparison with "" proves a load without problems
    // clears it. An absent file counts as such a load and gives the defaults.
    std::string error = "unset";
    services::settings defaults = services::load_settings(dir + "/absent.json", &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(defaults.title_id, "torvane");
    EXPECT_EQ(defaults.time_url(), "http://127.0.0.1:8080/zolgettime/gettime.php");

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(dir + "/partial.json") << R"({"title_id": "other", "advert_game_ids": {"android": "123"},
                                               "time_base": "http://10.0.0.2:9000"})";
    services::settings partial = services::load_settings(dir + "/partial.json", &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(partial.title_id, "other");
    EXPECT_EQ(partial.advert_game_id_android, "123");
    // Only the android id was given, so the ios one must keep its default: nested objects are
    // merged key by key, not replaced whole.
    EXPECT_EQ(partial.advert_game_id_ios, defaults.advert_game_id_ios);
    EXPECT_EQ(partial.time_url(), "http://10.0.0.2:9000/zolgettime/gettime.php");
    EXPECT_EQ(partial.backend_base, defaults.backend_base);

    // Two values of the wrong type beside a good one: both keys must be named in the error and
    // title_id keeps its default, yet social_app_id is still taken.
    std::ofstream(dir + "/wrong.json") << R"({"title_id": 5, "store_pages": "x", "social_app_id": "app"})";
    services::settings wrong = services::load_settings(dir + "/wrong.json", &error);
    EXPECT_NE(error.find("title_id"), std::string::npos);
    EXPECT_NE(error.find("store_pages"), std::string::npos);
    EXPECT_EQ(wrong.title_id, "torvane");
    EXPECT_EQ(wrong.social_app_id, "app");

    // An unfinished object is not valid JSON, so the load must report an error.
    std::ofstream(dir + "/broken.json") << "{";
    services::load_settings(dir + "/broken.json", &error);
    EXPECT_FALSE(error.empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace testing_backend
