// The programs people run, as separate processes on loopback: a lobby, two game nodes and two
// title backend nodes on one PostgreSQL and one Redis, and two headless bot clients that meet
// through the lobby and play whole matches. Also the fault: a game node killed in mid-match.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "postgres_server.h"
#include "redis_directory.h"
#include "redis_server.h"
#include "free_port.h"

namespace {

using namespace std::chrono_literals;

// One program of the cluster, its standard error in a file; killed with the test, or by it.
class program {
  public:
    program(std::string name, std::vector<std::string> args, const std::string& log)
        : name(std::move(name)), log_(log) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~program() { kill9(); }
    // True once the program has ended by itself (one killed by the test no longer counts).
    bool ended() {
        if (pid <= 0) return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        pid = -1;
        exit_status = status;
        return true;
    }
    int exit_status = 0;
    void kill9() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> lines(const std::string& holding) const {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string l; std::getline(in, l);)
            if (l.find(holding) != std::string::npos) out.push_back(l);
        return out;
    }
    size_t count(const std::string& exact) const {
        size_t n = 0;
        std::istringstream in(log());
        for (std::string l; std::getline(in, l);) n += l == exact;
        return n;
    }
    // The matchmaking lines, for a failure's message.
    std::string story() const {
        std::string out = "---- " + name + "\n";
        for (auto& l : lines("Photon; ")) out += l + "\n";
        return out;
    }
    std::string name;
    pid_t pid = -1;

  private:
    std::string log_;
};

// What the tests wait for comes when the programs get there, which on a small machine running the
// sanitizers beside the rest of the suite may take many times longer than here: a wait lasts until
// what it waits for is seen, or a program it needs has ended (no use waiting on), with only an
// outer limit against a hang, well inside ctest's own.
constexpr auto hang = std::chrono::minutes(20);

bool wait_for(const std::function<bool()>& pred, const std::vector<program*>& needed = {},
              std::chrono::steady_clock::duration limit = hang) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        for (program* p : needed) {
            if (p->ended()) {
                ADD_FAILURE() << p->name << " ended (status " << p->exit_status << ") while waited on:\n"
                              << p->log();
                return false;
            }
        }
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class cluster : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    std::string secret_file;
    testing_redis::redis_server redis;
    int lobby_port = testing_support::free_port(SOCK_DGRAM);
    std::vector<std::unique_ptr<program>> servers;
    std::vector<int> node_ports;

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvane-cluster-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir = pattern;
        secret_file = (dir / "secret").string();
        std::ofstream(secret_file) << "a secret the test's lobby and game nodes share\n";
        chmod(secret_file.c_str(), 0600);
    }
    void TearDown() override {
        clients.clear();
        servers.clear();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    program& start_server(const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), TORVANE_SERVER_PROGRAM);
        servers.push_back(std::make_unique<program>(name, args, path(name + ".log")));
        return *servers.back();
    }

    void start_rooms() {
        start_server("lobby", {"--role", "lobby", "--rooms-port", std::to_string(lobby_port), "--http-port",
                               "0", "--redis", redis.url(), "--ticket-secret-file", secret_file});
        for (const char* node : {"g1", "g2"}) {
            int port = testing_support::free_port(SOCK_DGRAM);
            node_ports.push_back(port);
            start_server(node,
                         {"--role", "game", "--node-id", node, "--rooms-port", std::to_string(port),
                          "--http-port", "0", "--redis", redis.url(), "--ticket-secret-file", secret_file});
        }
    }

    int start_backend(const std::string& name, const std::vector<std::string>& storage) {
        int port = testing_support::free_port(SOCK_STREAM);
        std::vector<std::string> args{"--rooms-port",       "0",          "--http-port",
                                      std::to_string(port), "--data-dir", path(name + "-data")};
        args.insert(args.end(), storage.begin(), storage.end());
        start_server(name, args);
        return port;
    }

    // Every server has logged its start (each logs it once its ports are open).
    bool servers_up() {
        return wait_for(
            [&] {
                for (auto& s : servers)
                    if (s->log().find("started\"") == std::string::npos) return false;
                return true;
            },
            everyone());
    }

    // The programs a test needs running.
    std::vector<program*> everyone() {
        std::vector<program*> out;
        for (auto& s : servers) out.push_back(s.get());
        for (auto& c : clients) out.push_back(c.get());
        return out;
    }

    std::vector<std::unique_ptr<program>> clients;
    program& start_client(const std::string& name, int http_port, int seed) {
        std::vector<std::string> args{TORVANE_CLIENT_BINARY,
                                      "--headless",
                                      "--bot",
                                      "--bot-level",
                                      "hard",
                                      "--server",
                                      "127.0.0.1",
                                      "--rooms-port",
                                      std::to_string(lobby_port),
                                      "--http-port",
                                      std::to_string(http_port),
                                      "--data-dir",
                                      path(name),
                                      "--seed",
                                      std::to_string(seed),
                                      "--log",
                                      "--seconds",
                                      "3600"};  // past any wait here: the test ends them
        clients.push_back(std::make_unique<program>(name, args, path(name + ".log")));
        return *clients.back();
    }

    program& server(const std::string& name) {
        for (auto& s : servers)
            if (s->name == name) return *s;
        throw std::out_of_range(name);
    }

    // The nodes the lobby placed rooms on, in order.
    std::vector<std::string> placements() {
        std::vector<std::string> out;
        const std::string marker = " on node ";
        for (auto& l : server("lobby").lines("placing room ")) {
            auto at = l.find(marker);
            auto end = l.find('"', at);
            if (at != std::string::npos && end != std::string::npos)
                out.push_back(l.substr(at + marker.size(), end - at - marker.size()));
        }
        return out;
    }
};

TEST_F(cluster, two_clients_play_a_whole_match_across_lobby_game_nodes_and_backend_nodes) {
    std::string database = testing_backend::postgres_server::shared().fresh_database();
    start_rooms();
    int b1 = start_backend("b1", {"--database", database, "--redis", redis.url()});
    int b2 = start_backend("b2", {"--database", database, "--redis", redis.url()});
    ASSERT_TRUE(servers_up());
    program& c1 = start_client("c1", b1, 1);
    program& c2 = start_client("c2", b2, 2);

    // A match ends in a win and a loss (or a draw), and each bot goes back to search again.
    bool ended = wait_for(
        [&] {
            return c1.count("Photon; Search room start") >= 2 && c2.count("Photon; Search room start") >= 2;
        },
        everyone());
    ASSERT_TRUE(ended) << c1.story() << c2.story() << server("lobby").log();
    // Hard bots settle it with knives: one wins, the other loses, and nobody's connection dropped.
    EXPECT_EQ(c1.count("won") + c2.count("won"), 1u);
    EXPECT_EQ(c1.count("won"), c2.count("lost"));
    EXPECT_EQ(c2.count("won"), c1.count("lost"));
    for (program* c : {&c1, &c2}) {
        EXPECT_EQ(c->count("Photon; Game started"), 1u) << c->name;
        EXPECT_EQ(c->count("Photon; Disconnected"), 0u) << c->name;
        // The loser leaves once the match is over; never before.
        std::string log = c->log();
        auto outcome = std::min(log.find("\nwon\n"), log.find("\nlost\n"));
        auto left = log.find("Photon; Opponent disconnected");
        if (left != std::string::npos) {
            EXPECT_GT(left, outcome) << c->name;
        }
    }

    // The room lived on a game node; the lobby itself held none.
    auto placed = placements();
    ASSERT_GE(placed.size(), 1u);
    EXPECT_TRUE(placed[0] == "g1" || placed[0] == "g2") << placed[0];

    // Both backend nodes kept their player in the one database.
    std::string listing = path("players.txt");
    std::string cmd = std::string("'") + TORVANE_SERVER_PROGRAM + "' players --database '" + database +
                      "' > '" + listing + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(listing);
    std::string line;
    std::getline(in, line);  // heading
    int players = 0;
    while (std::getline(in, line)) players += !line.empty();
    EXPECT_EQ(players, 2);
}

TEST_F(cluster, a_game_node_killed_mid_match_drops_both_players_and_the_next_match_is_placed_on_the_other) {
    start_rooms();
    int b = start_backend("b1", {});
    ASSERT_TRUE(servers_up());
    program& c1 = start_client("c1", b, 3);
    program& c2 = start_client("c2", b, 4);
    // Mid-match: both past the versus screen, the duel running.
    ASSERT_TRUE(wait_for(
        [&] { return c1.count("Photon; Starting game") && c2.count("Photon; Starting game"); }, everyone()))
        << c1.story() << c2.story();
    // The node the two are playing on is the one whose heartbeat counts both (a bot left alone in
    // a room of its own for long enough searches afresh, so not every room placed holds the match).
    rooms::redis_directory directory(redis.url(), {});
    std::string dead;
    ASSERT_TRUE(wait_for(
        [&] {
            for (auto& n : directory.live_nodes())
                if (n.load >= 2) dead = n.id;
            return !dead.empty();
        },
        everyone()));
    std::string alive = dead == "g1" ? "g2" : "g1";
    server(dead).kill9();
    auto killed = std::chrono::steady_clock::now();

    // The lobby's directory forgets the node within a few seconds.
    ASSERT_TRUE(wait_for(
        [&] {
            auto nodes = directory.live_nodes();
            return nodes.size() == 1 && nodes[0].id == alive;
        },
        everyone()));
    double forgotten = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_LT(forgotten, 5.0);

    // Both players meet the disconnect path, come back, and their next match is on the other node.
    ASSERT_TRUE(wait_for([&] { return c1.count("Photon; Disconnected") && c2.count("Photon; Disconnected"); },
                         everyone()))
        << c1.story() << c2.story();
    ASSERT_TRUE(wait_for(
        [&] { return c1.count("Photon; Game started") >= 2 && c2.count("Photon; Game started") >= 2; },
        everyone()))
        << c1.story() << c2.story() << server("lobby").log();
    auto placed = placements();
    ASSERT_FALSE(placed.empty());
    EXPECT_EQ(placed.back(), alive);
    // The clients never crashed: they are still running.
    for (auto* c : {&c1, &c2}) EXPECT_EQ(waitpid(c->pid, nullptr, WNOHANG), 0) << c->name;
}

}  // namespace
