// The Redis user of docs/hosting on a real redis-server: a backend node and a game node of the
// room service, given the password only through the environment, do their work as that user,
// which may do nothing else.
#include <gtest/gtest.h>

#include "backend_process.h"
#include "hosting_test_paths.h"

namespace testing_hosting {
namespace {

using testing_support::run_command;

// Starts a private redis-server with the shipped ACL file, its placeholder replaced by a test
// password, and sends it commands through redis-cli as a chosen user. The test waits until the
// server answers, runs a backend node and a game node as torvane, and looks at their keys through
// an added admin user. It then checks that neither node exposes the password, and that commands
// outside the user's rights are refused. All files, the socket included, live in the caller's
// temp_dir, which must outlive this object.
class redis_with_the_shipped_users {
  public:
    explicit redis_with_the_shipped_users(const temp_dir& dir, const std::string& password)
        : socket_(dir / "redis.sock") {
        std::string users =
            replace_all(read_text(hosting_dir() / "redis-users.acl"), "THE-PASSWORD", password);
        // The test's own way in, to look at what the nodes wrote.
        write_text(dir / "users.acl", users + "user admin on >admin-password ~* &* +@all\n");
        // Port 0 turns TCP off, so the socket is the only way in and no free port is needed. The
        // empty save and appendonly no keep Redis from writing its data to disk.
        write_text(dir / "redis.conf", "port 0\nunixsocket " + socket_ + "\nunixsocketperm 700\ndir " +
                                           dir.path().string() + "\nsave \"\"\nappendonly no\naclfile " +
                                           (dir / "users.acl") + "\n");
        testing_support::child_options o;
        o.output = dir / "redis.log";
        server_.start({"redis-server", dir / "redis.conf"}, o);
    }
    // Makes up to 500 attempts with 10 ms between them, so at least about five seconds pass before
    // it gives up. A PONG for admin also shows that the ACL file was loaded, since that user
    // exists only there.
    bool wait_ready() {
        for (int i = 0; i < 500; ++i) {
            if (as("admin", "admin-password", {"PING"}) == "PONG\n") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // redis-cli's answer to `command` as `user` (no user: the default one).
    std::string as(const std::string& user, const std::string& password,
                   std::vector<std::string> command) const {
        std::vector<std::string> argv = {"redis-cli", "-s", socket_};
        // With an empty user no credentials are sent at all, and `password` is ignored.
        // --no-auth-warning keeps redis-cli's notice about passwords out of answers that are
        // compared whole.
        if (!user.empty()) argv.insert(argv.end(), {"--user", user, "--pass", password, "--no-auth-warning"});
        argv.insert(argv.end(), command.begin(), command.end());
        std::string out;
        // The exit status is dropped because callers judge the text: a refusal is an expected
        // answer here, and a failed connection simply is not PONG.
        run_command(argv, &out);
        return out;
    }
    // The password between the colon and the @ is left empty; the nodes get it from
    // TORVANE_REDIS_PASSWORD.
    std::string url_for(const std::string& user) const { return "unix://" + user + ":@" + socket_; }

  private:
    std::string socket_;
    testing_support::child_process server_;
};

TEST(redis_acl, the_nodes_user_serves_the_backend_and_the_room_directory_and_nothing_else) {
    temp_dir dir;
    const std::string password = "r3dis-Only-In-The-Environment";
    redis_with_the_shipped_users redis(dir, password);
    ASSERT_TRUE(redis.wait_ready()) << read_text(dir / "redis.log");
    const std::string env = "TORVANE_REDIS_PASSWORD=" + password;

    // A backend node: its leaderboard lives in Redis.
    int http = free_port();
    testing_support::child_options o;
    o.output = dir / "backend.log";
    o.env = {env};
    testing_support::child_process backend(
        {TORVANE_SERVER_PROGRAM, "--rooms-port", "0", "--http-port", std::to_string(http), "--data-dir",
         dir / "data", "--redis", redis.url_for("torvane")},
        o);
    ASSERT_TRUE(wait_until_answering(http, std::chrono::seconds(30))) << read_text(dir / "backend.log");
    httplib::Client c("127.0.0.1", http);
    std::string ticket = login(c, "acl-player");
    ASSERT_FALSE(ticket.empty()) << read_text(dir / "backend.log");
    ASSERT_TRUE(update_score(c, ticket, 1234));
    json ask{{"StatisticName", "Score"}, {"StartPosition", 0}, {"MaxResultsCount", 10}};
    auto board =
        c.Post("/Client/GetLeaderboard", {{"X-Authorization", ticket}}, ask.dump(), "application/json");
    ASSERT_TRUE(board && board->status == 200) << (board ? board->body : "no answer");
    auto entries = json::parse(board->body)["data"]["Leaderboard"];
    // Redis and the data folder both start empty, so the one player who saved a score is the whole
    // board.
    ASSERT_EQ(entries.size(), 1u) << entries;
    EXPECT_EQ(entries[0]["StatValue"], 1234);

    // A game node: it announces itself in the room directory.
    write_text(dir / "ticket-secret", "a secret the lobby and its game nodes share\n");
    // The options are reused with only the log changed, so the game node inherits the password
    // variable set for the backend.
    o.output = dir / "game.log";
    // The rooms port is UDP, so a free datagram port is asked for rather than a TCP one.
    int udp = free_port(SOCK_DGRAM);
    testing_support::child_process game(
        {TORVANE_SERVER_PROGRAM, "--role", "game", "--bind", "127.0.0.1", "--rooms-port", std::to_string(udp),
         "--http-port", "0", "--redis", redis.url_for("torvane"), "--ticket-secret-file",
         dir / "ticket-secret"},
        o);
    std::string nodes;
    // The announcement comes some time after the process starts, so its key is polled for. The
    // loop ends at the first match or after 500 tries, and the check below then reports a miss
    // with the node's log.
    for (int i = 0; i < 500 && nodes.find("torvane:rooms:") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Asked as admin, because torvane itself is refused KEYS, as the table below checks.
        nodes = redis.as("admin", "admin-password", {"KEYS", "torvane:rooms:*"});
    }
    EXPECT_NE(nodes.find("torvane:rooms:"), std::string::npos) << read_text(dir / "game.log");
    std::string backend_keys = redis.as("admin", "admin-password", {"KEYS", "torvane:torvane:*"});
    EXPECT_NE(backend_keys.find("torvane:torvane:"), std::string::npos) << backend_keys;

    // Neither node shows the password to `ps`, nor writes it to its log.
    for (auto* p : {&backend, &game}) {
        // A process that has exited shows an empty command line, in which the password would be
        // missing for the wrong reason.
        ASSERT_TRUE(p->running());
        EXPECT_EQ(read_text("/proc/" + std::to_string(p->pid()) + "/cmdline").find(password),
                  std::string::npos);
    }
    // Both are stopped before their logs are read, so shutdown messages are covered too.
    backend.stop();
    game.stop();
    EXPECT_EQ(read_text(dir / "backend.log").find(password), std::string::npos);
    EXPECT_EQ(read_text(dir / "game.log").find(password), std::string::npos);

    struct refusal {
        std::string user;
        std::vector<std::string> command;
        const char* answer;
    };
    // NOPERM is Redis's answer to a known user who lacks the right, NOAUTH to a connection that
    // has not logged in. The two elsewhere:key rows test the key pattern rather than the command:
    // SET is refused there but accepted for torvane:probe at the end.
    const refusal refused[] = {
        {"torvane", {"FLUSHALL"}, "NOPERM"},
        {"torvane", {"CONFIG", "GET", "*"}, "NOPERM"},
        {"torvane", {"KEYS", "*"}, "NOPERM"},
        {"torvane", {"SET", "elsewhere:key", "1"}, "NOPERM"},
        {"torvane", {"GET", "elsewhere:key"}, "NOPERM"},
        {"torvane", {"ACL", "LIST"}, "NOPERM"},
        {"", {"GET", "torvane:anything"}, "NOAUTH"},
    };
    for (const auto& r : refused) {
        std::string out = redis.as(r.user, password, r.command);
        EXPECT_NE(out.find(r.answer), std::string::npos)
            << (r.user.empty() ? "no user" : r.user) << " " << r.command[0] << ": " << out;
    }
    // The counterpart to the refusals: the same user and password do work on a key under torvane:,
    // so the NOPERM answers above do not come from a user who can do nothing.
    EXPECT_EQ(redis.as("torvane", password, {"SET", "torvane:probe", "1"}), "OK\n");
}

}  // namespace
}  // namespace testing_hosting
