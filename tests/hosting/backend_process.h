// The real torvane-server program as a title-backend node of the test: started on a free loopback
// port, waited for until it answers, and spoken to over HTTP.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "free_port.h"

namespace testing_hosting {

using testing_support::free_port;

using json = nlohmann::json;

// Polls `path` until it answers 200 or `limit` passes.
inline bool wait_until_answering(int port, std::chrono::seconds limit,
                                 const char* path = "/zolgettime/gettime.php") {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(1, 0);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto r = c.Get(path); r && r->status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class backend_process {
  public:
    // `extra` is appended to the command line (the storage, the limits).
    backend_process(const std::vector<std::string>& extra, const std::string& log) : port_(free_port()) {
        std::vector<std::string> argv = {TORVANE_SERVER_PROGRAM, "--rooms-port", "0", "--http-port",
                                         std::to_string(port_)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        testing_support::child_options o;
        o.output = log;
        child_.start(argv, o);
    }
    bool wait_ready() { return wait_until_answering(port_, std::chrono::seconds(30)); }
    int port() const { return port_; }
    testing_support::child_process& process() { return child_; }

  private:
    int port_;
    testing_support::child_process child_;
};

// Logs a new player in by custom id; its session ticket, or empty on failure.
inline std::string login(httplib::Client& c, const std::string& custom_id) {
    json body{{"TitleId", "torvane"}, {"CustomId", custom_id}, {"CreateAccount", true}};
    auto r = c.Post("/Client/LoginWithCustomID", body.dump(), "application/json");
    if (!r || r->status != 200) return {};
    return json::parse(r->body)["data"]["SessionTicket"];
}

inline bool update_score(httplib::Client& c, const std::string& ticket, int value) {
    json body{{"Statistics", {{{"StatisticName", "Score"}, {"Value", value}}}}};
    auto r = c.Post("/Client/UpdatePlayerStatistics", {{"X-Authorization", ticket}}, body.dump(),
                    "application/json");
    return r && r->status == 200;
}

}  // namespace testing_hosting
