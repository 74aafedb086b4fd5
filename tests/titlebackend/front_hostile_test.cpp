// Attacks on the HTTP front itself, before storage is involved: paths built to make a matcher
// work, a crowd of idle connections holding every place, and requests sent back to back on one
// connection. Loopback only; any 127.x.y.z address stands in for another client machine.
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "raw_client.h"

namespace testing_backend {
namespace {

class front_hostile : public backend_fixture {
  protected:
    std::unique_ptr<httplib::Client> client_from(const char* source) {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        c->set_socket_options([source](socket_t fd) { bind_source(fd, source); });
        c->set_connection_timeout(2, 0);
        c->set_read_timeout(5, 0);
        return c;
    }
    static std::string login_text(const std::string& custom_id) {
        return json{{"TitleId", "torvane"}, {"CustomId", custom_id}, {"CreateAccount", true}}.dump();
    }
    static std::string request(const std::string& method, const std::string& path,
                               const std::string& body = {}, const std::string& extra_headers = {}) {
        std::string r = method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + extra_headers;
        if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return r + "\r\n" + body;
    }
    // The status codes of the answers in `text`, in order.
    static std::vector<int> statuses(const std::string& text) {
        std::vector<int> out;
        for (size_t at = text.find("HTTP/1.1 "); at != std::string::npos; at = text.find("HTTP/1.1 ", at + 1))
            out.push_back(std::stoi(text.substr(at + 9, 3)));
        return out;
    }
};

TEST_F(front_hostile, long_paths_are_answered_and_the_server_goes_on) {
    struct path_case {
        std::string path;
        int status;
    } cases[] = {
        {"/Client/" + std::string(28000, 'A'), 404},
        {"/Client/" + std::string(65, 'a'), 404},
        {"/Client/" + std::string(64, 'a'), 404},  // within the bound: an operation the backend lacks
        {"/social/" + std::string(28000, '7') + "/picture", 404},
        {"/store/" + std::string(28000, 'i'), 404},
        {"/Client/Login" + std::string(20000, '/'), 404},
    };
    for (const auto& c : cases) {
        raw_socket s(server->port());
        ASSERT_TRUE(s.send_text(request("POST", c.path, "{}")));
        ASSERT_TRUE(s.await_text("\r\n\r\n", 1, 10000)) << c.path.size() << ": " << s.received();
        EXPECT_EQ(statuses(s.received()), std::vector<int>{c.status}) << c.path.substr(0, 40);
        EXPECT_EQ(login("after" + std::to_string(c.path.size())).status, 200);
    }
}

TEST_F(front_hostile, at_the_connection_cap_the_longest_idle_connection_makes_room) {
    auto c = config();
    c.max_connections = 64;
    c.per_address_connections = 4;
    c.keep_alive_seconds = 60;  // the crowd stays as long as the test needs
    c.request_seconds = 60;
    start(c);
    // A connection in the middle of a request (its headers in, its body not yet), the oldest of all.
    std::string body = login_text("patient");
    raw_socket midway(server->port(), "127.0.1.100");
    ASSERT_TRUE(
        midway.send_text("POST /Client/LoginWithCustomID HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                         "Content-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n"));
    ASSERT_TRUE(midway.await_text("100 Continue", 1, 10000)) << midway.received();
    // Then idle connections from sixteen addresses, four each, up to the cap.
    std::vector<raw_socket> crowd;
    for (int a = 0; a < 16; ++a) {
        std::string source = "127.0.1." + std::to_string(a + 1);
        for (int i = 0; i < 4 && crowd.size() < 63; ++i) {
            crowd.emplace_back(server->port(), source.c_str());
            ASSERT_TRUE(crowd.back().connected());
        }
    }
    for (auto& s : crowd) ASSERT_FALSE(s.closed_by_server(20)) << "below the cap every connection is kept";

    // A fresh client at the cap gets in and logs in; one idle connection made the room.
    auto fresh = client_from("127.0.2.1");
    auto r = fresh->Post("/Client/LoginWithCustomID", login_text("fresh"), "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200) << r->body;
    int closed = 0;
    for (auto& s : crowd) closed += s.closed_by_server(closed ? 10 : 100);
    EXPECT_EQ(closed, 1);
    // The request under way was never cut: its body arrives and it is answered.
    ASSERT_TRUE(midway.send_text(body));
    ASSERT_TRUE(midway.await_text("HTTP/1.1 200", 1, 10000)) << midway.received();
}

TEST_F(front_hostile, pipelined_requests_are_answered_in_order) {
    player_handle p = new_player("piper");
    std::string auth = "X-Authorization: " + p.ticket + "\r\n";
    std::string save = json{{"Statistics", json::array({{{"StatisticName", "Score"}, {"Value", 3}}})}}.dump();
    std::string board = json{{"StatisticName", "Score"}}.dump();
    struct pipeline_case {
        const char* what;
        std::vector<std::string> requests;
        std::vector<int> statuses;
    } cases[] = {
        {"login, unknown, time",
         {request("POST", "/Client/LoginWithCustomID", login_text("piper")), request("GET", "/nope"),
          request("GET", "/zolgettime/gettime.php")},
         {200, 404, 200}},
        {"saves waiting for their commit",
         {request("POST", "/Client/UpdatePlayerStatistics", save, auth),
          request("POST", "/Client/UpdatePlayerStatistics", save, auth)},
         {200, 200}},
        {"a worker's answer, then one made in place",
         {request("POST", "/Client/GetLeaderboard", board, auth),
          request("POST", "/Client/GetTitleData", "{}"), request("GET", "/zolgettime/gettime.php")},
         {200, 401, 200}},
        {"the social stand-in's own workers",
         {request("GET", "/social/app?app_id=torvane"), request("GET", "/social/me")},
         {200, 401}},
    };
    for (const auto& c : cases) {
        raw_socket s(server->port());
        std::string all;
        for (const auto& r : c.requests) all += r;
        ASSERT_TRUE(s.send_text(all));  // at once: every request is in before the first answer
        s.await_text("HTTP/1.1 ", static_cast<int>(c.statuses.size()), 10000);
        EXPECT_EQ(statuses(s.received()), c.statuses) << c.what << ":\n" << s.received();
    }
}

}  // namespace
}  // namespace testing_backend
