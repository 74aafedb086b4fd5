// A real title backend on a loopback port over a fresh SQLite database, with a clock the test moves.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "titlebackend/server.h"

#ifdef TORVANE_TEST_POSTGRES
#include "postgres_server.h"
#endif
#ifdef TORVANE_TEST_REDIS
#include "redis_server.h"
#endif

namespace testing_backend {

using json = nlohmann::json;

// mkdtemp() replaces the trailing X characters inside `pattern` itself, so the returned string is
// the real path. The caller has to remove the folder; the fixture does so in TearDown().
inline std::string make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvane-backend-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A status of 0 means that no HTTP answer arrived at all; the body is then null.
struct answer {
    int status = 0;
    json body;
    std::string retry_after;
    // Only for answers that carry "data": the const lookup does not cope with a missing key. The
    // reference lives as long as this answer.
    const json& data() const { return body["data"]; }
    // Empty when an object has no "error" key; a body that is not an object makes value() throw.
    std::string error() const { return body.value("error", std::string()); }
};

// GoogleTest builds a new object for each test, so folder, clock and database are not shared
// between tests, while they do stay the same across every start() within one test.
class backend_fixture : public ::testing::Test {
protected:
    std::string dir = make_temp_dir();
    // Milliseconds since the epoch. Atomic because the server's threads may read it while the test
    // moves it.
    std::shared_ptr<std::atomic<int64_t>> clock = std::make_shared<std::atomic<int64_t>>(1700000000000);
    std::unique_ptr<titlebackend::server> server;
    std::unique_ptr<httplib::Client> http;
#ifdef TORVANE_TEST_POSTGRES
    // The same tests also run on PostgreSQL: each on a database of its own.
    std::string database_url = postgres_server::shared().fresh_database();
#endif
#ifdef TORVANE_TEST_REDIS
    // ... and on PostgreSQL with the shared state in a Redis server of the test's own.
    std::unique_ptr<testing_redis::redis_server> redis = std::make_unique<testing_redis::redis_server>();
#endif

    // Tests that want other limits change this before start().
    titlebackend::server_config config() {
        titlebackend::server_config c;
        // Port 0 lets the system choose a free one; start() asks the server which it got.
        c.port = 0;
        c.data_dir = dir;
#ifdef TORVANE_TEST_POSTGRES
        c.database_url = database_url;
#endif
#ifdef TORVANE_TEST_REDIS
        c.redis_url = redis->url();
#endif
        c.fast_password_hashing();
        // The clock stands still unless a test moves it, so a used-up allowance would not refill.
        // The rate test puts its own figures into the config it gets from here.
        c.rate_per_second = 0;
        c.accounts_per_second = 0;
        c.failures_per_second = 0;
        c.threads = 8;
        // The lambda holds its own shared_ptr, so the clock lives as long as any server that reads
        // it.
        c.clock_ms = [clk = clock] { return clk->load(); };
        c.log = [](const char*, const std::string&) {};
        return c;
    }

    void SetUp() override { start(config()); }
    // The server is closed before its folder is deleted from under it.
    void TearDown() override {
        http.reset();
        server.reset();
        std::filesystem::remove_all(dir);
    }

    // The old server is gone before the new one opens the same data. The client is rebuilt because
    // the port may differ. A failed ASSERT leaves only this function, with `http` still empty.
    void start(titlebackend::server_config c) {
        http.reset();
        server.reset();
        server = std::make_unique<titlebackend::server>(std::move(c));
        ASSERT_TRUE(server->start());
        http = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        http->set_keep_alive(true);
        http->set_tcp_nodelay(true);
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(server->port()); }

    // Sends the body untouched, valid JSON or not. An empty ticket means no header.
    answer raw_post(const std::string& path, const std::string& body, const std::string& ticket = {}) {
        httplib::Headers h;
        if (!ticket.empty()) h.emplace("X-Authorization", ticket);
        auto r = http->Post(path, h, body, "application/json");
        answer a;
        if (!r) return a;
        a.status = r->status;
        // With exceptions off, a body that is not JSON gives a discarded value instead of
        // throwing.
        a.body = json::parse(r->body, nullptr, false);
        a.retry_after = r->get_header_value("Retry-After");
        return a;
    }

    answer call(const std::string& op, const json& body, const std::string& ticket = {}) {
        return raw_post("/Client/" + op, body.dump(), ticket);
    }

    // Asks for the account info and statistics that tests read from InfoResultPayload.
    static json info_all() {
        return {{"GetUserData", true}, {"GetUserAccountInfo", true}, {"GetPlayerStatistics", true}};
    }

    answer login(const std::string& custom_id, bool create = true) {
        return call("LoginWithCustomID", {{"TitleId", "torvane"},
                                          {"CustomId", custom_id},
                                          {"CreateAccount", create},
                                          {"InfoRequestParameters", info_all()}});
    }

    // A new player with a ticket; optionally named and with a Score.
    struct player_handle {
        std::string ticket, playfab_id;
    };
    // Costs one request, or two with a name, which counts when a rate limit is set. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    player_handle new_player(const std::string& custom_id, const std::string& name = {}) {
        answer a = login(custom_id);
        EXPECT_EQ(a.status, 200) << a.body.dump();
        player_handle p{a.data()["SessionTicket"], a.data()["PlayFabId"]};
        if (!name.empty()) {
            answer n = call("UpdateUserTitleDisplayName", {{"DisplayName", name}}, p.ticket);
            EXPECT_EQ(n.status, 200) << n.body.dump();
        }
        return p;
    }

    // Turns {"Score": 12} into [{"StatisticName": "Score", "Value": 12}]. Object keys are unique,
    // so a list that repeats a name has to be built by hand.
    answer set_stats(const player_handle& p, const json& stats) {
        json list = json::array();
        for (const auto& [k, v] : stats.items()) list.push_back({{"StatisticName", k}, {"Value", v}});
        return call("UpdatePlayerStatistics", {{"Statistics", list}}, p.ticket);
    }

    // Social stand-in: an account signed in with the given permissions; returns the access token.
    struct social_handle {
        std::string token, user_id;
    };
    // Signs up and then logs in with a password derived from the name. The returned token is what
    // login_social() takes.
    social_handle social(const std::string& name, const json& permissions = {"public_profile", "user_friends"}) {
        auto s = http->Post("/social/signup", json{{"name", name}, {"password", "secret-" + name}}.dump(),
                            "application/json");
        EXPECT_TRUE(s && s->status == 200) << (s ? s->body : "no answer");
        auto r = http->Post("/social/login",
                            json{{"name", name}, {"password", "secret-" + name}, {"app_id", "torvane"},
                                 {"permissions", permissions}}
                                .dump(),
                            "application/json");
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        json j = json::parse(r->body);
        return {j["access_token"], j["user_id"]};
    }

    answer login_social(const std::string& token, bool create = true) {
        return call("LoginWithFacebook", {{"TitleId", "torvane"},
                                          {"AccessToken", token},
                                          {"CreateAccount", create},
                                          {"InfoRequestParameters", info_all()}});
    }
};

}  // namespace testing_backend
