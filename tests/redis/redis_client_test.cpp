/*
 * Checks the Redis client library from the address text up to the connection pool. The address
 * tests need no server; the others build a server object of their own, apart from the timeout
 * test, which uses a bare socket, so keys and counters start empty in each test. Commands go out
 * through a client and come back as replies whose accessors check the type. Failures are told
 * apart by exception: a bad address, a lost or refused connection, an error sent by the server, or
 * a reply read as the wrong type.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "redis_client.h"
#include "redis_server.h"

namespace {

using testing_redis::redis_server;

TEST(redis_url, addresses_are_read_in_every_written_form) {
    struct row {
        const char* url;
        const char* host;
        int port;
        const char* unix_path;
        const char* user;
        const char* password;
        int db;
        const char* masked;
    };
    // What the parser must fill in: port 6379 and database 0 when left out, while a unix address
    // has port 0 and an empty host. User information without a colon is the password, the last @
    // ends it, and percent escapes are decoded, so "app:p%40ss%3Aw@h" gives user "app" and
    // password "p@ss:w". The masked form spells out port and database for TCP even where the
    // address did not.
    const row rows[] = {
        {"redis://localhost", "localhost", 6379, "", "", "", 0, "redis://localhost:6379/0"},
        {"redis://10.0.0.5:7000/3", "10.0.0.5", 7000, "", "", "", 3, "redis://10.0.0.5:7000/3"},
        {"redis://:s3cret@h:1/", "h", 1, "", "", "s3cret", 0, "redis://:***@h:1/0"},
        {"redis://app:p%40ss%3Aw@h", "h", 6379, "", "app", "p@ss:w", 0, "redis://app:***@h:6379/0"},
        {"redis://lonely@h", "h", 6379, "", "", "lonely", 0, "redis://:***@h:6379/0"},
        {"redis://:a@b@h:2", "h", 2, "", "", "a@b", 0, "redis://:***@h:2/0"},
        {"redis://[::1]:6380/1", "::1", 6380, "", "", "", 1, "redis://[::1]:6380/1"},
        {"unix:///run/redis.sock", "", 0, "/run/redis.sock", "", "", 0, "unix:///run/redis.sock"},
        {"unix://:pw@/tmp/r.sock?db=5", "", 0, "/tmp/r.sock", "", "pw", 5, "unix://:***@/tmp/r.sock?db=5"},
    };
    // The free function masked() must agree with the parsed endpoint's own masked form for the
    // same text.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        auto e = redis::endpoint::parse(r.url);
        EXPECT_EQ(e.host, r.host);
        EXPECT_EQ(e.port, r.port);
        EXPECT_EQ(e.unix_path, r.unix_path);
        EXPECT_EQ(e.user, r.user);
        EXPECT_EQ(e.password, r.password);
        EXPECT_EQ(e.db, r.db);
        EXPECT_EQ(e.masked(), r.masked);
        EXPECT_EQ(redis::masked(r.url), r.masked);
    }
}

TEST(redis_url, unreadable_addresses_are_refused_without_showing_the_password) {
    // Each entry breaks one rule: a missing or unsupported scheme, no host, a port of 0, above
    // 65535, empty or with trailing letters, a database that is no number or negative, an open
    // bracket, a bad escape, a relative socket path, an unknown query key.
    const char* bad[] = {
        "",
        "localhost:6379",
        "rediss://:topsecret@h",
        "redis://:topsecret@",
        "redis://:topsecret@h:0",
        "redis://:topsecret@h:65536",
        "redis://:topsecret@h:12ab",
        "redis://:topsecret@h:",
        "redis://:topsecret@h/x",
        "redis://:topsecret@[::1",
        "redis://:top%zzsecret@h",
        "unix://:topsecret@relative/path",
        "unix://:topsecret@/p?password=x",
        "unix:///p?db=-1",
    };
    for (const char* url : bad) {
        SCOPED_TRACE(url);
        try {
            redis::endpoint::parse(url);
            ADD_FAILURE() << "accepted";
        } catch (const redis::url_error& e) {
            EXPECT_EQ(std::string(e.what()).find("topsecret"), std::string::npos) << e.what();
            // The entry with the bad escape does not contain "topsecret" in one piece, so its raw
            // spelling is looked for separately.
            EXPECT_EQ(std::string(e.what()).find("top%zz"), std::string::npos) << e.what();
        }
        // Masking has to work on text the parser refuses, since such an address may still end up
        // in a message; an exception here would fail the test.
        EXPECT_EQ(redis::masked(url).find("topsecret"), std::string::npos);
    }
}

TEST(redis_client, outside_text_travels_as_one_argument_whatever_it_holds) {
    redis_server server;
    redis::client c(server.url());
    // Text that would split into several commands if it were ever written into a command line.
    const std::string hostile[] = {
        std::string("a b c"),
        std::string("x\r\nFLUSHALL\r\n"),
        std::string("*3\r\n$3\r\nSET\r\n$1\r\nk\r\n$1\r\nv\r\n"),
        std::string("nul\0inside", 10),
        std::string("\"quoted\" 'too'"),
        std::string(),
    };
    // The six values are distinct, and the empty string is a valid Redis key too, so seven keys
    // must exist at the end. An executed FLUSHALL would lower that count and an executed SET of
    // "k" would raise it.
    for (const auto& value : hostile) {
        c.command({"SET", "key", value});
        auto back = c.command({"GET", "key"});
        EXPECT_EQ(back.str(), value);
        c.command({"SET", value, "as-a-key"});
        EXPECT_EQ(c.command({"GET", value}).str(), "as-a-key");
    }
    // Only the one fixed key and the hostile keys exist: nothing ran as a command of its own.
    EXPECT_EQ(c.command({"DBSIZE"}).integer(), 1 + static_cast<long long>(std::size(hostile)));
}

TEST(redis_client, replies_are_checked_for_their_type) {
    redis_server server;
    redis::client c(server.url());
    c.command({"SET", "s", "text"});
    c.command({"RPUSH", "l", "a", "b"});

    // A status reply and a bulk string are different kinds, yet str() reads both.
    EXPECT_EQ(c.command({"PING"}).type(), redis::reply::kind::status);
    EXPECT_EQ(c.command({"PING"}).str(), "PONG");
    EXPECT_EQ(c.command({"INCR", "n"}).integer(), 1);
    EXPECT_TRUE(c.command({"GET", "missing"}).is_nil());
    auto list = c.command({"LRANGE", "l", "0", "-1"});
    ASSERT_EQ(list.array().size(), 2u);
    EXPECT_EQ(list.array()[1].str(), "b");

    // Here the server answered normally and only the accessor is wrong, hence type_error; an error
    // reply from the server makes command() itself throw server_error.
    EXPECT_THROW(c.command({"GET", "s"}).integer(), redis::type_error);
    EXPECT_THROW(c.command({"INCR", "n"}).str(), redis::type_error);
    EXPECT_THROW(c.command({"GET", "missing"}).str(), redis::type_error);
    EXPECT_THROW(c.command({"GET", "s"}).array(), redis::type_error);
    EXPECT_THROW(c.command({"INCR", "s"}), redis::server_error);
    EXPECT_THROW(c.command({"GET", "l"}), redis::server_error);  // WRONGTYPE
    EXPECT_THROW(c.command({"NOSUCHCOMMAND"}), redis::server_error);
    // An empty argument list is no command, and the test asks only for the library's general error
    // type.
    EXPECT_THROW(c.command(redis::command_args{}), redis::error);
    // The errors above left the connection usable.
    EXPECT_EQ(c.command({"GET", "s"}).str(), "text");
}

TEST(redis_client, a_pipeline_keeps_its_replies_in_order_around_a_failed_command) {
    redis_server server;
    redis::client c(server.url());
    c.command({"SET", "s", "text"});
    std::vector<redis::command_args> batch;
    // RPUSH answers with the new length of the list, so reply i must be i + 1; a lost, doubled or
    // swapped reply shows up at once.
    for (int i = 0; i < 2000; ++i) batch.push_back({"RPUSH", "list", std::to_string(i)});
    batch.push_back({"INCR", "s"});  // fails in the middle
    batch.push_back({"LLEN", "list"});
    // Unlike command(), pipeline() does not throw for an error reply. It leaves the error in its
    // slot, here index 2000, so the replies behind it can still be matched to their commands.
    auto replies = c.pipeline(batch);
    ASSERT_EQ(replies.size(), batch.size());
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(replies[i].integer(), i + 1);
    EXPECT_TRUE(replies[2000].is_error());
    EXPECT_THROW(replies[2000].integer(), redis::server_error);
    EXPECT_EQ(replies[2001].integer(), 2000);
    EXPECT_EQ(c.command({"LINDEX", "list", "1999"}).str(), "1999");

    // Errors inside a transaction's reply are reached through the same checked accessors.
    auto tx = c.pipeline({{"MULTI"}, {"INCR", "s"}, {"INCR", "n"}, {"EXEC"}});
    // The last of the four replies is EXEC's, an array with one result per queued command. Redis
    // does not roll back when a command fails while running, so the INCR of "n" still gives 1. The
    // reference points into tx, which must outlive it.
    const auto& results = tx.back().array();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_THROW(results[0].integer(), redis::server_error);
    EXPECT_EQ(results[1].integer(), 1);
}

TEST(redis_client, a_lost_server_is_reported_and_found_again_after_its_restart) {
    redis_server server({.tcp = true});
    // Both addresses are taken before the first kill, so the TCP round relies on the server coming
    // back on the same port.
    for (const std::string& url : {server.url(), server.tcp_url()}) {
        SCOPED_TRACE(url);
        redis::client c(url);
        c.command({"SET", "k", "v"});
        server.kill();
        // The first call finds the open connection dead and drops it; the next one has to connect
        // anew and is refused.
        EXPECT_THROW(c.command({"GET", "k"}), redis::connection_error);
        EXPECT_FALSE(c.connected());
        EXPECT_THROW(c.command({"GET", "k"}), redis::connection_error);  // still down: refused
        server.start();
        EXPECT_TRUE(c.command({"GET", "k"}).is_nil());  // back, empty, without a new client
        EXPECT_TRUE(c.connected());
    }
}

TEST(redis_client, only_a_command_marked_safe_to_repeat_is_sent_again_on_a_fresh_connection) {
    redis_server server;
    redis::client c(server.url());
    redis::client admin(server.url());
    // The id must come from c itself, but the kill from a second connection, so that c learns of
    // the loss only on its next command. Asking for the id also reconnects c after an earlier
    // failure.
    auto kill_c = [&] {
        long long id = c.command({"CLIENT", "ID"}).integer();
        EXPECT_EQ(admin.command({"CLIENT", "KILL", "ID", std::to_string(id)}).integer(), 1);
    };
    c.command({"SET", "n", "10"});

    kill_c();
    // After a lost connection the client cannot know whether the command ran, and repeating an
    // INCR could count twice, so by default it reports the loss.
    EXPECT_THROW(c.command({"INCR", "n"}), redis::connection_error);
    EXPECT_EQ(admin.command({"GET", "n"}).str(), "10");  // not run: the caller decides what to do

    kill_c();
    EXPECT_EQ(c.command({"GET", "n"}, redis::retry::once).str(), "10");
    kill_c();
    // The permission covers the whole batch: setting "a" to the same value twice and reading it
    // does no harm.
    auto replies = c.pipeline({{"SET", "a", "1"}, {"GET", "a"}}, redis::retry::once);
    EXPECT_EQ(replies[1].str(), "1");
}

TEST(redis_client, a_server_that_does_not_answer_times_out) {
    // A listening socket that accepts in the kernel and never replies.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind, and getsockname writes it back
    // into this struct for the address below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 8), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    redis::options o;
    o.command_timeout = std::chrono::milliseconds(150);
    redis::client c("redis://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), o);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.command({"PING"}), redis::connection_error);
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the client really waited for its 150 ms timeout; the wide upper
    // bound leaves room for a slow machine while still catching a hang.
    EXPECT_GE(took, std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::seconds(5));
    // The connection cannot be kept after a timeout, as a late reply would be taken for the answer
    // to the next command.
    EXPECT_FALSE(c.connected());
    close(fd);

    // Nothing listening at all: refused at once.
    redis::client nobody("redis://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), o);
    EXPECT_THROW(nobody.command({"PING"}), redis::connection_error);
}

TEST(redis_client, a_password_is_sent_and_never_shown_in_an_error) {
    const std::string secret = "correct-horse-7";
    redis_server server({.password = secret});
    redis::client good(server.url());
    EXPECT_EQ(good.command({"PING"}).str(), "PONG");

    // The wrong password contains the right one, so a single search for the secret also finds the
    // wrong one if it is printed whole.
    redis::client wrong("unix://:not-" + secret + "@" + server.socket_path());
    try {
        wrong.command({"PING"});
        ADD_FAILURE() << "a wrong password was taken";
    } catch (const redis::connection_error& e) {
        EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("***"), std::string::npos) << e.what();
    }
    // Without a password the connection itself succeeds and the server refuses the command, hence
    // server_error; a rejected password fails while connecting and is a connection_error.
    redis::client none("unix://" + server.socket_path());
    EXPECT_THROW(none.command({"GET", "k"}), redis::server_error);  // NOAUTH
    EXPECT_EQ(good.where().masked().find(secret), std::string::npos);
}

TEST(redis_client, the_database_number_in_the_address_is_selected_on_every_connection) {
    redis_server server;
    redis::client three(server.url() + "?db=3");
    redis::client zero(server.url());
    three.command({"SET", "k", "in three"});
    EXPECT_TRUE(zero.command({"GET", "k"}).is_nil());
    // The selected database belongs to the connection and a new one starts in database 0, so the
    // client must select again each time it connects.
    three.disconnect();  // a new connection lands in the same database
    EXPECT_EQ(three.command({"GET", "k"}).str(), "in three");
    // The address is well formed, but the server refuses to select that database, which counts as
    // a failed connection.
    EXPECT_THROW(redis::client(server.url() + "?db=99").command({"PING"}), redis::connection_error);
}

TEST(redis_client, a_script_is_loaded_on_first_use_and_again_after_a_flush) {
    redis_server server;
    redis::client c(server.url());
    const std::string script = "return redis.call('INCRBY', KEYS[1], ARGV[1])";
    EXPECT_EQ(c.eval(script, {"n"}, {"5"}).integer(), 5);
    EXPECT_EQ(c.eval(script, {"n"}, {"5"}).integer(), 10);
    // The flush empties the server's script cache behind the client's back, so the next eval must
    // cope with a script that is no longer there.
    c.command({"SCRIPT", "FLUSH"});
    EXPECT_EQ(c.eval(script, {"n"}, {"1"}).integer(), 11);
    EXPECT_THROW(c.eval("return (", {}, {}), redis::server_error);  // does not compile
    c.command({"SET", "s", "x"});
    EXPECT_THROW(c.eval("return redis.call('INCR', KEYS[1])", {"s"}, {}), redis::server_error);

    // In one round trip: a script the server has, one it lacks (sent again as text) and one that
    // fails; each runs once and the replies stay in order.
    c.command({"SCRIPT", "FLUSH"});
    // Puts this script back in the server's cache, so that the batch below mixes a known script
    // with unknown ones.
    EXPECT_EQ(c.eval(script, {"n"}, {"1"}).integer(), 12);
    const std::string other = "return redis.call('INCRBY', KEYS[1], ARGV[1]) * 100";
    const std::string failing = "return redis.call('INCR', KEYS[1])";
    // The batch holds pointers to the script texts, so the strings must live until the call
    // returns. The counter "n" goes from 12 to 13 and then 14, and "m" becomes 2, giving 200; a
    // script run twice would give higher numbers.
    auto replies = c.eval_pipeline(
        {{&script, {"n"}, {"1"}}, {&other, {"m"}, {"2"}}, {&failing, {"s"}, {}}, {&script, {"n"}, {"1"}}});
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].integer(), 13);
    EXPECT_EQ(replies[1].integer(), 200);
    EXPECT_TRUE(replies[2].is_error());
    EXPECT_EQ(replies[3].integer(), 14);
    EXPECT_EQ(c.command({"GET", "m"}).str(), "2");
}

TEST(redis_pool, threads_share_a_bounded_set_of_connections) {
    redis_server server;
    redis::pool p(server.url(), 3);
    std::vector<std::thread> threads;
    // Eight threads with 200 increments each make 1600. INCR is atomic on the server, so a smaller
    // total would mean lost commands.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) p.command({"INCR", "n"});
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(p.command({"GET", "n"}).str(), "1600");
    redis::client admin(server.url());
    std::string list = admin.command({"CLIENT", "LIST"}).str();
    // CLIENT LIST prints one line per connection: at most three from the pool, plus the admin
    // client asking.
    EXPECT_LE(std::count(list.begin(), list.end(), '\n'), 3 + 1);

    // A lease is handed back also when the call throws.
    for (int i = 0; i < 10; ++i) EXPECT_THROW(p.command({"NOSUCHCOMMAND"}), redis::server_error);
    // Ten failures are more than the three connections, so if a throw kept its lease, none would
    // be left for this call.
    EXPECT_EQ(p.command({"PING"}).str(), "PONG");
}

}  // namespace
