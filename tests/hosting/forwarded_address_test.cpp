// Behind HAProxy every request reaches the node from HAProxy's address. The node's limits per
// client address (here the accounts one address may create) must still count each player's own
// address, which only HAProxy may tell it; a client that claims another address itself is not
// believed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include "backend_process.h"
#include "haproxy_process.h"

namespace testing_hosting {
namespace {

// One POST from the loopback address `source` (any 127.x.y.z), with `headers` as written; the
// answer's status, 0 when none came.
int post_from(const char* source, int port, const std::string& path, const std::string& body,
              const std::string& headers = {}) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return 0;
    }
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return 0;
    }
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: torvane\r\nConnection: close\r\n" + headers +
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    int status = 0;
    if (answer.rfind("HTTP/1.", 0) == 0 && answer.size() > 12) status = std::atoi(answer.c_str() + 9);
    return status;
}

int new_account(const char* source, int port, const std::string& headers = {}) {
    static int counter = 0;
    json body{{"TitleId", "torvane"}, {"CustomId", "p" + std::to_string(counter++)}, {"CreateAccount", true}};
    return post_from(source, port, "/Client/LoginWithCustomID", body.dump(), headers);
}

TEST(forwarded_address, limits_per_address_count_the_player_behind_haproxy_not_haproxy) {
    temp_dir dir;
    // Two new accounts per address, then none for an hour.
    backend_process node({"--data-dir", dir / "data", "--trusted-proxy", "127.0.0.1", "--account-burst", "2",
                          "--accounts-per-hour", "1"},
                         dir / "node.log");
    ASSERT_TRUE(node.wait_ready());
    haproxy_process proxy({node.port()}, dir);
    ASSERT_TRUE(proxy.wait_ready()) << read_text(dir / "haproxy.log");
    int via = proxy.port();

    struct step {
        const char* source;
        int port;
        std::string headers;
        int status;
    };
    const std::string forged = "X-Forwarded-For: 127.0.0.2\r\n";
    const step steps[] = {
        // Through HAProxy, each address has its own two.
        {"127.0.0.2", via, "", 200},
        {"127.0.0.2", via, "", 200},
        {"127.0.0.2", via, "", 429},
        {"127.0.0.3", via, "", 200},
        {"127.0.0.3", via, "", 200},
        {"127.0.0.3", via, "", 429},
        // A client's own header through HAProxy is replaced: not charged to 127.0.0.2, nor helped.
        {"127.0.0.4", via, forged, 200},
        {"127.0.0.4", via, "X-Forwarded-For: 127.0.0.9\r\n", 200},
        {"127.0.0.4", via, "X-Forwarded-For: 127.0.0.9\r\n", 429},
        // From the trusted address itself, the last entry counts: it is the one the balancer wrote.
        {"127.0.0.1", node.port(), "X-Forwarded-For: 127.0.0.77, 127.0.0.31\r\n", 200},
        {"127.0.0.1", node.port(), "X-Forwarded-For: 127.0.0.78,127.0.0.31\r\n", 200},
        {"127.0.0.1", node.port(), "X-Forwarded-For: 127.0.0.31\r\n", 429},
        // Straight to the node, the header is only the client's word.
        {"127.0.0.5", node.port(), "X-Forwarded-For: 127.0.0.6\r\n", 200},
        {"127.0.0.5", node.port(), "X-Forwarded-For: 127.0.0.7\r\n", 200},
        {"127.0.0.5", node.port(), "X-Forwarded-For: 127.0.0.8\r\n", 429},
    };
    int i = 0;
    for (const auto& s : steps)
        EXPECT_EQ(new_account(s.source, s.port, s.headers), s.status)
            << "step " << i++ << " from " << s.source << (s.port == via ? " via HAProxy " : " direct ")
            << s.headers;
}

TEST(forwarded_address, the_node_refuses_a_trusted_proxy_that_is_no_address) {
    for (const char* bad : {"lb.internal", "127.0.0.1,,10.0.0.1", "10.0.0.300", "127.0.0.1;rm"}) {
        std::string out;
        EXPECT_EQ(testing_support::run_command({TORVANE_SERVER_PROGRAM, "--rooms-port", "0", "--http-port",
                                                "0", "--trusted-proxy", bad},
                                               &out),
                  2)
            << bad << ": " << out;
    }
}

}  // namespace
}  // namespace testing_hosting
