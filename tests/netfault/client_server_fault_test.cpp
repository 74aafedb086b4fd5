// A full match between two headless bot clients (the real `torvane` program) and the real
// `torvane-server`, each side in a network namespace of its own, over a wire that delays every
// frame 100 ms each way and drops 2% of the packets in and out of the server: the match still
// ends in a result both sides agree on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "network_namespaces.h"

namespace testing_netfault {
namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first match result a client logged ("won", "lost" or "draw" alone on a line), or empty.
std::string first_outcome(const std::string& log) {
    std::istringstream lines(read_text(log));
    for (std::string line; std::getline(lines, line);)
        if (line == "won" || line == "lost" || line == "draw") return line;
    return {};
}

class temp_folder {
  public:
    temp_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvane-netfault-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~temp_folder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Drops `percent` of what enters and leaves through `device`, counting what it dropped.
std::string loss_rules(const std::string& device, int percent) {
    std::string p = std::to_string(percent);
    return "table inet netfault {\n"
           "  chain incoming {\n"
           "    type filter hook input priority 0; policy accept;\n"
           "    iifname \"" +
           device + "\" numgen random mod 100 < " + p +
           " counter drop\n"
           "  }\n"
           "  chain outgoing {\n"
           "    type filter hook output priority 0; policy accept;\n"
           "    oifname \"" +
           device + "\" numgen random mod 100 < " + p +
           " counter drop\n"
           "  }\n"
           "}\n";
}

// The packets the loss rules dropped so far, in both directions.
long dropped_packets(const network_namespace& ns) {
    std::string out;
    if (ns.run({"nft", "list", "table", "inet", "netfault"}, &out) != 0) return -1;
    long total = 0;
    for (size_t at = out.find("packets "); at != std::string::npos; at = out.find("packets ", at + 8))
        total += std::atol(out.c_str() + at + 8);
    return total;
}

TEST(netfault, a_match_completes_at_100_ms_each_way_and_2_percent_loss_between_clients_and_server) {
    network_namespace server_side, client_side;
    if (!server_side.refused().empty() || !client_side.refused().empty())
        GTEST_SKIP()
            << "this machine does not let the test make network namespaces (needs root or CAP_SYS_ADMIN "
               "and CAP_NET_ADMIN): "
            << (server_side.refused().empty() ? client_side.refused() : server_side.refused());
    if (int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC); tun < 0)
        GTEST_SKIP() << "no tap devices here (/dev/net/tun: " << std::strerror(errno) << ")";
    else
        close(tun);
    if (server_side.run({"nft", "list", "tables"}) != 0)
        GTEST_SKIP() << "nftables does not work in a namespace here (a kernel without nf_tables?)";
    temp_folder dir;
    delayed_wire wire(client_side, server_side, "tv0", 100, dir / "wire.log");
    ASSERT_TRUE(wire.up()) << read_text(dir / "wire.log");
    // Addresses that exist only on this wire, inside the test's own namespaces.
    ASSERT_EQ(client_side.ip({"addr", "add", "10.199.0.1/24", "dev", "tv0"}), 0);
    ASSERT_EQ(server_side.ip({"addr", "add", "10.199.0.2/24", "dev", "tv0"}), 0);
    ASSERT_EQ(client_side.ip({"link", "set", "tv0", "up"}), 0);
    ASSERT_EQ(server_side.ip({"link", "set", "tv0", "up"}), 0);
    {
        std::ofstream(dir / "loss.nft") << loss_rules("tv0", 2);
        std::string out;
        ASSERT_EQ(server_side.run({"nft", "-f", dir / "loss.nft"}, &out), 0) << out;
    }
    // The wire really is that slow: the shortest of several round trips takes both delays.
    double rtt = shortest_round_trip(client_side, server_side, "10.199.0.2", 6);
    ASSERT_GE(rtt, 195.0);
    ASSERT_LT(rtt, 400.0);

    // The namespaces are the test's own: the usual ports are free in them.
    child_process server =
        server_side.start({TORVANE_SERVER_PROGRAM, "--bind", "10.199.0.2", "--rooms-port", "5055",
                           "--http-port", "8080", "--data-dir", dir / "server", "--rate-limit", "0"},
                          dir / "server.log");
    std::vector<child_process> clients;
    for (int i = 0; i < 2; ++i) {
        std::string n = std::to_string(i);
        clients.push_back(client_side.start(
            {TORVANE_CLIENT_PROGRAM, "--headless", "--bot", "--bot-level", "hard", "--server", "10.199.0.2",
             "--rooms-port", "5055", "--http-port", "8080", "--data-dir", dir / ("client" + n), "--seed",
             std::to_string(17 + i), "--log", "--seconds", "170"},
            dir / ("client" + n + ".log")));
    }
    // A match lasts two minutes at most; logging in and pairing take a few seconds more.
    std::string a, b;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(160);
    while ((a.empty() || b.empty()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (a.empty()) a = first_outcome(dir / "client0.log");
        if (b.empty()) b = first_outcome(dir / "client1.log");
        ASSERT_TRUE(server.running()) << read_text(dir / "server.log");
    }
    long dropped = dropped_packets(server_side);
    for (auto& c : clients) c.stop(std::chrono::seconds(5));
    server.stop(std::chrono::seconds(5));

    ASSERT_FALSE(a.empty()) << "client 0 finished no match:\n" << read_text(dir / "client0.log");
    ASSERT_FALSE(b.empty()) << "client 1 finished no match:\n" << read_text(dir / "client1.log");
    // One side's win is the other's loss; a draw is both sides'.
    EXPECT_TRUE((a == "won" && b == "lost") || (a == "lost" && b == "won") || (a == "draw" && b == "draw"))
        << a << " / " << b;
    // The loss was real: the rules dropped packets of this match.
    EXPECT_GT(dropped, 0);
}

}  // namespace
}  // namespace testing_netfault
