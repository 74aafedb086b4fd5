/*
 * Plays a game client against a running backend: the social endpoints hand out tokens, and the
 * title's login and link calls are then tried with them. Most tests call social() to get a user id
 * and token, then send that token on as a bearer header, to login_social or to
 * LinkFacebookAccount. The fixture's server, clock and database are shared by the steps of one
 * test, so the order of steps matters. Tests that need other settings take config(), change it and
 * call start() before the calls they measure.
 */
#include "backend_fixture.h"

namespace testing_backend {
namespace {

using social_stand_in = backend_fixture;

TEST_F(social_stand_in, sign_in_gives_a_token_for_the_asked_permissions_only) {
    social_handle s = social("ada", {"public_profile"});
    auto me = http->Get("/social/me", {{"Authorization", "Bearer " + s.token}});
    ASSERT_TRUE(me);
    ASSERT_EQ(me->status, 200);
    // Whole objects are compared, so an extra field in the answer, not just a wrong one, fails
    // here.
    EXPECT_EQ(json::parse(me->body), (json{{"id", s.user_id}, {"name", "ada"}}));
    auto friends = http->Get("/social/me/friends", {{"Authorization", "Bearer " + s.token}});
    EXPECT_EQ(friends->status, 403);  // user_friends was not asked for
}

TEST_F(social_stand_in, a_sign_in_storm_keeps_an_accounts_tokens_bounded) {
    constexpr int sign_ins = 20;
    const int kept = titlebackend::server_config::default_sessions_per_player;
    // The first token comes from social(), so the loop starts at 1 and the list ends with sign_ins
    // entries, oldest first.
    std::vector<std::string> tokens{social("ada").token};
    for (int i = 1; i < sign_ins; ++i) {
        auto r = http->Post("/social/login",
                            json{{"name", "ada"}, {"password", "secret-ada"}, {"app_id", "torvane"}}.dump(),
                            "application/json");
        ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        tokens.push_back(json::parse(r->body)["access_token"]);
    }
    // The newest stay; the older were retired (their rows are gone, so they are refused).
    for (int i = 0; i < sign_ins; ++i) {
        auto me = http->Get("/social/me", {{"Authorization", "Bearer " + tokens[static_cast<size_t>(i)]}});
        ASSERT_TRUE(me);
        // With 20 sign-ins and, say, 5 kept, tokens 0 to 14 must give 401 and 15 to 19 must give
        // 200. The default has to stay below 20 for any refusal to be seen.
        EXPECT_EQ(me->status, i + kept < sign_ins ? 401 : 200) << "token " << i;
    }
}

TEST_F(social_stand_in, a_permission_nested_deep_is_refused_without_being_spelt_out) {
    social("ada");
    // Twenty thousand levels: serialising that back in the answer would recurse as deep.
    std::string nested = std::string(20000, '[') + std::string(20000, ']');
    // The brackets balance, so the body is well-formed JSON and the refusal has to come from the
    // check of permissions, as the InvalidScope below confirms.
    std::string body = R"({"name": "ada", "password": "secret-ada", "app_id": "torvane", "permissions": [)" + nested + "]}";
    auto r = http->Post("/social/login", body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(json::parse(r->body)["error"]["type"], "InvalidScope");
    // A stack overflow would take the process down, so an ordinary login afterwards shows that the
    // server survived.
    EXPECT_EQ(login("still-here").status, 200);
}

TEST_F(social_stand_in, sign_in_refusals) {
    social("ada");
    // Each row departs from a good sign-in in one place. A wrong password and an unknown name
    // share 401, so the status does not tell which names exist.
    struct refusal {
        json body;
        int status;
    } cases[] = {
        {{{"name", "ada"}, {"password", "wrong-pass"}, {"app_id", "torvane"}}, 401},
        {{{"name", "nobody"}, {"password", "secret-ada"}, {"app_id", "torvane"}}, 401},
        {{{"name", "ada"}, {"password", "secret-ada"}, {"app_id", "another-app"}}, 404},
        {{{"name", "ada"}, {"password", "secret-ada"}, {"app_id", "torvane"}, {"permissions", {"email"}}}, 400},
        {{{"name", "ada"}, {"app_id", "torvane"}}, 400},
    };
    for (const auto& c : cases) {
        auto r = http->Post("/social/login", c.body.dump(), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.body.dump();
        EXPECT_TRUE(json::parse(r->body)["error"]["message"].is_string());
    }
    // Names are compared without regard to case, so "ADA" collides with the "ada" signed up above.
    auto dup = http->Post("/social/signup", json{{"name", "ADA"}, {"password", "another"}}.dump(), "application/json");
    EXPECT_EQ(dup->status, 409);
    // Five characters are too few for a password; the name is unused, so it cannot be the cause.
    auto short_pw = http->Post("/social/signup", json{{"name", "bob"}, {"password", "12345"}}.dump(), "application/json");
    EXPECT_EQ(short_pw->status, 400);
}

TEST_F(social_stand_in, passwords_are_kept_as_argon2id_strings) {
    social("ada");
    auto user = server->store().social_user_by_name("ada");
    ASSERT_TRUE(user);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(user->password_hash.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(user->password_hash.find("secret-ada"), std::string::npos);
}

TEST_F(social_stand_in, backend_login_trusts_only_tokens_it_checks) {
    social_handle s = social("ada");
    for (const std::string& token : {std::string("made-up"), std::string(), std::string(64, '0')}) {
        answer a = login_social(token);
        EXPECT_EQ(a.error(), "InvalidFacebookToken") << token;
    }
    // The false asks for no new account. The token is good but linked to nobody, so the error
    // differs from that for a bad token; this must run before the next call creates the account.
    answer none = login_social(s.token, false);
    EXPECT_EQ(none.error(), "AccountNotFound");
    answer created = login_social(s.token);
    ASSERT_EQ(created.status, 200);
    EXPECT_TRUE(created.data()["NewlyCreated"].get<bool>());
    EXPECT_EQ(created.data()["InfoResultPayload"]["AccountInfo"]["FacebookInfo"]["FacebookId"], s.user_id);
    // Now that the account exists, the same call finds it without being allowed to create one.
    answer again = login_social(s.token, false);
    EXPECT_EQ(again.data()["PlayFabId"], created.data()["PlayFabId"]);

    *clock += int64_t{61} * 24 * 3600 * 1000;  // past the token's lifetime
    // The clock moved by 5,270,400,000 ms, more than 32 bits hold, hence the int64_t at the head
    // of that product. The account still exists, so only the token can be at fault.
    EXPECT_EQ(login_social(s.token).error(), "InvalidFacebookToken");
}

TEST_F(social_stand_in, a_token_of_another_app_is_refused) {
    social_handle s = social("ada");
    auto c = config();
    // The token was issued under the earlier app id, so the sign-in has to come before this change
    // and restart.
    c.social_app_id = "other-app";
    start(c);
    EXPECT_EQ(login_social(s.token).error(), "InvalidFacebookToken");
}

TEST_F(social_stand_in, linking_keeps_the_device_account_and_refuses_claimed_identities) {
    player_handle device = new_player("device-1", "Guest");
    ASSERT_EQ(set_stats(device, {{"Score", 42}}).status, 200);
    social_handle s = social("ada");
    answer link = call("LinkFacebookAccount", {{"AccessToken", s.token}}, device.ticket);
    ASSERT_EQ(link.status, 200) << link.body.dump();
    EXPECT_EQ(call("LinkFacebookAccount", {{"AccessToken", s.token}}, device.ticket).status, 200);  // again: no change

    // Creation is off, so success means the link led back to an existing account; the checks below
    // show it is the device's, score included.
    answer fb = login_social(s.token, false);
    ASSERT_EQ(fb.status, 200);
    EXPECT_EQ(fb.data()["PlayFabId"], device.playfab_id);
    EXPECT_EQ(fb.data()["InfoResultPayload"]["PlayerStatistics"][0]["Value"], 42);

    player_handle other = new_player("device-2");
    answer claimed = call("LinkFacebookAccount", {{"AccessToken", s.token}}, other.ticket);
    // Two conflicts have separate errors: here the identity belongs to another player, while below
    // the player already has a different identity.
    EXPECT_EQ(claimed.error(), "LinkedAccountAlreadyClaimed");
    social_handle s2 = social("bob");
    EXPECT_EQ(call("LinkFacebookAccount", {{"AccessToken", s2.token}}, device.ticket).error(), "AccountAlreadyLinked");
    EXPECT_EQ(call("LinkFacebookAccount", {{"AccessToken", "forged"}}, other.ticket).error(), "InvalidFacebookToken");
}

TEST_F(social_stand_in, pictures_are_png_of_the_asked_size_and_me_needs_a_token) {
    social_handle s = social("ada");
    auto by_id = http->Get("/social/" + s.user_id + "/picture?width=36&height=36");
    ASSERT_TRUE(by_id);
    ASSERT_EQ(by_id->status, 200);
    EXPECT_EQ(by_id->get_header_value("Content-Type"), "image/png");
    // A PNG opens with 8 signature bytes, then 4 of chunk length and 4 of type, so width is at 16
    // and height at 20. More than 24 bytes must be there before be32 reads them.
    ASSERT_GT(by_id->body.size(), 24u);
    // Byte 0 of the signature is not a letter, so the comparison starts at 1.
    EXPECT_EQ(by_id->body.substr(1, 3), "PNG");
    // Reads four bytes, highest first: 0, 0, 0, 36 gives 36. The unsigned char keeps bytes above
    // 127 from turning negative before the shift.
    auto be32 = [&](size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(by_id->body.data() + at);
        return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    };
    EXPECT_EQ(be32(16), 36);  // IHDR width
    EXPECT_EQ(be32(20), 36);  // IHDR height

    auto me = http->Get("/social/me/picture?width=36&height=36", {{"Authorization", "Bearer " + s.token}});
    EXPECT_EQ(me->status, 200);
    EXPECT_EQ(me->body, by_id->body);  // the same user, the same picture
    EXPECT_EQ(http->Get("/social/me/picture?width=36&height=36")->status, 401);
    EXPECT_EQ(http->Get("/social/999999/picture?width=36&height=36")->status, 404);
    // Sizes out of range, even negative, still get a picture rather than an error.
    EXPECT_EQ(http->Get("/social/" + s.user_id + "/picture?width=99999999&height=-3")->status, 200);
}

TEST_F(social_stand_in, sign_in_guesses_are_limited_per_account_name) {
    auto c = config();
    c.rate_per_second = 1;
    // A burst of 3 covers the sign-in inside social() and two guesses; the next guess finds
    // nothing left and gets 429 instead of 401.
    c.rate_burst = 3;
    start(c);
    social("ada");  // one sign-in used
    json guess{{"name", "ada"}, {"password", "guess-guess"}, {"app_id", "torvane"}};
    EXPECT_EQ(http->Post("/social/login", guess.dump(), "application/json")->status, 401);
    EXPECT_EQ(http->Post("/social/login", guess.dump(), "application/json")->status, 401);
    auto limited = http->Post("/social/login", guess.dump(), "application/json");
    EXPECT_EQ(limited->status, 429);
    EXPECT_FALSE(limited->get_header_value("Retry-After").empty());
}

}  // namespace
}  // namespace testing_backend
