/*
 * Drives a running title backend over HTTP and checks the status, error name and payload of its
 * answers. The fixture supplies the server, an HTTP client and the clock the server reads; `login`
 * and `new_player` yield a session ticket, which `call` then sends with later requests. Tests move
 * time by adding milliseconds to `*clock`, so expiry and rate limits are met at exact instants
 * without sleeping. A test that needs other settings or a restart calls `start` again, which puts
 * up a new server while the stored players remain.
 */
#include "backend_fixture.h"

namespace testing_backend {
namespace {

using api = backend_fixture;

TEST_F(api, custom_id_login_creates_once_and_returns_name_and_statistics) {
    answer first = login("device-1");
    ASSERT_EQ(first.status, 200) << first.body.dump();
    EXPECT_EQ(first.body["code"], 200);
    EXPECT_EQ(first.body["status"], "OK");
    const json& d = first.data();
    EXPECT_TRUE(d["NewlyCreated"].get<bool>());
    std::string id = d["PlayFabId"];
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(d["SessionTicket"].get<std::string>().size(), 64u);
    // `d` is const, and nlohmann's const operator[] must not be given an absent key, so absence is
    // asked with `contains`.
    EXPECT_FALSE(d["InfoResultPayload"]["AccountInfo"]["TitleInfo"].contains("DisplayName"));
    EXPECT_TRUE(d["InfoResultPayload"]["PlayerStatistics"].empty());

    // Built by hand from the raw answer, since the test has to look at the first login itself; the
    // ticket comes first, then the id.
    player_handle p{d["SessionTicket"], id};
    ASSERT_EQ(call("UpdateUserTitleDisplayName", {{"DisplayName", "Ada"}}, p.ticket).status, 200);
    ASSERT_EQ(set_stats(p, {{"Score", 12}, {"gold", -3}}).status, 200);

    // The same custom id must find the stored account: same player id, nothing newly created, yet
    // a ticket of its own.
    answer again = login("device-1");
    ASSERT_EQ(again.status, 200);
    EXPECT_FALSE(again.data()["NewlyCreated"].get<bool>());
    EXPECT_EQ(again.data()["PlayFabId"], id);
    EXPECT_NE(again.data()["SessionTicket"], p.ticket);
    EXPECT_EQ(again.data()["InfoResultPayload"]["AccountInfo"]["TitleInfo"]["DisplayName"], "Ada");
    std::map<std::string, int> stats;
    // Gathered into a map so that the order of the list does not matter; a name listed twice would
    // keep just its later value.
    for (const auto& s : again.data()["InfoResultPayload"]["PlayerStatistics"]) stats[s["StatisticName"]] = s["Value"];
    // The outer parentheses are needed: the preprocessor splits macro arguments at commas inside
    // braces, but not inside parentheses.
    EXPECT_EQ(stats, (std::map<std::string, int>{{"Score", 12}, {"gold", -3}}));
}

TEST_F(api, login_refusals_are_named) {
    // The first two rows are well formed but name an unknown player: leaving CreateAccount out
    // must act like false. The others ask for creation, so their refusal comes from a wrong or
    // absent title, or from a parameter that is absent, empty, of the wrong type or too long (101
    // characters).
    struct refusal {
        json body;
        int status;
        const char* error;
    } cases[] = {
        {{{"TitleId", "torvane"}, {"CustomId", "nobody"}, {"CreateAccount", false}}, 400, "AccountNotFound"},
        {{{"TitleId", "torvane"}, {"CustomId", "nobody"}}, 400, "AccountNotFound"},
        {{{"TitleId", "other"}, {"CustomId", "x"}, {"CreateAccount", true}}, 400, "InvalidTitleId"},
        {{{"CustomId", "x"}, {"CreateAccount", true}}, 400, "InvalidTitleId"},
        {{{"TitleId", "torvane"}, {"CreateAccount", true}}, 400, "InvalidParams"},
        {{{"TitleId", "torvane"}, {"CustomId", ""}, {"CreateAccount", true}}, 400, "InvalidParams"},
        {{{"TitleId", "torvane"}, {"CustomId", 5}, {"CreateAccount", true}}, 400, "InvalidParams"},
        {{{"TitleId", "torvane"}, {"CustomId", "x"}, {"CreateAccount", "yes"}}, 400, "InvalidParams"},
        {{{"TitleId", "torvane"}, {"CustomId", std::string(101, 'x')}, {"CreateAccount", true}}, 400, "InvalidParams"},
    };
    for (const auto& c : cases) {
        answer a = call("LoginWithCustomID", c.body);
        EXPECT_EQ(a.status, c.status) << c.body.dump();
        // The body repeats the HTTP status in `code`, so a client can read the outcome from
        // either.
        EXPECT_EQ(a.body["code"], c.status);
        EXPECT_EQ(a.error(), c.error) << c.body.dump();
        EXPECT_TRUE(a.body["errorMessage"].is_string() && !a.body["errorMessage"].get<std::string>().empty());
        EXPECT_TRUE(a.body["errorCode"].is_number_integer());
    }
    EXPECT_EQ(login("nobody", false).error(), "AccountNotFound");  // nothing was created on the way
}

TEST_F(api, tickets_missing_wrong_or_expired_are_not_authenticated) {
    player_handle p = new_player("device-1");
    std::string wrong = p.ticket;
    // Changes one character and keeps the length. The test on 'a' guarantees a difference: 'a'
    // becomes 'b', and whatever else stood there becomes 'a'.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    for (const std::string& ticket : {std::string(), wrong, std::string("x"), std::string(300, 'a')}) {
        answer a = call("GetTitleData", json::object(), ticket);
        EXPECT_EQ(a.status, 401);
        EXPECT_EQ(a.error(), "NotAuthenticated");
    }
    EXPECT_EQ(call("GetTitleData", json::object(), p.ticket).status, 200);
    *clock += 24 * 3600 * 1000 - 1;
    // A ticket lasts 24 * 3600 * 1000 = 86,400,000 ms. At 86,399,999 ms it still works.
    EXPECT_EQ(call("GetTitleData", json::object(), p.ticket).status, 200);
    *clock += 1;
    // At exactly 24 hours it is refused, although it was used a millisecond earlier: use does not
    // extend a ticket's life.
    answer expired = call("GetTitleData", json::object(), p.ticket);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.error(), "NotAuthenticated");
}

TEST_F(api, a_ticket_is_kept_only_as_its_hash) {
    player_handle p = new_player("device-1");
    // The client goes first, then the server, so the database files are read with no server
    // running on them.
    http.reset();
    server.reset();
    std::ifstream in(titlebackend::database_path(dir), std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Recent writes may sit in the write-ahead log and not yet in the main file, so both are
    // searched. If there is no such file, the stream adds nothing.
    std::ifstream wal(titlebackend::database_path(dir) + "-wal", std::ios::binary);
    bytes.append((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(p.ticket), std::string::npos);
    start(config());
    EXPECT_EQ(call("GetTitleData", json::object(), p.ticket).status, 200);  // and it still opens the session
}

TEST_F(api, display_names_follow_the_rules_and_are_unique_regardless_of_case) {
    player_handle a = new_player("a"), b = new_player("b");
    answer ok = call("UpdateUserTitleDisplayName", {{"DisplayName", "  Ada  "}}, a.ticket);
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(ok.data()["DisplayName"], "Ada");
    EXPECT_EQ(call("UpdateUserTitleDisplayName", {{"DisplayName", "Ada"}}, a.ticket).status, 200);  // own name again

    struct name_case {
        // The control character row splits its literal because a hex escape takes as many hex
        // digits as follow: "\x07b" would be the single character 0x7B, an opening brace.
        json name;
        const char* error;
    } cases[] = {
        {"ada", "NameNotAvailable"}, {" ADA ", "NameNotAvailable"}, {"Ad", "InvalidParams"},
        {std::string(26, 'z'), "InvalidParams"}, {"Bo\x07" "b", "InvalidParams"}, {42, "InvalidParams"},
    };
    for (const auto& c : cases) {
        answer r = call("UpdateUserTitleDisplayName", {{"DisplayName", c.name}}, b.ticket);
        EXPECT_EQ(r.status, 400) << c.name.dump();
        EXPECT_EQ(r.error(), c.error) << c.name.dump();
    }
    // Renaming frees the old name for someone else.
    ASSERT_EQ(call("UpdateUserTitleDisplayName", {{"DisplayName", "Ada2"}}, a.ticket).status, 200);
    // The same spelling apart from case was refused to this player while the other one held "Ada".
    EXPECT_EQ(call("UpdateUserTitleDisplayName", {{"DisplayName", "ADA"}}, b.ticket).status, 200);
}

TEST_F(api, look_alike_names_are_refused_or_kept_as_the_name_they_imitate) {
    new_player("a", "Ada");
    player_handle b = new_player("b");
    struct name_case {
        const char* name;
        const char* error;  // nullptr: kept
        const char* kept;
    } cases[] = {
        {"Ada\u200b", "InvalidParams"},                // zero-width space
        {"\u200bAda", "InvalidParams"},
        {"A\u200cda", "InvalidParams"},                // zero-width non-joiner
        {"Ad\u200da", "InvalidParams"},                // zero-width joiner
        {"Ada\u200e", "InvalidParams"},                // left-to-right mark
        {"\u202eadA", "InvalidParams"},                // right-to-left override
        {"\u202aAda\u202c", "InvalidParams"},          // embedding and its end
        {"\u2066Ada\u2069", "InvalidParams"},          // isolate and its end
        {"Ada\u2060", "InvalidParams"},                // word joiner
        {"\ufeffAda", "InvalidParams"},                // byte order mark
        {"Ad\u00ada", "InvalidParams"},                // soft hyphen
        {"\u3164\u3164\u3164", "InvalidParams"},      // fillers that show nothing
        {"Ad\u0085a", "InvalidParams"},                // a control (next line) inside
        {"Ada\u00a0", "NameNotAvailable"},             // trailing no-break space: trimmed, so "Ada"
        {"\u2003Ada\u3000", "NameNotAvailable"},       // em and ideographic spaces: trimmed
        {"Ada\u00a0Lovelace", nullptr, "Ada Lovelace"}, // a space inside is kept as a plain space
    };
    for (const auto& c : cases) {
        // The bytes are pasted into JSON text unescaped, which works because no row holds a quote,
        // a backslash or a raw ASCII control. U+0085 is the two bytes C2 85 in UTF-8, so it passes
        // the parser and reaches the name rules.
        json name = json::parse(std::string("\"") + c.name + "\"");
        answer r = call("UpdateUserTitleDisplayName", {{"DisplayName", name}}, b.ticket);
        if (c.error) {
            EXPECT_EQ(r.error(), c.error) << c.name;
        } else {
            // Just the last row comes here, so `b` has no name of its own while the refusals run.
            ASSERT_EQ(r.status, 200) << c.name << ": " << r.body.dump();
            EXPECT_EQ(r.data()["DisplayName"], c.kept);
        }
    }
    // Not UTF-8 at all: the body is no JSON text, or the text is no name.
    answer bytes = raw_post("/Client/UpdateUserTitleDisplayName", "{\"DisplayName\": \"Ad\xff\xfe\"}", b.ticket);
    EXPECT_EQ(bytes.status, 400);
    // The social stand-in shows its names to friends: the same rules.
    for (const char* name : {"Ada\u200b", "\u202eadA", "\ufeffBob"}) {
        std::string body = std::string("{\"name\": \"") + name + "\", \"password\": \"long-password\"}";
        auto r = http->Post("/social/signup", body, "application/json");
        // The result is empty when no answer came at all, so it is checked before it is
        // dereferenced.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << name;
        EXPECT_NE(r->body.find("InvalidName"), std::string::npos) << r->body;
    }
}

TEST_F(api, statistics_are_32_bit_and_a_bad_update_changes_nothing) {
    player_handle p = new_player("p");
    ASSERT_EQ(set_stats(p, {{"Score", 1}}).status, 200);
    struct bad {
        // The first two rows lie one step outside the 32-bit range: 2147483648 is INT32_MAX + 1
        // and -2147483649 is INT32_MIN - 1. Further rows cover a fraction, a string, an absent
        // value, an empty or 65-character name, one name given twice, an empty list, and an object
        // where a list belongs.
        json statistics;
    } cases[] = {
        {json::array({{{"StatisticName", "Score"}, {"Value", 2147483648LL}}})},
        {json::array({{{"StatisticName", "Score"}, {"Value", -2147483649LL}}})},
        {json::array({{{"StatisticName", "Score"}, {"Value", 1.5}}})},
        {json::array({{{"StatisticName", "Score"}, {"Value", "7"}}})},
        {json::array({{{"StatisticName", "Score"}}})},
        {json::array({{{"StatisticName", ""}, {"Value", 1}}})},
        {json::array({{{"StatisticName", std::string(65, 's')}, {"Value", 1}}})},
        {json::array({{{"StatisticName", "Score"}, {"Value", 5}}, {{"StatisticName", "Score"}, {"Value", 6}}})},
        // A valid entry beside an invalid one: the whole update is refused.
        {json::array({{{"StatisticName", "gold"}, {"Value", 5}}, {{"StatisticName", "Score"}, {"Value", 1e12}}})},
        {json::array()},
        {json::object()},
    };
    for (const auto& c : cases) {
        answer a = call("UpdatePlayerStatistics", {{"Statistics", c.statistics}}, p.ticket);
        EXPECT_EQ(a.error(), "InvalidParams") << c.statistics.dump();
    }
    // The limits themselves are valid, which pins the range from the inside.
    ASSERT_EQ(set_stats(p, {{"Score", INT32_MAX}, {"gold", INT32_MIN}}).status, 200);
    // Wider than the values allowed, so a number out of range would show as it is; read into an
    // int, 2147483648 would typically wrap to INT32_MIN and pass for the right answer.
    std::map<std::string, int64_t> stats;
    answer relogin = login("p");
    for (const auto& s : relogin.data()["InfoResultPayload"]["PlayerStatistics"]) stats[s["StatisticName"]] = s["Value"];
    EXPECT_EQ(stats, (std::map<std::string, int64_t>{{"Score", INT32_MAX}, {"gold", INT32_MIN}}));
}

TEST_F(api, title_data_is_read_whole_or_by_keys) {
    player_handle p = new_player("p");
    answer empty = call("GetTitleData", json::object(), p.ticket);
    ASSERT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.data()["Data"].empty());
    // Written straight to the store of the running server: the next request must see it without a
    // restart.
    server->store().set_title_data("version", "1.3");
    server->store().set_title_data("news", "hello");
    EXPECT_EQ(call("GetTitleData", json::object(), p.ticket).data()["Data"],
              (json{{"version", "1.3"}, {"news", "hello"}}));
    // A key that does not exist is left out of the answer; it is neither an error nor a null.
    EXPECT_EQ(call("GetTitleData", {{"Keys", {"version", "absent"}}}, p.ticket).data()["Data"], (json{{"version", "1.3"}}));
    // Even a single key has to come in a list.
    EXPECT_EQ(call("GetTitleData", {{"Keys", "version"}}, p.ticket).error(), "InvalidParams");
}

TEST_F(api, malformed_oversized_and_unknown_requests_get_clear_errors) {
    player_handle p = new_player("p");
    for (const std::string& body : {std::string("{"), std::string("[1,2]"), std::string("\"text\""), std::string(""),
                                    std::string("{\"a\":1}garbage")}) {
        // Valid JSON is not enough: a list or a bare string is refused like broken text, and so is
        // an object with something after it.
        answer a = raw_post("/Client/GetTitleData", body, p.ticket);
        EXPECT_EQ(a.status, 400) << body;
        EXPECT_EQ(a.error(), "InvalidRequest") << body;
        // Login needs no ticket, so the same refusal here shows that it does not hang on the
        // session.
        answer l = raw_post("/Client/LoginWithCustomID", body);
        EXPECT_EQ(l.error(), "InvalidRequest") << body;
    }
    // A key of 70 * 1024 = 71,680 bytes in well-formed JSON, sent with a valid ticket, so size is
    // what gets it refused.
    std::string big = json{{"Keys", {std::string(70 * 1024, 'k')}}}.dump();
    answer a = raw_post("/Client/GetTitleData", big, p.ticket);
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.error(), "RequestTooLarge");
    answer unknown = call("DeleteEverything", json::object(), p.ticket);
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.error(), "NotFound");
    // The server is still serving after all of that.
    EXPECT_EQ(call("GetTitleData", json::object(), p.ticket).status, 200);
}

TEST_F(api, requests_beyond_the_rate_answer_429_with_retry_after_per_player) {
    auto c = config();
    // The clock stands still until the test moves it, so nothing refills: the login and three
    // calls use up the four, and the fifth request is refused.
    c.rate_per_second = 2;
    c.rate_burst = 4;
    start(c);
    player_handle a = new_player("a"), b = new_player("b");  // each login took one of its player's four
    for (int i = 0; i < 3; ++i) ASSERT_EQ(call("GetTitleData", json::object(), a.ticket).status, 200) << i;
    answer limited = call("GetTitleData", json::object(), a.ticket);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.error(), "APIClientRequestRateLimitExceeded");
    // The next request is due in 500 ms, but the header counts whole seconds, so the wait is
    // rounded up to 1.
    EXPECT_EQ(limited.retry_after, "1");
    EXPECT_EQ(login("a").status, 429);  // a new login does not escape the limit
    EXPECT_EQ(call("GetTitleData", json::object(), b.ticket).status, 200);  // another player is not held up
    *clock += 500;  // one request's worth at 2 a second
    // Half a second at 2 a second earns exactly one request. That it succeeds also shows that the
    // refused ones were not charged; a debt would have swallowed it.
    EXPECT_EQ(call("GetTitleData", json::object(), a.ticket).status, 200);
    EXPECT_EQ(call("GetTitleData", json::object(), a.ticket).status, 429);
}

TEST_F(api, time_endpoint_answers_whole_seconds_and_nothing_else) {
    auto r = http->Get("/zolgettime/gettime.php");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "1700000000");
    *clock += 1999;
    // The 1.999 seconds that passed count as 1: the time is cut down to whole seconds, where
    // rounding would give 1700000002.
    EXPECT_EQ(http->Get("/zolgettime/gettime.php")->body, "1700000001");
}

TEST_F(api, database_keeps_players_and_schema_across_restarts) {
    player_handle p = new_player("p", "Keeper");
    ASSERT_EQ(set_stats(p, {{"Score", 77}}).status, 200);
    start(config());
    // Account creation is off, so a lost player would show as AccountNotFound and not be quietly
    // replaced by a new one.
    answer a = login("p", false);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.data()["PlayFabId"], p.playfab_id);
    EXPECT_EQ(a.data()["InfoResultPayload"]["AccountInfo"]["TitleInfo"]["DisplayName"], "Keeper");
}

}  // namespace
}  // namespace testing_backend
