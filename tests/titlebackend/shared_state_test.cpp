// Several backend nodes on one PostgreSQL and one Redis: whichever node a request reaches, the
// answer is the same; Redis losing its data, or a node dying mid-burst, loses nothing storage holds.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

#include "backend_fixture.h"
#include "titlebackend/postgres_storage.h"
#include "titlebackend/shared_state.h"
#include "free_port.h"

namespace testing_backend {
namespace {

// Log sink for the tests that build shared_state without a server: it takes the level and the line
// and drops both.
void quiet(const char*, const std::string&) {}

// ---- the board alone ---------------------------------------------------------------------------

TEST(redis_board, ranks_as_the_memory_index_does_whatever_order_changes_arrive_in) {
    // Declaration order matters here: the board uses `shared` and `store`, and `shared` talks to
    // `redis`, so they are destroyed in the reverse order, users first.
    testing_redis::redis_server redis;
    titlebackend::postgres_storage store(postgres_server::shared().fresh_database());
    titlebackend::shared_state shared(redis.url(), "", "t", 4, quiet);
    titlebackend::redis_board board(shared, store, "Score");
    board.ensure_loaded();  // an empty board, loaded from the empty storage
    titlebackend::rank_index memory;

    // A fixed seed makes the generator give the same numbers on each run, so a failing step can be
    // met again.
    std::mt19937 rng(11);
    // Few distinct values for up to 150 players, with 10 drawn three times in nine, so ties are
    // common and seq has to settle them. The two extremes check that the ordering holds over the
    // whole int32 range.
    const int32_t choices[] = {INT32_MIN, -1, 0, 5, 5, 10, 10, 10, INT32_MAX};
    int64_t seq = 0;
    std::vector<titlebackend::ranked> window;
    // Checks the board against the in-memory index, entry by entry. An ASSERT in here leaves only
    // the lambda, so the loop that called it carries on after a failure.
    auto compare = [&] {
        ASSERT_EQ(board.size(), memory.size());
        auto all = memory.range(0, memory.size());
        // Asks for five entries more than exist: the board has to stop at its end, not pad or
        // fail.
        auto got = board.range(0, memory.size() + 5);
        ASSERT_EQ(got.size(), all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(got[i].player_id, all[i].player_id) << "position " << i;
            EXPECT_EQ(got[i].value, all[i].value);
            EXPECT_EQ(got[i].seq, all[i].seq);
            EXPECT_EQ(got[i].position, static_cast<int64_t>(i));
            // The position found for a single player has to agree with the one the range read
            // gave.
            auto found = board.find(all[i].player_id);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->position, static_cast<int64_t>(i));
            EXPECT_EQ(found->value, all[i].value);
        }
        // A page that starts inside the board: entry i of it is entry 7 + i of the full list.
        auto page = board.range(7, 5);
        for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].player_id, all[7 + i].player_id);
        // Windows around players at the top, the bottom, in between, and one without an entry.
        for (int64_t who :
             {all.front().player_id, all.back().player_id, all[all.size() / 2].player_id, int64_t{9999}}) {
            // A window of one, an even and an odd one, and one of 100, which is cut off at the
            // board's ends or not, depending on how many of the 150 possible players have an
            // entry.
            for (int64_t count : {1, 4, 5, 100}) {
                SCOPED_TRACE("player " + std::to_string(who) + ", count " + std::to_string(count));
                auto want = memory.around(who, count);
                auto got = board.around(who, count);
                EXPECT_EQ(got.size, want.size);
                // `mine` is empty for player 9999, since ids are drawn from 1 to 150; the window's
                // entries are still compared for it.
                ASSERT_EQ(got.mine.has_value(), want.mine.has_value());
                if (want.mine) {
                    EXPECT_EQ(got.mine->position, want.mine->position);
                }
                ASSERT_EQ(got.entries.size(), want.entries.size());
                for (size_t i = 0; i < want.entries.size(); ++i) {
                    EXPECT_EQ(got.entries[i].player_id, want.entries[i].player_id);
                    EXPECT_EQ(got.entries[i].position, want.entries[i].position);
                }
            }
        }
    };
    // Each change goes to the memory index at once and in order, but to the board in shuffled
    // batches of eight. The two can agree only if the board ignores a change whose seq is older
    // than the one it holds for that player.
    for (int step = 1; step <= 1500; ++step) {
        int64_t id = static_cast<int64_t>(rng() % 150) + 1;
        int32_t v = choices[rng() % std::size(choices)];
        memory.set(id, v, ++seq);
        window.push_back({id, v, seq, 0});
        // The lines below this one run only at steps divisible by 8, when the window is full.
        if (window.size() < 8) continue;
        // Nodes racing deliver changes out of order, and a retried one arrives twice.
        std::shuffle(window.begin(), window.end(), rng);
        for (const auto& c : window) {
            board.set(c.player_id, c.value, c.seq);
            // About one change in five is sent twice, possibly after a newer one for the same
            // player has been applied; the repeat must change nothing.
            if (rng() % 5 == 0) board.set(c.player_id, c.value, c.seq);
        }
        window.clear();
        // Steps reaching this line are multiples of 8, so the test is true once near each multiple
        // of 300: at 304, 600, 904 and 1200. Comparing only after a full batch matters, because in
        // mid-batch the memory index is ahead of the board.
        if (step % 300 < 8) compare();
    }
    // 1500 steps are 187 batches of eight and four changes over; those four are delivered here,
    // before the last comparison.
    for (const auto& c : window) board.set(c.player_id, c.value, c.seq);
    compare();
    EXPECT_FALSE(board.find(100000));
    // Positions run from 0 to size - 1, so a read starting at size is just past the end. It gives
    // an empty list, as does a negative start.
    EXPECT_TRUE(board.range(memory.size(), 10).empty());
    EXPECT_TRUE(board.range(-1, 10).empty());
}

// Storage that, right after a board read fetched players from it, lets another node change a name:
// the read then holds the name from before the change.
struct storage_renaming_after_read : titlebackend::postgres_storage {
    using postgres_storage::postgres_storage;
    // Run once, after the next fetch of players; empty means a plain read.
    std::function<void()> after_read;
    // The rows are fetched before the hook runs, so the caller gets the old name although storage
    // already holds the new one when this returns.
    std::vector<titlebackend::player> players_by_ids(const std::vector<int64_t>& ids) override {
        auto found = postgres_storage::players_by_ids(ids);
        // The hook is taken out of the member before it is called, so it fires for one read only,
        // and a read made from inside it would not start it again.
        if (auto fn = std::exchange(after_read, nullptr)) fn();
        return found;
    }
};

TEST(redis_board, a_name_read_just_before_it_changed_is_not_kept_for_other_reads) {
    testing_redis::redis_server redis;
    storage_renaming_after_read store(postgres_server::shared().fresh_database());
    titlebackend::shared_state shared(redis.url(), "", "t", 4, quiet);
    titlebackend::redis_board board(shared, store, "Score");
    board.ensure_loaded();
    bool created = false;
    auto who = store.find_or_create_by_custom_id(
        "renamed", [] { return std::string("00000000000000A1"); }, 1, created);
    ASSERT_TRUE(store.set_display_name(who.id, "Before", "before"));
    // The score is put on the board directly; storage is needed here only for the player's name.
    board.set(who.id, 7, 1);

    // Reads the player's window and returns the name shown for it. A missing player gives
    // "(none)", so the comparison fails with a readable value and no empty optional is
    // dereferenced.
    auto name_shown = [&] {
        auto got = board.around_shown(who.id, 3, nullptr);
        EXPECT_EQ(got.page.entries.size(), 1u);
        EXPECT_EQ(got.players.size(), 1u);
        return got.players.empty() || !got.players[0] ? std::string("(none)") : got.players[0]->display_name;
    };
    // Plays the other node's part: first the new name is stored, then the card is dropped. The
    // other way round, a read between the two steps could fill the card with the old name again.
    store.after_read = [&] {
        ASSERT_TRUE(store.set_display_name(who.id, "After", "after"));
        shared.forget_card(who.id);
    };
    EXPECT_EQ(name_shown(), "Before");  // read before the change, answered as it was read
    EXPECT_EQ(name_shown(), "After");   // but not kept: the next read asks storage again
    EXPECT_EQ(name_shown(), "After");   // now from the card
    char key[64];
    // The key ends in the player's id as 16 lowercase hex digits, padded with zeros: id 26 would
    // give 000000000000001a. The "t" before "card" is the one passed to shared_state above.
    std::snprintf(key, sizeof key, "torvane:t:card:%016llx", static_cast<unsigned long long>(who.id));
    // Looks at the card through a connection of its own, past the board: it holds the PlayFab id,
    // a colon and the display name.
    EXPECT_EQ(redis::client(redis.url()).command({"GET", key}).str(), "00000000000000A1:After");
    // The range read has to show the same name as the window read; both return the players
    // alongside the entries.
    auto page = board.range_shown(0, 5, nullptr);
    ASSERT_EQ(page.players.size(), 1u);
    EXPECT_EQ(page.players[0]->playfab_id, "00000000000000A1");
    EXPECT_EQ(page.players[0]->display_name, "After");
}

// ---- two nodes ---------------------------------------------------------------------------------

class two_nodes : public ::testing::Test {
  public:
    std::string dir = make_temp_dir();
    // Both nodes get this one database. A fixture object is made for each test, so no test sees
    // another's rows.
    std::string database_url = postgres_server::shared().fresh_database();
    // Declared before the nodes, so it outlives them when the fixture is destroyed.
    testing_redis::redis_server redis{{.password = "redis-pw-0xC0FFEE"}};
    // Milliseconds, shared by both nodes and moved only by the tests. The config's callback holds
    // its own reference to it.
    std::shared_ptr<std::atomic<int64_t>> clock = std::make_shared<std::atomic<int64_t>>(1700000000000);
    // TearDown resets both before the members are destroyed: the log callback uses the mutex and
    // the lines declared below, which would otherwise go first.
    std::unique_ptr<titlebackend::server> a, b;
    std::mutex log_mutex;
    std::vector<std::string> log_lines;

    // One config serves both nodes, so they share directory, database, Redis and clock. Tests that
    // need other limits change the returned copy and call start() again.
    titlebackend::server_config config() {
        titlebackend::server_config c;
        // Port 0 lets the system pick a free port for each node; requests go to the one that
        // port() reports.
        c.port = 0;
        c.data_dir = dir;
        c.database_url = database_url;
        c.redis_url = redis.url();
        c.fast_password_hashing();
        // Rates of zero keep the limits out of the way of tests that send many requests from one
        // address; the rate limit test sets its own.
        c.rate_per_second = 0;
        c.accounts_per_second = 0;
        c.failures_per_second = 0;
        c.threads = 4;
        c.clock_ms = [clk = clock] { return clk->load(); };
        c.log = [this](const char* level, const std::string& m) {
            // Both nodes log from their own threads into the one list.
            std::lock_guard lock(log_mutex);
            log_lines.push_back(std::string(level) + " " + m);
        };
        return c;
    }

    // Replaces both nodes. The old pair is gone before a new one starts, and `a` has finished
    // starting before `b` is made, so what `a` loads into Redis is there for `b` to find.
    void start(const titlebackend::server_config& c) {
        a.reset();
        b.reset();
        a = std::make_unique<titlebackend::server>(c);
        ASSERT_TRUE(a->start());
        b = std::make_unique<titlebackend::server>(c);
        ASSERT_TRUE(b->start());
    }
    void SetUp() override { start(config()); }
    // The nodes stop first, while their directory and the log members still exist.
    void TearDown() override {
        a.reset();
        b.reset();
        std::filesystem::remove_all(dir);
    }

    // Sends one request on a fresh connection. When no response arrives, the returned answer keeps
    // its default values, so a check for status 200 fails in the usual way. An empty ticket sends
    // no authorization header.
    static answer post(titlebackend::server& node, const std::string& op, const json& body,
                       const std::string& ticket = {}) {
        httplib::Client c("127.0.0.1", node.port());
        c.set_read_timeout(10, 0);
        httplib::Headers h;
        if (!ticket.empty()) h.emplace("X-Authorization", ticket);
        auto r = c.Post("/Client/" + op, h, body.dump(), "application/json");
        answer out;
        if (!r) return out;
        out.status = r->status;
        // With exceptions turned off, a body that is not JSON becomes a discarded value and the
        // status can still be checked.
        out.body = json::parse(r->body, nullptr, false);
        out.retry_after = r->get_header_value("Retry-After");
        return out;
    }
    // Also used with `create` false to learn the id of a player that must already exist.
    static answer login(titlebackend::server& node, const std::string& id, bool create = true) {
        return post(node, "LoginWithCustomID",
                    {{"TitleId", "torvane"}, {"CustomId", id}, {"CreateAccount", create}});
    }
    // The innermost braces make one object and the pair around it an array, so Statistics is sent
    // as a list with a single entry.
    static answer score(titlebackend::server& node, const std::string& ticket, int value) {
        return post(node, "UpdatePlayerStatistics",
                    {{"Statistics", {{{"StatisticName", "Score"}, {"Value", value}}}}}, ticket);
    }
    // Returns the whole body, so comparing two results compares everything the nodes answered, not
    // only the order.
    static json board(titlebackend::server& node, const std::string& ticket, int start = 0, int count = 100) {
        auto r =
            post(node, "GetLeaderboard",
                 {{"StatisticName", "Score"}, {"StartPosition", start}, {"MaxResultsCount", count}}, ticket);
        EXPECT_EQ(r.status, 200) << r.body.dump();
        return r.body;
    }
    static json around(titlebackend::server& node, const std::string& ticket, int count = 5) {
        auto r = post(node, "GetLeaderboardAroundPlayer",
                      {{"StatisticName", "Score"}, {"MaxResultsCount", count}}, ticket);
        EXPECT_EQ(r.status, 200) << r.body.dump();
        return r.body;
    }
    std::string ticket_of(const answer& a) { return a.data()["SessionTicket"]; }
};

TEST_F(two_nodes, a_session_made_on_one_node_works_on_the_other_until_it_expires) {
    answer made = login(*a, "alice");
    ASSERT_EQ(made.status, 200) << made.body.dump();
    std::string ticket = ticket_of(made);
    // Node b has not seen this ticket, so it can accept it only by looking it up in what the nodes
    // share.
    EXPECT_EQ(post(*b, "GetTitleData", json::object(), ticket).status, 200);
    EXPECT_EQ(post(*b, "UpdateUserTitleDisplayName", {{"DisplayName", "Alice"}}, ticket).status, 200);
    // The lookup went through Redis: the session is there, kept as its hash only.
    redis::client r(redis.url());
    auto keys = r.command({"KEYS", "torvane:torvane:session:*"}).array();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].str().find(ticket), std::string::npos);

    // Creating is switched off, so this succeeds only if node b finds the account node a made.
    answer again = login(*b, "alice", false);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.data()["PlayFabId"], made.data()["PlayFabId"]);
    EXPECT_FALSE(again.data()["NewlyCreated"].get<bool>());

    *clock += 24LL * 3600 * 1000 + 1;
    // The clock now stands 24 hours and one millisecond after the login. Node b must refuse too,
    // although it has already accepted this ticket.
    EXPECT_EQ(post(*a, "GetTitleData", json::object(), ticket).status, 401);
    EXPECT_EQ(post(*b, "GetTitleData", json::object(), ticket).status, 401);
}

TEST_F(two_nodes, statistics_updated_on_either_node_rank_the_same_on_both) {
    std::vector<std::string> tickets;
    const int values[] = {10, 5, 10, 7, 10, 5, 12, 7, 10, 3, 5, 10};
    for (int i = 0; i < 12; ++i) {
        // Logins alternate between the nodes while scores follow i % 3, so the two are mixed:
        // player 0 logs in on a and scores on b, player 1 the reverse, player 3 does both on b.
        titlebackend::server& node = i % 2 ? *b : *a;
        answer l = login(node, "p" + std::to_string(i));
        ASSERT_EQ(l.status, 200);
        tickets.push_back(ticket_of(l));
        ASSERT_EQ(score(i % 3 ? *a : *b, tickets.back(), values[i]).status, 200);
    }
    // Two players move; one back to a value others reached earlier, so it ranks after them.
    ASSERT_EQ(score(*b, tickets[1], 10).status, 200);
    ASSERT_EQ(score(*a, tickets[6], 1).status, 200);

    json full = board(*a, tickets[0]);
    EXPECT_EQ(full, board(*b, tickets[0]));
    // Expected order: value down, and on equal values who reached it first.
    const int order[] = {0, 2, 4, 8, 11, 1, 3, 7, 5, 10, 9, 6};
    // Player 1 went from 5 to 10 after players 0, 2, 4, 8 and 11 had reached 10, so it stands at
    // position 5. Player 6 led with 12, fell to 1 and is last, at position 11.
    const auto& list = full["data"]["Leaderboard"];
    ASSERT_EQ(list.size(), 12u);
    for (int pos = 0; pos < 12; ++pos) {
        // The board shows PlayFab ids, so each expected player logs in again, without creating, to
        // learn its id.
        answer who = login(*a, "p" + std::to_string(order[pos]), false);
        EXPECT_EQ(list[pos]["PlayFabId"], who.data()["PlayFabId"]) << "position " << pos;
        EXPECT_EQ(list[pos]["Position"], pos);
    }
    // The same page through different nodes and for different players: the answer must not depend
    // on either.
    EXPECT_EQ(board(*a, tickets[3], 3, 4), board(*b, tickets[5], 3, 4));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(around(*a, tickets[i]), around(*b, tickets[i])) << "player " << i;
    // A player with no score stands last on both.
    std::string newcomer = ticket_of(login(*b, "newcomer"));
    json last = around(*a, newcomer, 3);
    EXPECT_EQ(last, around(*b, newcomer, 3));
    // Twelve players with scores take positions 0 to 11, so the newcomer's is 12.
    EXPECT_EQ(last["data"]["Leaderboard"].back()["Position"], 12);
}

// Four senders, two on each node, make 600 updates in all to the same three players. Whatever
// order these reach Redis in, the board must end up in the order storage gives.
TEST_F(two_nodes, one_players_changes_racing_through_both_nodes_end_where_storage_ends) {
    std::vector<std::string> tickets;
    for (int i = 0; i < 3; ++i) tickets.push_back(ticket_of(login(*a, "racer" + std::to_string(i))));
    std::vector<std::thread> senders;
    for (int node = 0; node < 2; ++node)
        for (int copy = 0; copy < 2; ++copy)
            senders.emplace_back([&, node, copy] {
                httplib::Client c("127.0.0.1", (node ? b : a)->port());
                c.set_keep_alive(true);
                c.set_tcp_nodelay(true);
                // Each sender has its own seed, 0 to 3, so they do not send the same sequence.
                std::mt19937 rng(static_cast<unsigned>(node * 2 + copy));
                for (int i = 0; i < 150; ++i) {
                    // Only the values 0 to 3 are sent, so players often tie and a wrongly kept seq
                    // would show in the order.
                    json body{{"Statistics",
                               {{{"StatisticName", "Score"}, {"Value", static_cast<int>(rng() % 4)}}}}};
                    c.Post("/Client/UpdatePlayerStatistics",
                           {{"X-Authorization", tickets[rng() % tickets.size()]}}, body.dump(),
                           "application/json");
                }
            });
    // The boards are read once all senders are done; during the race two reads could differ and
    // both be right.
    for (auto& t : senders) t.join();
    json shown = board(*a, tickets[0]);
    EXPECT_EQ(shown, board(*b, tickets[0]));
    titlebackend::postgres_storage store(database_url);
    // Storage's order, worked out from its rows: value down, then seq up.
    std::vector<std::tuple<int, int64_t, std::string>> rows;
    for (int i = 0; i < 3; ++i) {
        auto p = store.player_by_custom_id("racer" + std::to_string(i));
        ASSERT_TRUE(p);
        auto stats = store.statistics_of(p->id);
        ASSERT_EQ(stats.size(), 1u);
        // The value is negated so that a plain ascending sort puts high values first and, on ties,
        // low seq first: (3, seq 40), (3, seq 52), (1, seq 7) become (-3, 40), (-3, 52), (-1, 7),
        // already in board order.
        rows.emplace_back(-stats[0].value, stats[0].seq, p->playfab_id);
    }
    std::sort(rows.begin(), rows.end());
    const auto& list = shown["data"]["Leaderboard"];
    ASSERT_EQ(list.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]["PlayFabId"], std::get<2>(rows[i]));
        EXPECT_EQ(list[i]["StatValue"], -std::get<0>(rows[i]));
    }
}

// For each row the nodes are started with one limit turned on and requests alternate between them.
// The limit must hold for both together.
TEST_F(two_nodes, rate_limits_count_requests_reaching_either_node) {
    struct row {
        const char* what;
        void (*tune)(titlebackend::server_config&);
        // One request; true when it was let through, false when refused with 429.
        bool (*request)(two_nodes&, titlebackend::server& node, int i);
        // How many requests pass before the limit is used up; three more than this are sent.
        int allowed;
    };
    // Static because the rows hold plain function pointers: their lambdas cannot capture, but they
    // can use a static. Request 0 sets it and the later ones reuse it.
    static std::string ticket;
    const row rows[] = {
        {"requests of one player",
         [](titlebackend::server_config& c) {
             // At 0.001 per second a token takes 1000 seconds to come back, so during the test the
             // burst is all there is: five tokens, one for the login, four for requests.
             c.rate_per_second = 0.001;
             c.rate_burst = 5;
         },
         [](two_nodes& t, titlebackend::server& node, int i) {
             if (i == 0) ticket = t.ticket_of(login(*t.a, "limited"));  // the login takes one token
             answer r = post(node, "GetTitleData", json::object(), ticket);
             return r.status == 200;
         },
         4},
        {"board reads of one player, which take the token in the read's own round trip",
         [](titlebackend::server_config& c) {
             c.rate_per_second = 0.001;
             c.rate_burst = 5;
         },
         [](two_nodes& t, titlebackend::server& node, int i) {
             if (i == 0) ticket = t.ticket_of(login(*t.a, "reader"));
             // Requests 0 and 1 read a window, 2 and 3 the board, and so on. As nodes alternate
             // too, each kind of read reaches each node.
             const char* op = i % 4 < 2 ? "GetLeaderboardAroundPlayer" : "GetLeaderboard";
             answer r = post(node, op, {{"StatisticName", i == 2 ? "NoSuchBoard" : "Score"}}, ticket);
             return r.status != 429;  // a bad request counts as much as a good one
         },
         4},
        {"accounts made from one address",
         [](titlebackend::server_config& c) {
             c.accounts_per_second = 0.001;
             c.accounts_burst = 3;
         },
         [](two_nodes&, titlebackend::server& node, int i) {
             return login(node, "new" + std::to_string(i)).status == 200;
         },
         3},
        {"failed logins from one address",
         [](titlebackend::server_config& c) {
             c.failures_per_second = 0.001;
             c.failures_burst = 3;
         },
         [](two_nodes&, titlebackend::server& node, int i) {
             // These logins fail by design, since the accounts do not exist. Any answer but 429
             // means the limiter let the attempt through.
             return login(node, "nobody" + std::to_string(i), false).status != 429;
         },
         3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Drops the counts the previous row left in Redis, so each row starts with a full burst.
        redis::client(redis.url()).command({"FLUSHALL"});
        auto c = config();
        r.tune(c);
        start(c);
        int allowed = 0;
        // Separate counts would show here: in the first row node a would spend five tokens (the
        // login and requests 0, 2, 4, 6) and node b three, so all seven would pass instead of
        // four.
        for (int i = 0; i < r.allowed + 3; ++i) allowed += r.request(*this, i % 2 ? *b : *a, i);
        EXPECT_EQ(allowed, r.allowed);
    }
}

TEST_F(two_nodes, the_titles_cap_on_statistic_names_counts_names_made_on_either_node) {
    auto c = config();
    c.statistics_per_title = 3;
    start(c);
    std::string ta = ticket_of(login(*a, "n0")), tb = ticket_of(login(*b, "n1"));
    // Saves one statistic and returns "ok" or the error's name, so a failed check shows which
    // error came.
    auto put = [&](titlebackend::server& node, const std::string& ticket, const std::string& name) {
        answer r = post(node, "UpdatePlayerStatistics",
                        {{"Statistics", {{{"StatisticName", name}, {"Value", 1}}}}}, ticket);
        return r.status == 200 ? std::string("ok") : r.error();
    };
    EXPECT_EQ(put(*a, ta, "a"), "ok");
    EXPECT_EQ(put(*a, ta, "b"), "ok");
    EXPECT_EQ(put(*b, tb, "c"), "ok");
    EXPECT_EQ(put(*a, ta, "d"),
              "StatisticCountLimitExceeded");  // the title is full, though this node made only two names
    EXPECT_EQ(put(*b, tb, "d"), "StatisticCountLimitExceeded");
    EXPECT_EQ(put(*b, tb, "a"), "ok");  // a name the other node admitted is no new name here
    redis::client(redis.url()).command({"FLUSHALL"});
    EXPECT_EQ(put(*b, tb, "e"),
              "StatisticCountLimitExceeded");  // Redis lost the names: counted again from storage
    // "c" was made on node b and Redis has since been emptied, yet it is still a known name: a
    // full title refuses new names only.
    EXPECT_EQ(put(*a, ta, "c"), "ok");
}

TEST_F(two_nodes, a_save_refused_on_one_node_leaves_the_titles_names_to_the_others) {
    auto c = config();
    // One name for each player and three for the title, so a save can be refused by the player's
    // cap while the title has room.
    c.statistics_per_player = 1;
    c.statistics_per_title = 3;
    start(c);
    std::string t0 = ticket_of(login(*a, "n0")), t1 = ticket_of(login(*b, "n1")), t2 = ticket_of(login(*b, "n2")),
                t3 = ticket_of(login(*b, "n3"));
    auto put = [&](titlebackend::server& node, const std::string& ticket, const json& names) {
        json list = json::array();
        for (const auto& n : names) list.push_back({{"StatisticName", n}, {"Value", 1}});
        answer r = post(node, "UpdatePlayerStatistics", {{"Statistics", list}}, ticket);
        return r.status == 200 ? std::string("ok") : r.error();
    };
    EXPECT_EQ(put(*a, t0, {"a"}), "ok");
    EXPECT_EQ(put(*a, t0, {"x", "y"}), "StatisticCountLimitExceeded");  // the player's own cap
    // Had the refused save left x and y counted, the title would already be full with a, x and y,
    // and this new name would be turned down.
    EXPECT_EQ(put(*b, t1, {"p"}), "ok");
    EXPECT_EQ(put(*b, t2, {"q"}), "ok");
    EXPECT_EQ(put(*b, t3, {"r"}), "StatisticCountLimitExceeded");  // a, p and q fill the title
    redis::client r(redis.url());
    // No claim is left pending, neither from the refused saves nor from the accepted ones, and the
    // set holds just a, p and q.
    EXPECT_EQ(r.command({"ZCARD", "torvane:torvane:names:claims"}).integer(), 0);
    EXPECT_EQ(r.command({"SCARD", "torvane:torvane:names"}).integer(), 3);
}

TEST_F(two_nodes, a_session_retired_through_one_node_is_refused_by_the_other) {
    std::string first = ticket_of(login(*a, "alice"));
    ASSERT_EQ(post(*b, "GetTitleData", json::object(), first).status, 200);  // node b remembers it
    // With the first login this makes one session more than a player may keep, so the oldest,
    // `first`, is retired.
    for (int i = 0; i < titlebackend::server_config::default_sessions_per_player; ++i)
        ASSERT_EQ(login(*a, "alice").status, 200);
    EXPECT_EQ(post(*a, "GetTitleData", json::object(), first).status, 401);
    // Node b looks a remembered session up again within seconds.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The wait is measured in real time, as the fixture's clock stands still here. Node b may go
    // on answering 200 for a while; the loop ends at the first other status or after 30 seconds.
    int status = 0;
    while ((status = post(*b, "GetTitleData", json::object(), first).status) == 200 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(status, 401);
}

TEST_F(two_nodes, a_board_redis_lost_is_loaded_again_from_storage) {
    std::vector<std::string> tickets;
    for (int i = 0; i < 6; ++i) {
        tickets.push_back(ticket_of(login(i % 2 ? *a : *b, "q" + std::to_string(i))));
        // Scores run 100, 90, 80, 70, 60, 50, so player i stands at position i.
        ASSERT_EQ(score(*a, tickets.back(), 100 - i * 10).status, 200);
    }
    json before = board(*a, tickets[0]);
    json window_before = around(*a, tickets[2]);

    // Emptied under the running nodes: the next read loads it whole. A window asked for on a
    // socket thread does not wait there for the load: at worst it is answered 503, and the next
    // one goes to a worker, which loads the board.
    redis::client(redis.url()).command({"FLUSHALL"});
    answer first = post(*a, "GetLeaderboardAroundPlayer",
                        {{"StatisticName", "Score"}, {"MaxResultsCount", 5}}, tickets[2]);
    if (first.status != 200) {
        EXPECT_EQ(first.status, 503) << first.body.dump();
        EXPECT_EQ(first.retry_after, "1");
    }
    // around() insists on status 200, so by this request the board must be loaded, and with the
    // same window as before the loss.
    EXPECT_EQ(around(*a, tickets[2]), window_before);
    EXPECT_EQ(board(*b, tickets[0]), before);
    EXPECT_EQ(board(*a, tickets[0]), before);

    // Gone while a change is made: the change is kept by storage and answered; reads wait for Redis.
    redis.kill();
    // Redis is down, so the score can only have reached storage; the player is still told it was
    // saved.
    EXPECT_EQ(score(*a, tickets[5], 1000).status, 200);
    answer down = post(*b, "GetLeaderboard", {{"StatisticName", "Score"}}, tickets[0]);
    EXPECT_EQ(down.status, 503) << down.body.dump();
    EXPECT_EQ(down.retry_after, "1");
    redis.start();
    // The restarted Redis never received the 1000, yet the first read must include it: serving the
    // board as it was before the outage would be wrong.
    json after = board(*b, tickets[0]);
    EXPECT_EQ(after, board(*a, tickets[0]));
    ASSERT_EQ(after["data"]["Leaderboard"].size(), 6u);
    EXPECT_EQ(after["data"]["Leaderboard"][0]["StatValue"], 1000);
    // Position 5 before was the last player, with 50; it is the one that sent 1000 and now leads.
    EXPECT_EQ(after["data"]["Leaderboard"][0]["PlayFabId"], before["data"]["Leaderboard"][5]["PlayFabId"]);

    // A node starting on an empty Redis loads the board before it serves.
    a.reset();
    b.reset();
    redis::client(redis.url()).command({"FLUSHALL"});
    // Both nodes are stopped, so no thread is logging while the list is emptied, and the count
    // below covers only the new start.
    log_lines.clear();
    start(config());
    {
        std::lock_guard lock(log_mutex);
        EXPECT_EQ(std::count_if(log_lines.begin(), log_lines.end(),
                                [](const std::string& l) {
                                    return l.find("loaded into Redis from storage: 6 entries") !=
                                           std::string::npos;
                                }),
                  1);  // by one node; the other found it loaded
    }
    EXPECT_EQ(board(*b, tickets[1]), after);
}

// The board starts as 5 and 3. The second player's 9 is stored while Redis holds back writes, and
// only node a knows that Redis lacks it.
TEST_F(two_nodes, a_change_redis_missed_reaches_the_other_node_by_itself) {
    std::string t0 = ticket_of(login(*a, "r0")), t1 = ticket_of(login(*a, "r1"));
    ASSERT_EQ(score(*a, t0, 5).status, 200);
    ASSERT_EQ(score(*a, t1, 3).status, 200);
    // Redis stops taking writes for longer than a node waits (twice): the change stays with the node.
    redis::client(redis.url()).command({"CLIENT", "PAUSE", "3000", "WRITE"});
    EXPECT_EQ(score(*a, t1, 9).status, 200);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    json seen;
    // Node a gets no request during the wait, so the change can arrive only if node a sends it
    // again unprompted. The loop gives up after 10 seconds and the checks below then fail.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = board(*b, t0);  // only node B is asked
    } while (seen["data"]["Leaderboard"][0]["StatValue"] != 9 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(seen["data"]["Leaderboard"][0]["StatValue"], 9);
    EXPECT_EQ(seen["data"]["Leaderboard"][1]["StatValue"], 5);
}

TEST_F(two_nodes, a_name_changed_through_one_node_shows_at_once_through_the_other) {
    std::string t0 = ticket_of(login(*a, "named0")), t1 = ticket_of(login(*b, "named1"));
    ASSERT_EQ(score(*a, t0, 20).status, 200);
    ASSERT_EQ(score(*b, t1, 10).status, 200);
    auto rename = [&](titlebackend::server& node, const std::string& name) {
        // The renamed player is always the first one, whichever node takes the request.
        EXPECT_EQ(post(node, "UpdateUserTitleDisplayName", {{"DisplayName", name}}, t0).status, 200);
    };
    // Joins the names from a window of two and from the full board, with "-" for a player without
    // one. The renamed player has 20 points against 10, so it comes first in both: "First - First
    // - ".
    auto names = [&](titlebackend::server& node) {
        std::string shown;
        for (const json& list :
             {around(node, t1, 2)["data"]["Leaderboard"], board(node, t1)["data"]["Leaderboard"]})
            for (const auto& e : list) shown += e.value("DisplayName", std::string("-")) + " ";
        return shown;
    };
    EXPECT_EQ(names(*b), "- - - - ");  // both read, so both nodes' boards now show from Redis
    EXPECT_EQ(names(*a), names(*b));
    rename(*a, "First");
    // Asked straight after the rename, with no waiting: the name node b showed a moment ago must
    // not be used again.
    EXPECT_EQ(names(*b), "First - First - ");
    rename(*b, "Second");
    EXPECT_EQ(names(*a), "Second - Second - ");
    EXPECT_EQ(names(*b), names(*a));

    // Redis takes no writes for a while: the change is answered, and reaches the other node once
    // Redis is back, with no further request to the node that made it.
    redis::client(redis.url()).command({"CLIENT", "PAUSE", "2500", "WRITE"});
    // The rename has to answer 200 although Redis is not accepting writes.
    rename(*a, "Third");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string seen;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = names(*b);
    } while (seen != "Third - Third - " && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(seen, "Third - Third - ");
}

TEST_F(two_nodes, the_redis_password_appears_in_no_log_line) {
    // Must be the same text as the password the fixture gives its Redis, or the search below would
    // look for something that is never used.
    const std::string secret = "redis-pw-0xC0FFEE";
    std::string t = ticket_of(login(*a, "s0"));
    ASSERT_EQ(score(*b, t, 1).status, 200);
    redis.kill();  // every failure now logs where Redis is
    EXPECT_EQ(post(*a, "GetLeaderboard", {{"StatisticName", "Score"}}, t).status, 503);
    // Saving a score and logging in still work without Redis, unlike the board read above; both
    // make the nodes log more failures.
    EXPECT_EQ(score(*b, t, 2).status, 200);
    EXPECT_EQ(login(*b, "s1").status, 200);
    redis.start();
    auto wrong = config();
    // The wrong password contains the right one, so a log line showing either would be caught by
    // the same search.
    wrong.redis_url = "unix://:not-" + secret + "@" + redis.socket_path();
    titlebackend::server c(wrong);
    // A node starts even when Redis turns its password down; only the requests that need Redis
    // then get 503.
    ASSERT_TRUE(c.start());
    EXPECT_EQ(post(c, "GetLeaderboard", {{"StatisticName", "Score"}}, t).status, 503);
    auto unreadable = config();
    // The port is above 65535, so the address cannot be parsed and the constructor throws. The
    // message must describe the bad address without quoting the password.
    unreadable.redis_url = "redis://:" + secret + "@host:99999";
    EXPECT_THROW(titlebackend::server{unreadable}, redis::url_error);
    try {
        titlebackend::server s(unreadable);
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }

    // Held while node c is still running. It is declared after c, so it is released before c is
    // destroyed and can log again.
    std::lock_guard lock(log_mutex);
    size_t mentions = 0;
    for (const auto& line : log_lines) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        mentions += line.find("***") != std::string::npos;
    }
    // Without this, the test would also pass if the nodes logged nothing about Redis.
    EXPECT_GT(mentions, 2u);  // the failures were logged, with the address masked
}

// ---- real server programs ----------------------------------------------------------------------

// A torvane-server backend node as its own process, its stderr in `log`; dies with the test.
struct node_process {
    // Chosen by the test and not by the node, because the test has no other way to learn where the
    // child listens.
    int port = testing_support::free_port();
    // -1 when there is no child to stop.
    pid_t pid = -1;
    std::string log;

    // Starts the program and waits until it answers HTTP, for up to 20 seconds. It reports no
    // failure itself: the caller finds out at its first request. An empty `password_env` leaves
    // the environment as it is.
    node_process(const std::string& dir, const std::string& database, const std::string& redis_url,
                 const std::string& password_env) {
        // The port in the name keeps the logs of two nodes in one directory apart.
        log = dir + "/node-" + std::to_string(port) + ".log";
        std::string p = std::to_string(port);
        std::vector<std::string> args{TORVANE_SERVER_PROGRAM,
                                      "--http-port",
                                      p,
                                      "--rooms-port",
                                      "0",
                                      "--data-dir",
                                      dir,
                                      "--database",
                                      database,
                                      "--redis",
                                      redis_url,
                                      "--rate-limit",
                                      "0",
                                      "--http-threads",
                                      "4"};
        std::vector<char*> argv;
        // These pointers refer to the strings in `args`, which must not be changed or moved before
        // execv.
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        // putenv keeps the pointer it is given and makes no copy, so this string has to live until
        // execv.
        std::string env = "TORVANE_REDIS_PASSWORD=" + password_env;
        // Taken before the fork, so that the child can tell whether its parent is still the same
        // process.
        pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            // Asks the kernel to kill the child when its parent ends, so a crashed test leaves no
            // node running.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died between fork and prctl, that signal would never come. The child
            // then has a different parent, and it leaves by itself.
            if (getppid() != parent) _exit(126);
            if (!freopen(log.c_str(), "w", stderr)) _exit(126);
            if (!password_env.empty()) putenv(env.data());
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit ends the child without running the test
            // program's exit handlers or flushing its copied buffers.
            _exit(127);
        }
        httplib::Client c("127.0.0.1", port);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Any response ends the wait, whatever its status; a refused connection gives no result
        // and is tried again.
        while (!c.Get("/zolgettime/gettime.php") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~node_process() { kill9(); }
    void kill9() {
        // Makes a second call harmless, such as the destructor's after an explicit kill. It also
        // matters for the values themselves: kill() with 0 signals the whole process group, and
        // with -1 every process it may reach.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        // Waits until the process is really gone and collects it, so no request is answered after
        // this returns.
        waitpid(pid, &status, 0);
        pid = -1;
    }
    answer post(const std::string& op, const json& body, const std::string& ticket = {}) const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        httplib::Headers h;
        if (!ticket.empty()) h.emplace("X-Authorization", ticket);
        auto r = c.Post("/Client/" + op, h, body.dump(), "application/json");
        answer out;
        if (r) {
            out.status = r->status;
            out.body = json::parse(r->body, nullptr, false);
        }
        return out;
    }
    std::string stderr_text() const {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Writers send rising scores to the first node until it is killed. The second node, on the same
// database and Redis, must then show everything the first had confirmed.
TEST(backend_nodes, a_node_killed_mid_burst_loses_nothing_it_answered) {
    std::string dir = make_temp_dir();
    std::string database = postgres_server::shared().fresh_database();
    const std::string secret = "node-pw-1234";
    testing_redis::redis_server redis({.password = secret});
    std::string bare_url = "unix://" + redis.socket_path();  // the password comes from the environment
    node_process first(dir, database, bare_url, secret);
    // This node gets the password inside the address instead, so both ways of passing it are used.
    node_process second(dir, database, redis.url(), "");

    constexpr int writers = 4;
    std::vector<std::string> tickets;
    for (int i = 0; i < writers; ++i) {
        answer l = first.post(
            "LoginWithCustomID",
            {{"TitleId", "torvane"}, {"CustomId", "w" + std::to_string(i)}, {"CreateAccount", true}});
        ASSERT_EQ(l.status, 200) << "node did not come up: " << first.stderr_text();
        tickets.push_back(l.data()["SessionTicket"]);
    }
    // Each writer touches only its own element, and the main thread reads them after the joins, so
    // they need no lock. `total` is atomic because the main thread watches it during the burst.
    std::vector<int> acknowledged(writers, 0);
    std::atomic<int> total{0};
    std::vector<std::string> late_logins(writers);
    std::vector<std::thread> burst;
    for (int i = 0; i < writers; ++i)
        burst.emplace_back([&, i] {
            httplib::Client w("127.0.0.1", first.port);
            w.set_keep_alive(true);
            w.set_tcp_nodelay(true);
            w.set_read_timeout(5, 0);
            // The upper bound is only a stop for a runaway test; a writer normally ends when the
            // node dies.
            for (int value = 1; value < 1000000; ++value) {
                json body{{"Statistics", {{{"StatisticName", "Score"}, {"Value", value}}}}};
                auto r = w.Post("/Client/UpdatePlayerStatistics", {{"X-Authorization", tickets[i]}},
                                body.dump(), "application/json");
                if (!r || r->status != 200) return;  // the node is gone
                // Recorded only after a 200, so it is the last value the node promised to keep.
                acknowledged[i] = value;
                if (value % 50 == 0) {  // accounts made mid-burst must survive too
                    json lb{{"TitleId", "torvane"},
                            {"CustomId", "late" + std::to_string(i)},
                            {"CreateAccount", true}};
                    auto l = w.Post("/Client/LoginWithCustomID", lb.dump(), "application/json");
                    if (!l || l->status != 200) return;
                    // The account is made at value 50; at 100, 150 and so on the same login finds
                    // it again and gives the same id.
                    late_logins[i] = json::parse(l->body)["data"]["PlayFabId"];
                }
                ++total;
            }
        });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Kills only once 300 rounds are confirmed, while the writers are still sending, so that
    // requests are likely to be under way at that moment.
    while (total < 300 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    first.kill9();
    for (auto& t : burst) t.join();
    // Fails if the deadline ended the wait, since then there was no real burst to interrupt.
    ASSERT_GE(total, 300);

    // The other node answers from storage and the shared board: every answered value is there.
    json all =
        second.post("GetLeaderboard", {{"StatisticName", "Score"}, {"MaxResultsCount", 100}}, tickets[0])
            .body["data"]["Leaderboard"];
    ASSERT_EQ(all.size(), static_cast<size_t>(writers)) << all.dump();
    for (int i = 0; i < writers; ++i) {
        answer l =
            second.post("LoginWithCustomID", {{"TitleId", "torvane"}, {"CustomId", "w" + std::to_string(i)}});
        ASSERT_EQ(l.status, 200);
        auto entry = std::find_if(all.begin(), all.end(),
                                  [&](const json& e) { return e["PlayFabId"] == l.data()["PlayFabId"]; });
        ASSERT_NE(entry, all.end());
        // A later value may have been stored without its answer arriving; an earlier one may not.
        EXPECT_GE((*entry)["StatValue"].get<int>(), acknowledged[i]) << "writer " << i;
        // A writer sends the next value only after the last was answered, so at most one is open
        // when the node dies. With 74 confirmed, the board may show 74 or 75, but not 76.
        EXPECT_LE((*entry)["StatValue"].get<int>(), acknowledged[i] + 1) << "writer " << i;
        // The session made on the dead node still opens on this one.
        EXPECT_EQ(second.post("GetTitleData", json::object(), tickets[i]).status, 200);
        // Empty when this writer was stopped before its first late login was answered; then
        // nothing was promised.
        if (!late_logins[i].empty()) {
            answer late = second.post("LoginWithCustomID",
                                      {{"TitleId", "torvane"}, {"CustomId", "late" + std::to_string(i)}});
            EXPECT_EQ(late.status, 200);
            EXPECT_EQ(late.data()["PlayFabId"], late_logins[i]);
        }
    }
    // The second node had the password on its command line and must log its Redis address with the
    // password masked.
    EXPECT_EQ(second.stderr_text().find(secret), std::string::npos);
    EXPECT_NE(second.stderr_text().find("shared=unix://:***@"), std::string::npos) << second.stderr_text();
    // Stopped before the directory is removed, since its data and its log are in there.
    second.kill9();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace testing_backend
