// Clients that attack the backend's availability and growth rather than its parsing: slow, idle and
// bodiless connections, floods of connections from one address, password hashing in bulk, guessing,
// account and statistic floods, and the server program's stop under all of that. Loopback only;
// any 127.x.y.z address stands in for another client machine.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "backend_fixture.h"
#include "raw_client.h"
#include "titlebackend/sqlite_storage.h"
#include "free_port.h"

namespace testing_backend {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

json login_body(const std::string& custom_id, bool create) {
    return {{"TitleId", "torvane"}, {"CustomId", custom_id}, {"CreateAccount", create}};
}

class hostile : public backend_fixture {
  protected:
    // A client whose connections come from `source`.
    std::unique_ptr<httplib::Client> client_from(const char* source) {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        c->set_socket_options([source](socket_t fd) { bind_source(fd, source); });
        c->set_connection_timeout(1, 0);
        c->set_read_timeout(1, 0);
        return c;
    }
    static int status_of(const httplib::Result& r) { return r ? r->status : 0; }
    static std::string error_of(const httplib::Result& r) {
        if (!r) return "no answer";
        json j = json::parse(r->body, nullptr, false);
        if (j.contains("error") && j["error"].is_string()) return j["error"];
        if (j.contains("error") && j["error"].is_object()) return j["error"].value("type", "");
        return "";
    }
    static httplib::Result post(httplib::Client& c, const std::string& path, const json& body) {
        return c.Post(path, body.dump(), "application/json");
    }
};

TEST_F(hostile, slow_idle_and_bodiless_clients_leave_logins_answered_within_a_second) {
    auto c = config();
    c.per_address_connections = 2000;  // the whole flood comes from one address and is let in
    c.request_seconds = 3;
    c.threads = 4;
    start(c);
    new_player("legit");

    auto t0 = steady::now();
    std::vector<raw_socket> idle, slow, bodiless;
    for (int i = 0; i < 500; ++i) idle.emplace_back(server->port());
    for (int i = 0; i < 80; ++i) {
        slow.emplace_back(server->port());
        slow.back().send_text("POST /Client/LoginWithCustomID HTTP/1.1\r\nHost: x\r\n");
    }
    // Without Content-Length a POST has no body: answered at once, never waited on.
    for (int i = 0; i < 70; ++i) {
        bodiless.emplace_back(server->port());
        bodiless.back().send_text("POST /Client/GetTitleData HTTP/1.1\r\nHost: x\r\n\r\n");
    }

    auto legit = client_from("127.0.0.1");  // the same address as the flood
    int rounds = 0;
    while (steady::now() - t0 < 3800ms) {
        for (auto& s : slow) s.send_text("X-Slow: 1\r\n");  // each one busy, none ever finished
        auto sent = steady::now();
        auto r = post(*legit, "/Client/LoginWithCustomID", login_body("legit", false));
        ASSERT_EQ(status_of(r), 200) << "round " << rounds << ": "
                                     << (r ? r->body : httplib::to_string(r.error()));
        EXPECT_LT(steady::now() - sent, 1s);
        ++rounds;
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_GE(rounds, 8);
    for (auto& b : bodiless) {
        b.closed_by_server(200);
        EXPECT_NE(b.received().find("HTTP/1.1 400"), std::string::npos) << b.received();
    }
    // Past its time a request that never finished is cut off, however busy its sender keeps it.
    int cut = 0;
    for (auto& s : slow) cut += s.closed_by_server(1000);
    EXPECT_EQ(cut, 80);
}

TEST_F(hostile, one_address_gets_its_share_of_connections_and_no_more) {
    auto c = config();
    c.per_address_connections = 8;
    start(c);
    std::vector<raw_socket> mine;
    for (int i = 0; i < 8; ++i) mine.emplace_back(server->port(), "127.0.0.3");
    for (auto& s : mine) EXPECT_FALSE(s.closed_by_server(100));
    raw_socket ninth(server->port(), "127.0.0.3");
    EXPECT_TRUE(ninth.closed_by_server(1000));
    auto other = client_from("127.0.0.2");
    EXPECT_EQ(status_of(post(*other, "/Client/LoginWithCustomID", login_body("other", true))), 200);
}

TEST_F(hostile, password_hashes_in_bulk_leave_backend_calls_answered_within_a_second) {
    auto c = config();
    c.password_opslimit = 2;
    c.password_memlimit = 64u << 20;
    c.password_hashes_at_once = 1;
    c.password_wait_ms = 20000;  // every sign-up waits its turn: the hashes run back to back
    start(c);
    player_handle p = new_player("legit");

    // More sign-ups than the server has threads of any kind, each holding its request open until
    // its hash is done: seconds of hashing in all.
    constexpr int crowd_size = 32;
    std::atomic<int> signed_up{0};
    std::vector<std::thread> crowd;
    for (int i = 0; i < crowd_size; ++i)
        crowd.emplace_back([&, i] {
            httplib::Client s("127.0.0.1", server->port());
            s.set_read_timeout(30, 0);
            auto r = s.Post("/social/signup",
                            json{{"name", "crowd" + std::to_string(i)}, {"password", "long-password"}}.dump(),
                            "application/json");
            signed_up += status_of(r) == 200;
        });
    std::this_thread::sleep_for(200ms);  // the crowd is in and hashing

    int rounds = 0;
    std::string ticket = p.ticket;
    for (; rounds < 12 && signed_up < crowd_size; ++rounds) {
        // A new connection each round, so any of the server's socket threads may get it.
        auto legit = client_from("127.0.0.1");
        json save{{"Statistics", json::array({{{"StatisticName", "Score"}, {"Value", rounds}}})}};
        // Each round's login opens a session; the calls after it use that one (a player keeps only
        // a few).
        std::pair<const char*, std::function<httplib::Result()>> calls[] = {
            {"login",
             [&] {
                 auto r = post(*legit, "/Client/LoginWithCustomID", login_body("legit", false));
                 if (status_of(r) == 200) ticket = json::parse(r->body)["data"]["SessionTicket"];
                 return r;
             }},
            {"save",
             [&] {
                 return legit->Post("/Client/UpdatePlayerStatistics", {{"X-Authorization", ticket}}, save.dump(),
                                    "application/json");
             }},
            {"board",
             [&] {
                 return legit->Post("/Client/GetLeaderboard", {{"X-Authorization", ticket}},
                                    json{{"StatisticName", "Score"}}.dump(), "application/json");
             }},
        };
        for (auto& [what, call] : calls) {
            auto sent = steady::now();
            auto r = call();
            EXPECT_EQ(status_of(r), 200) << what << ": " << (r ? r->body : httplib::to_string(r.error()));
            EXPECT_LT(steady::now() - sent, 1s) << what << " in round " << rounds;
        }
        std::this_thread::sleep_for(100ms);
    }
    for (auto& t : crowd) t.join();
    EXPECT_EQ(signed_up, crowd_size);
    EXPECT_GE(rounds, 3) << "the sign-ups were done before the backend calls could be timed";
}

TEST_F(hostile, an_unknown_name_costs_a_sign_in_what_a_wrong_password_costs) {
    auto c = config();
    c.password_opslimit = 1;
    c.password_memlimit = 32u << 20;  // enough work that the hash, not the request, decides the time
    start(c);
    social("ada");
    // Taken in turns, so a change in the machine's load falls on both alike.
    std::vector<double> wrong_ms, unknown_ms;
    auto time_ms = [&](const std::string& name) {
        auto t0 = steady::now();
        auto r =
            http->Post("/social/login",
                       json{{"name", name}, {"password", "wrong-password"}, {"app_id", "torvane"}}.dump(),
                       "application/json");
        EXPECT_EQ(status_of(r), 401);
        return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
    };
    for (int i = 0; i < 9; ++i) {
        wrong_ms.push_back(time_ms("ada"));
        unknown_ms.push_back(time_ms("nobody-at-all"));
    }
    std::sort(wrong_ms.begin(), wrong_ms.end());
    std::sort(unknown_ms.begin(), unknown_ms.end());
    double wrong = wrong_ms[4], unknown = unknown_ms[4];
    // Without the stand-in hash an unknown name answers some thirty times faster.
    EXPECT_GT(unknown, wrong * 0.3) << "wrong password " << wrong << " ms, unknown name " << unknown << " ms";
}

TEST_F(hostile, failures_signups_and_new_accounts_are_limited_per_address_and_name) {
    auto c = config();
    c.failures_per_second = 0.2;  // one more try every 5 s
    c.failures_burst = 3;
    c.accounts_per_second = 0.1;
    c.accounts_burst = 2;
    start(c);
    auto expect_limited = [](const httplib::Result& r, const std::string& what) {
        EXPECT_EQ(status_of(r), 429) << what;
        EXPECT_TRUE(r && !r->get_header_value("Retry-After").empty()) << what;
    };

    // Failed custom-id logins hold up their address, and only it.
    auto a = client_from("127.0.0.11");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            error_of(post(*a, "/Client/LoginWithCustomID", login_body("ghost" + std::to_string(i), false))),
            "AccountNotFound");
    expect_limited(post(*a, "/Client/LoginWithCustomID", login_body("ghost", false)), "4th failed custom id");
    auto b = client_from("127.0.0.12");
    EXPECT_EQ(status_of(post(*b, "/Client/LoginWithCustomID", login_body("fresh", true))), 200);
    *clock += 5000;
    EXPECT_EQ(error_of(post(*a, "/Client/LoginWithCustomID", login_body("ghost", false))), "AccountNotFound");

    // Failed social-token logins the same.
    auto t = client_from("127.0.0.13");
    json bad_token{{"TitleId", "torvane"}, {"AccessToken", "made-up"}, {"CreateAccount", true}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(error_of(post(*t, "/Client/LoginWithFacebook", bad_token)), "InvalidFacebookToken");
    expect_limited(post(*t, "/Client/LoginWithFacebook", bad_token), "4th bad token");

    // Sign-in guesses: per address across names, and per name across addresses.
    http->Post("/social/signup", json{{"name", "ada"}, {"password", "secret-ada"}}.dump(),
               "application/json");
    auto g = client_from("127.0.0.14");
    for (const char* name : {"ada", "bob", "cy"})
        EXPECT_EQ(status_of(post(*g, "/social/login",
                                 {{"name", name}, {"password", "guess-guess"}, {"app_id", "torvane"}})),
                  401);
    expect_limited(
        post(*g, "/social/login", {{"name", "ada"}, {"password", "secret-ada"}, {"app_id", "torvane"}}),
        "a guessing address, even with the right password");
    for (const char* source : {"127.0.0.15", "127.0.0.16"})
        EXPECT_EQ(status_of(post(*client_from(source), "/social/login",
                                 {{"name", "ada"}, {"password", "guess-guess"}, {"app_id", "torvane"}})),
                  401);
    expect_limited(post(*client_from("127.0.0.17"), "/social/login",
                        {{"name", "ada"}, {"password", "guess-guess"}, {"app_id", "torvane"}}),
                   "a guessed-at name from a fresh address");

    // New accounts and sign-ups from one address.
    auto n = client_from("127.0.0.18");
    for (const char* id : {"n1", "n2"})
        EXPECT_EQ(status_of(post(*n, "/Client/LoginWithCustomID", login_body(id, true))), 200);
    expect_limited(post(*n, "/Client/LoginWithCustomID", login_body("n3", true)), "3rd new account");
    EXPECT_EQ(status_of(post(*n, "/Client/LoginWithCustomID", login_body("n1", false))),
              200);  // existing ones still log in
    for (const char* name : {"sue", "sam"})
        EXPECT_EQ(status_of(post(*n, "/social/signup", {{"name", name}, {"password", "long-password"}})),
                  200);
    expect_limited(post(*n, "/social/signup", {{"name", "sid"}, {"password", "long-password"}}),
                   "3rd sign-up");
    EXPECT_EQ(status_of(post(*n, "/social/signup", {{"name", "ada"}, {"password", "long-password"}})), 409);
}

TEST_F(hostile, refused_logins_write_no_session) {
    auto c = config();
    c.rate_per_second = 2;
    c.rate_burst = 4;
    start(c);
    new_player("busy");
    int ok = 1;
    for (int i = 0; i < 200; ++i) ok += login("busy", false).status == 200;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(titlebackend::database_path(dir).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sessions", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), ok);
    EXPECT_EQ(ok, 4);
    sqlite3_finalize(q);
    sqlite3_close(db);
}

TEST_F(hostile, statistic_names_are_capped_per_player_and_per_title) {
    auto c = config();
    c.statistics_per_player = 12;
    c.statistics_per_title = 14;
    start(c);
    player_handle p = new_player("p"), q = new_player("q");
    json ten = json::object();
    for (const char* n : {"Score", "gold", "emblem", "knife", "pknifes", "uknifes", "emblems", "quarryopened",
                          "curtime", "chestdaytimer"})
        ten[n] = 1;
    ASSERT_EQ(set_stats(p, ten).status, 200);
    answer over = set_stats(p, {{"x1", 1}, {"x2", 1}, {"x3", 1}});
    EXPECT_EQ(over.error(), "StatisticCountLimitExceeded");
    auto pid = server->store().player_by_custom_id("p")->id;
    EXPECT_EQ(server->store().statistics_of(pid).size(), 10u);  // nothing of the refused update stayed
    EXPECT_EQ(set_stats(p, {{"x1", 1}, {"x2", 1}, {"Score", 5}}).status, 200);
    EXPECT_EQ(set_stats(p, {{"x3", 1}}).error(), "StatisticCountLimitExceeded");
    // Refused saves left nothing counted: the title holds the ten, x1 and x2, 12 of 14.
    EXPECT_EQ(set_stats(q, {{"y1", 1}}).status, 200);
    EXPECT_EQ(set_stats(q, {{"y2", 1}}).status, 200);
    EXPECT_EQ(set_stats(q, {{"y3", 1}}).error(), "StatisticCountLimitExceeded");
    // After a restart the count is what storage (or the shared set) holds: the same 14.
    start(c);
    EXPECT_EQ(set_stats(q, {{"y3", 1}}).error(), "StatisticCountLimitExceeded");
    EXPECT_EQ(set_stats(q, {{"gold", 7}}).status, 200);
}

TEST_F(hostile, one_player_cannot_use_up_the_titles_statistic_names) {
    // The default caps: 100 names a player, 1000 the title; twenty saves of fifty new names each
    // would be the title's whole allowance.
    player_handle hoarder = new_player("hoarder");
    for (int save = 0; save < 20; ++save) {
        json fifty = json::object();
        for (int i = 0; i < 50; ++i) fifty["hoard" + std::to_string(save * 50 + i)] = 1;
        answer a = set_stats(hoarder, fifty);
        if (save < 2)
            EXPECT_EQ(a.status, 200) << "save " << save << ": " << a.body.dump();
        else
            EXPECT_EQ(a.error(), "StatisticCountLimitExceeded") << "save " << save;
    }
    player_handle newcomer = new_player("newcomer");
    answer a = set_stats(newcomer, {{"Score", 10}, {"wins", 1}});
    EXPECT_EQ(a.status, 200) << a.body.dump();
    auto id = server->store().player_by_custom_id("newcomer")->id;
    EXPECT_EQ(server->store().statistics_of(id).size(), 2u);
}

TEST_F(hostile, a_login_storm_keeps_a_players_sessions_bounded) {
    constexpr int logins = 40;
    const auto kept = static_cast<size_t>(titlebackend::server_config::default_sessions_per_player);
    new_player("calm");
    std::vector<std::string> tickets;
    for (int i = 0; i < logins; ++i) {
        answer a = login("storm");
        ASSERT_EQ(a.status, 200) << a.body.dump();
        tickets.push_back(a.data()["SessionTicket"]);
    }
    auto storm = server->store().player_by_custom_id("storm")->id;
    auto calm = server->store().player_by_custom_id("calm")->id;
    EXPECT_EQ(server->store().session_count(storm), kept);
    EXPECT_EQ(server->store().session_count(calm), 1u);  // another player's sessions are their own
    // The newest stay; the older were retired, everywhere a ticket is looked up.
    for (size_t i = 0; i < tickets.size(); ++i) {
        answer a = call("GetTitleData", json::object(), tickets[i]);
        if (i + kept < tickets.size())
            EXPECT_EQ(a.error(), "NotAuthenticated") << "ticket " << i;
        else
            EXPECT_EQ(a.status, 200) << "ticket " << i << ": " << a.body.dump();
    }
}

TEST_F(hostile, a_damaged_database_refuses_the_start) {
    server.reset();
    std::string d = make_temp_dir();
    std::ofstream(titlebackend::database_path(d)) << std::string(8192, 'x');
    auto c = config();
    c.data_dir = d;
    // Leak checking at exit shows a connection left open.
    EXPECT_ANY_THROW((void)std::make_unique<titlebackend::server>(c));
    std::filesystem::remove_all(d);
}

// ---- the server program ------------------------------------------------------------------------

// torvane-server as a child process, stopped by SIGKILL at the latest when the test ends.
struct server_program {
    pid_t pid = -1;
    int port = testing_support::free_port();
    std::string dir = make_temp_dir();

    explicit server_program(std::vector<std::string> extra) {
        std::vector<std::string> args{TORVANE_SERVER_PROGRAM,
                                      "--http-port",
                                      std::to_string(port),
                                      "--rooms-port",
                                      "0",
                                      "--data-dir",
                                      dir};
        args.insert(args.end(), extra.begin(), extra.end());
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
    ~server_program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(dir);
    }
    bool wait_up() {
        httplib::Client c("127.0.0.1", port);
        auto until = steady::now() + 20s;
        while (steady::now() < until) {
            if (c.Get("/zolgettime/gettime.php")) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Kilobytes of the process's memory: "VmRSS" now, "VmHWM" the most it ever held.
    long memory_kb(const std::string& field) const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
        return -1;
    }
};

TEST(hostile_program, term_stops_the_server_within_two_seconds_while_clients_dawdle) {
    server_program p({"--http-per-address", "1000"});
    ASSERT_TRUE(p.wait_up());
    std::vector<raw_socket> held;
    for (int i = 0; i < 200; ++i) held.emplace_back(p.port);
    for (int i = 0; i < 80; ++i) {
        held.emplace_back(p.port);
        held.back().send_text("GET /zolgettime/gettime.php HTTP/1.1\r\nX-Slow: 1\r\n");
    }
    std::this_thread::sleep_for(200ms);
    auto t0 = steady::now();
    kill(p.pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(p.pid, &status, WNOHANG)) == 0 && steady::now() - t0 < 5s)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(done, p.pid) << "still running 5 s after TERM";
    p.pid = -1;
    EXPECT_LT(steady::now() - t0, 2s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(hostile_program, sixty_four_concurrent_signups_stay_under_the_memory_ceiling) {
    // Real Argon2id limits (64 MiB a hash), two hashes at once. The ceiling: the process's peak
    // grows by no more than those two hashes and 64 MiB besides.
    server_program p({"--http-per-address", "1000", "--account-burst", "1000", "--password-hashes", "2"});
    ASSERT_TRUE(p.wait_up());
    long before = p.memory_kb("VmRSS");
    ASSERT_GT(before, 0);
    std::vector<int> status(64);
    std::vector<std::string> retry(64);
    std::vector<std::thread> pool;
    for (int i = 0; i < 64; ++i)
        pool.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", p.port);
            c.set_read_timeout(30, 0);
            auto r = c.Post("/social/signup",
                            json{{"name", "crowd" + std::to_string(i)}, {"password", "pass-word"}}.dump(),
                            "application/json");
            status[i] = r ? r->status : 0;
            if (r) retry[i] = r->get_header_value("Retry-After");
        });
    for (auto& t : pool) t.join();
    long peak = p.memory_kb("VmHWM");
    int created = 0;
    for (int i = 0; i < 64; ++i) {
        EXPECT_TRUE(status[i] == 200 || status[i] == 503) << i << ": " << status[i];
        if (status[i] == 503) {
            EXPECT_FALSE(retry[i].empty());
        }
        created += status[i] == 200;
    }
    EXPECT_GE(created, 2);
    EXPECT_LT(peak - before, (2 * 64 + 64) * 1024L) << "peak " << peak << " kB, before " << before << " kB";
}

TEST(hostile_program, out_of_range_options_are_refused_with_exit_code_2) {
    std::string dir = make_temp_dir();
    const std::vector<std::string> bad = {
        "--http-port 70000",    "--http-port -1",       "--rooms-port 70000",     "--rooms-port -5",
        "--body-limit -1",      "--body-limit 0",       "--ticket-lifetime -5",   "--ticket-lifetime 0",
        "--rate-limit -1",      "--rate-burst 0",       "--http-threads 0",       "--http-threads -3",
        "--max-peers 0",        "--max-peers 40000",    "--peer-timeout -1",      "--password-hashes 0",
        "--http-per-address 0", "--request-seconds -1", "--accounts-per-hour -1", "--room-threads 0",
        "--room-threads 17",    "--http-io-threads -1", "--http-io-threads 300",
    };
    for (const auto& line : bad) {
        std::string cmd = "timeout 20 " + std::string(TORVANE_SERVER_PROGRAM) + " --data-dir '" + dir + "' " +
                          line + " >/dev/null 2>&1";
        int st = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << line;
    }
    // A database that cannot be opened ends the start with 1, and with no leak (the leak checker
    // would change the code).
    std::ofstream(titlebackend::database_path(dir)) << std::string(8192, 'x');
    std::string cmd = "timeout 20 " + std::string(TORVANE_SERVER_PROGRAM) + " --data-dir '" + dir +
                      "' --rooms-port 0 --http-port " + std::to_string(testing_support::free_port()) + " >/dev/null 2>&1";
    int st = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace testing_backend
